// The interpreter's speed: emulated instructions per second on a tight loop,
// and the expansion of one chunk by the reference routine, interpreted
// through the expansion window, against the native decoder and Unicorn.
// The chunk rows report their time relative to the native decoder's (as
// tools build it), measured in the same run (x_native). The payload rows
// expand every chunk of the shipped payload, each way with its set-up, and
// check each chunk's bytes against the native decoder's first; run-bench
// sets them beside the native decoder at its best (decode_payload.cpp).
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "expand/window.h"
#include "platform/x86/machine.h"
#include "tests/tools/blocks.h"
#include "tools/codec/codec.h"
#include "tools/refroutine/routine.h"

namespace {

// ------------------------------------------------------------ tight loop

// ECX times: ADD EAX, ECX; XOR EDX, EAX; ROL EDX, 3; DEC ECX; JNZ.
const uint8_t LOOP[] = {0x01, 0xC8, 0x31, 0xC2, 0xC1, 0xC2, 0x03, 0x49, 0x75, 0xF6, 0xF4};
// Instructions in one pass of the loop. The last byte of LOOP lies behind the jump and is not
// counted.
const int LOOP_INSTRUCTIONS = 5;

// Sets up a small protected-mode machine by hand: 64 KB of memory, a descriptor table with one
// entry for code and one for data, and the loop at 0x1000.
void BM_TightLoop(benchmark::State& state) {
    std::vector<uint8_t> mem(0x10000, 0);
    std::memcpy(&mem[0x1000], LOOP, sizeof LOOP);
    cpu::Descriptor ldt[4] = {};
    ldt[1] = cpu::Descriptor::Make(0, 0xFFFF, 0xFB, true);
    ldt[2] = cpu::Descriptor::Make(0, 0xFFFF, 0xF3, true);
    cpu::Cpu c;
    c.SetLdt(ldt, 4);
    c.Map(0, 0x10000, mem.data(), cpu::MAP_READ | cpu::MAP_WRITE);
    // The selector 0x0F is entry 1 and 0x17 is entry 2: the upper bits give the index, bit 2
    // selects the LDT, and the low two bits ask for privilege level 3. The table must therefore be
    // set before these loads.
    c.LoadSegment(cpu::CS, 0x0F);
    c.LoadSegment(cpu::SS, 0x17);
    c.LoadSegment(cpu::DS, 0x17);
    const uint32_t iterations = 100000;
    for (auto _ : state) {
        // The loop counts ECX down to zero and leaves EIP behind it, so both are set again for
        // each run.
        c.eip = 0x1000;
        c.reg[cpu::ECX] = iterations;
        // The budget is 100,000 * 5 + 10 = 500,010 instructions, a few more than the loop itself
        // takes.
        c.Run(uint64_t(iterations) * LOOP_INSTRUCTIONS + 10);
        benchmark::DoNotOptimize(c.reg[cpu::EAX]);
    }
    // Widened to 64 bits first, since 500,000 instructions for each run pass the 32-bit range
    // after some 8,600 runs.
    state.SetItemsProcessed(int64_t(state.iterations()) * iterations * LOOP_INSTRUCTIONS);
}
BENCHMARK(BM_TightLoop)->Unit(benchmark::kMillisecond);

// The same loop on Unicorn, flat 32-bit.
void BM_TightLoopUnicorn(benchmark::State& state) {
    // The engine is opened and the code loaded once, outside the timed loop, as in the
    // interpreter's benchmark.
    uc_engine* uc;
    uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
    uc_mem_map(uc, 0, 0x10000, UC_PROT_ALL);
    uc_mem_write(uc, 0x1000, LOOP, sizeof LOOP);
    const uint32_t iterations = 100000;
    for (auto _ : state) {
        uint32_t ecx = iterations, esp = 0xF000;
        uc_reg_write(uc, UC_X86_REG_ECX, &ecx);
        uc_reg_write(uc, UC_X86_REG_ESP, &esp);
        // LOOP has 11 bytes, so the end address is 0x100A, its last byte. Unicorn stops on
        // reaching that address without executing it; the two zeros mean no time limit and no
        // instruction limit.
        if (uc_emu_start(uc, 0x1000, 0x1000 + sizeof LOOP - 1, 0, 0) != UC_ERR_OK) state.SkipWithError("unicorn stopped");
    }
    uc_close(uc);
    state.SetItemsProcessed(int64_t(state.iterations()) * iterations * LOOP_INSTRUCTIONS);
}
BENCHMARK(BM_TightLoopUnicorn)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ one chunk

// The reference routine with the three adaptations the updater makes.
std::vector<uint8_t> AdaptedRoutine(uint32_t* farReturn) {
    // Works on a copy, so the reference image stays as it is. The two searches below have no end
    // check: they rely on the image containing both patterns.
    std::vector<uint8_t> r(refroutine::kImage, refroutine::kImage + refroutine::kRoutineBytes);
    size_t call = 0;
    while (!(r[call] == 0xE8 && r[call + 5] == 0x0F && r[call + 6] == 0xC8)) call++;
    const uint8_t swap[] = {0x86, 0xC4, 0xC1, 0xC0, 0x10, 0x86, 0xC4};
    // The 7 new bytes cover exactly the 7 matched ones, from r[call] to r[call + 6], so nothing
    // behind them moves and the jumps across this place stay right.
    std::memcpy(&r[call], swap, 7);
    size_t ret = call + 7;
    while (!(r[ret] == 0x61 && r[ret + 1] == 0xC3)) ret++;
    // Turns the near return into a far return of the same length, because the updater enters the
    // routine through a code selector. The caller gets the offset of this byte, counted from the
    // start of the routine.
    r[ret + 1] = 0xCB;
    *farReturn = uint32_t(ret + 1);
    // Replaces every place that holds the marker, not just the first. The new bytes are 0x200, low
    // byte first. Adding 4 to k, instead of subtracting it from the size, avoids an unsigned wrap.
    for (size_t k = 0; k + 4 <= r.size(); k++)
        if (r[k] == 0x01 && r[k + 1] == 0xF3 && r[k + 2] == 0xF3 && r[k + 3] == 0xF3) {
            const uint8_t offset[] = {0x00, 0x02, 0x00, 0x00};
            std::memcpy(&r[k], offset, 4);
        }
    return r;
}

// A raw 4,096-byte block together with its compressed form; the block is what an expansion must
// give back.
struct Chunk {
    std::vector<uint8_t> block, chunk;
};

// Range 0: text, 1: random (stored), 2: zero.
const Chunk& SampleChunk(int which) {
    // Built once, in the order of the names, not in the order of the samples. The index agrees
    // with NAMES as long as each of the three names occurs exactly once among the samples.
    static std::vector<Chunk> chunks = [] {
        std::vector<Chunk> all;
        for (const char* name : {"text", "random", "zero"})
            for (const auto& s : sample_blocks::All())
                if (s.name == name) all.push_back({s.bytes, codec::CompressBlock(s.bytes.data())});
        return all;
    }();
    return chunks[size_t(which)];
}
const char* const NAMES[] = {"text", "random", "zero"};

// The mean time of one decoding over 2,000 calls, in seconds. It has its own clock so that it can
// run inside another benchmark, after that one's timed loop.
double NativeSeconds(const Chunk& c) {
    uint8_t out[4096];
    std::string error;
    const int n = 2000;
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < n; k++) {
        codec::DecodeChunk(c.chunk.data(), c.chunk.size(), out, &error);
        benchmark::DoNotOptimize(out[k & 4095]);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

// Expects the seconds for one iteration, not for the whole loop. With 40 microseconds here and 2
// for the native decoder, x_native is 20.
void Finish(benchmark::State& state, const Chunk& c, double seconds) {
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
    state.SetLabel(NAMES[state.range(0)]);
    state.counters["x_native"] = seconds / NativeSeconds(c);
}

// This row has no x_native counter, since it is itself what the others are compared with.
void BM_ChunkNative(benchmark::State& state) {
    const Chunk& c = SampleChunk(int(state.range(0)));
    uint8_t out[4096];
    std::string error;
    for (auto _ : state) {
        codec::DecodeChunk(c.chunk.data(), c.chunk.size(), out, &error);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
    state.SetLabel(NAMES[state.range(0)]);
}

void BM_ChunkInterpreted(benchmark::State& state) {
    const Chunk& c = SampleChunk(int(state.range(0)));
    uint32_t farReturn;
    std::vector<uint8_t> routine = AdaptedRoutine(&farReturn);
    // The routine is placed in the window's area before the window is prepared, the same order as
    // in the payload benchmark.
    std::memcpy(RoutineArea, routine.data(), routine.size());
    PrepareExpansionWindow();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The chunk is copied in for every call and the copy is timed; the Unicorn version does
        // the same, so the two remain comparable.
        std::memcpy(InputArea, c.chunk.data(), c.chunk.size());
        if (!CallExpansionRoutine(codeSelector, dataSelector, 0x2200, 0x1200, uint32_t(c.chunk.size())))
            state.SkipWithError("the routine did not come back");
    }
    // The benchmark library does not hand its measured time to the function, so the loop is timed
    // here again to get the value for x_native.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     double(state.iterations());
    // Only the last expansion is compared, outside the timed part, and this is done while the
    // window is still prepared.
    if (std::memcmp(OutputArea, c.block.data(), 4096) != 0) state.SkipWithError("wrong expansion");
    state.counters["steps"] = double(x86::LastCall().steps);
    ReleaseExpansionWindow();
    Finish(state, c, seconds);
}

// Unicorn in flat 32-bit mode: the window at linear 0, stopped at the far return.
void BM_ChunkUnicorn(benchmark::State& state) {
    const Chunk& c = SampleChunk(int(state.range(0)));
    uint32_t farReturn;
    std::vector<uint8_t> routine = AdaptedRoutine(&farReturn);
    uc_engine* uc;
    uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
    uc_mem_map(uc, 0, 0x10000, UC_PROT_ALL);
    // Uses the same offsets as the interpreted version: output at 0x1200, input at 0x2200 and the
    // routine at 0x3200. They lie 0x1000 apart, which leaves exactly 4,096 bytes for the output.
    uc_mem_write(uc, 0x3200, routine.data(), routine.size());
    std::vector<uint8_t> out(4096);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        uc_mem_write(uc, 0x2200, c.chunk.data(), c.chunk.size());
        // The stack starts at 0xF000 and grows down, far above the routine and the buffers.
        uint32_t esi = 0x2200, edi = 0x1200, ecx = uint32_t(c.chunk.size()), esp = 0xF000;
        uc_reg_write(uc, UC_X86_REG_ESI, &esi);
        uc_reg_write(uc, UC_X86_REG_EDI, &edi);
        uc_reg_write(uc, UC_X86_REG_ECX, &ecx);
        uc_reg_write(uc, UC_X86_REG_ESP, &esp);
        // The end address is the far return itself. Unicorn stops before executing it, so no
        // return address has to be on the stack.
        if (uc_emu_start(uc, 0x3200, 0x3200 + farReturn, 0, 0) != UC_ERR_OK) state.SkipWithError("unicorn stopped");
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     double(state.iterations());
    uc_mem_read(uc, 0x1200, out.data(), 4096);
    if (std::memcmp(out.data(), c.block.data(), 4096) != 0) state.SkipWithError("wrong expansion");
    uc_close(uc);
    Finish(state, c, seconds);
}

// ------------------------------------------------------------ the shipped payload

// Every chunk resource kestrel-pack wrote for this build (count, then bytes).
const std::vector<std::vector<uint8_t>>& PayloadChunks() {
    // Read once and kept. The numbering starts at 2 because resource 1 is the payload's header.
    static std::vector<std::vector<uint8_t>> chunks = [] {
        std::vector<std::vector<uint8_t>> all;
        for (int n = 2;; n++) {
            char name[32];
            std::snprintf(name, sizeof name, "/payload/chunk%03d.bin", n);
            std::ifstream in(std::string(KESTREL_BUILD_DIR) + name, std::ios::binary);
            // The first missing number ends the list, so files behind a gap would not be read.
            if (!in) break;
            std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Drops the two-byte count, which leaves the compressed bytes alone; a file must
            // therefore have at least two bytes.
            all.emplace_back(b.begin() + 2, b.end());
        }
        return all;
    }();
    return chunks;
}

// The native decoder's output for each chunk, which the other ways must give.
const std::vector<std::vector<uint8_t>>& PayloadBlocks() {
    // Has the same order as PayloadChunks, so one index serves both lists.
    static std::vector<std::vector<uint8_t>> blocks = [] {
        std::vector<std::vector<uint8_t>> all;
        std::string error;
        for (const auto& c : PayloadChunks()) {
            std::vector<uint8_t> out(4096);
            codec::DecodeChunk(c.data(), c.size(), out.data(), &error);
            all.push_back(out);
        }
        return all;
    }();
    return blocks;
}

// Every chunk counts as 4,096 expanded bytes, whatever its compressed size.
void PayloadCounters(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PayloadChunks().size()) * 4096);
    state.counters["chunks"] = double(PayloadChunks().size());
}

// The updater's way: the window prepared, each chunk copied in and the
// routine called, the window released. A first pass, untimed, checks each
// chunk's bytes against the native decoder's.
void ExpandInterpreted(benchmark::State& state, bool check) {
    // Preparing and releasing the window belong to the measured work, once for each pass over the
    // whole payload.
    PrepareExpansionWindow();
    for (size_t k = 0; k < PayloadChunks().size(); k++) {
        const auto& c = PayloadChunks()[k];
        std::memcpy(InputArea, c.data(), c.size());
        if (!CallExpansionRoutine(codeSelector, dataSelector, 0x2200, 0x1200, uint32_t(c.size())))
            state.SkipWithError("the routine did not come back");
        // In the timed passes check is false, and the comparison and the lookup of the expected
        // block are then skipped.
        if (check && std::memcmp(OutputArea, PayloadBlocks()[k].data(), 4096) != 0)
            state.SkipWithError("the interpreted routine's bytes are not the native decoder's");
    }
    ReleaseExpansionWindow();
}
void BM_PayloadInterpreted(benchmark::State& state) {
    uint32_t farReturn;
    std::vector<uint8_t> routine = AdaptedRoutine(&farReturn);
    // Copied once for all passes: ExpandInterpreted relies on the routine staying in place while
    // the window is released and prepared again.
    std::memcpy(RoutineArea, routine.data(), routine.size());
    // Runs before the timed loop, so wrong bytes are reported without the check slowing the
    // measurement.
    ExpandInterpreted(state, true);
    for (auto _ : state) ExpandInterpreted(state, false);
    PayloadCounters(state);
}

// Unicorn under the same contract, its engine opened and the routine loaded
// for each expansion of the payload; checked as the interpreter is.
void ExpandUnicorn(benchmark::State& state, const std::vector<uint8_t>& routine, uint32_t farReturn, bool check) {
    uc_engine* uc;
    uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
    uc_mem_map(uc, 0, 0x10000, UC_PROT_ALL);
    uc_mem_write(uc, 0x3200, routine.data(), routine.size());
    std::vector<uint8_t> out(4096);
    // The engine and the loaded routine are shared by all chunks of a pass; only the input and the
    // registers are set anew for each chunk.
    for (size_t k = 0; k < PayloadChunks().size(); k++) {
        const auto& c = PayloadChunks()[k];
        uc_mem_write(uc, 0x2200, c.data(), c.size());
        uint32_t esi = 0x2200, edi = 0x1200, ecx = uint32_t(c.size()), esp = 0xF000;
        uc_reg_write(uc, UC_X86_REG_ESI, &esi);
        uc_reg_write(uc, UC_X86_REG_EDI, &edi);
        uc_reg_write(uc, UC_X86_REG_ECX, &ecx);
        uc_reg_write(uc, UC_X86_REG_ESP, &esp);
        if (uc_emu_start(uc, 0x3200, 0x3200 + farReturn, 0, 0) != UC_ERR_OK) state.SkipWithError("unicorn stopped");
        if (check) {
            // Reading the output back is done only for the check, so the timed passes do not
            // include it.
            uc_mem_read(uc, 0x1200, out.data(), 4096);
            if (out != PayloadBlocks()[k]) state.SkipWithError("Unicorn's bytes are not the native decoder's");
        }
    }
    uc_close(uc);
}
void BM_PayloadUnicorn(benchmark::State& state) {
    uint32_t farReturn;
    // Adapting the routine is left out of the timing, while opening the engine and loading the
    // routine are part of each timed pass.
    std::vector<uint8_t> routine = AdaptedRoutine(&farReturn);
    ExpandUnicorn(state, routine, farReturn, true);
    for (auto _ : state) ExpandUnicorn(state, routine, farReturn, false);
    PayloadCounters(state);
}

BENCHMARK(BM_PayloadInterpreted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadUnicorn)->Unit(benchmark::kMillisecond);

// The arguments 0 to 2 index both SampleChunk and NAMES. The payload benchmarks above take no
// argument, since each pass covers all chunks.
BENCHMARK(BM_ChunkNative)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChunkInterpreted)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChunkUnicorn)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
