// The reference compressor against zlib at level 9 on the same 4,096-byte
// blocks: speed, and the ratio (compressed / original) as a counter. Each
// side keeps its state from block to block (zlib one deflate and one
// inflate stream, reset for each block).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tools/blocks.h"
#include "tools/codec/codec.h"

namespace {

// Used for raw blocks of 4,096 bytes and also for their compressed forms, whose lengths vary.
typedef std::vector<std::vector<uint8_t>> Blocks;

// Cuts a file into 4,096-byte blocks and fills the last one up with zeros: a file of 5,000 bytes
// gives two blocks, the second with 904 bytes of data and 3,192 zeros. A file that cannot be
// opened gives no blocks.
Blocks FileBlocks(const std::string& relative) {
    std::ifstream in(std::string(KESTREL_BUILD_DIR) + "/" + relative, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Blocks blocks;
    for (size_t at = 0; at < data.size(); at += 4096) {
        std::vector<uint8_t> b(4096, 0);
        std::copy(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 4096)), b.begin());
        blocks.push_back(b);
    }
    return blocks;
}

// The first call loads all three sets, and later calls only return a reference. The benchmarks
// call this before their timed loop, so reading the files is not measured.
const Blocks& Corpus(int which) {
    static const Blocks driver = FileBlocks("demo/KESTRELV.103");
    static const Blocks setup = FileBlocks("demo/SETUP.EXE");
    static const Blocks samples = [] {
        Blocks b;
        for (const auto& s : sample_blocks::All()) b.push_back(s.bytes);
        return b;
    }();
    return which == 0 ? driver : which == 1 ? setup : samples;
}

// Indexed by the same number as Corpus, so the order here must match the choice made there.
const char* const kCorpusNames[] = {"driver", "setup", "samples"};

// zlib at level 9 as compress2 runs it, with one deflate state reset for
// each block (so neither side pays for setting up per block).
class Zlib9 {
public:
    // With compressBound(4096) bytes of output space, a single deflate call with Z_FINISH can
    // complete any block of this size.
    Zlib9() : out_(compressBound(4096)) { deflateInit(&z_, 9); }
    ~Zlib9() { deflateEnd(&z_); }
    // The zlib state belongs to one stream object; a copy would lead to deflateEnd freeing the
    // same state twice.
    Zlib9(const Zlib9&) = delete;
    Zlib9& operator=(const Zlib9&) = delete;
    const uint8_t* data() const { return out_.data(); }
    // Expects a block of at least 4096 bytes, since that length is passed to zlib whatever the
    // vector's size. The result stays in out_ only until the next call.
    size_t Compress(const std::vector<uint8_t>& block) {
        deflateReset(&z_);
        z_.next_in = const_cast<Bytef*>(block.data());
        z_.avail_in = 4096;
        z_.next_out = out_.data();
        z_.avail_out = uInt(out_.size());
        deflate(&z_, Z_FINISH);
        return z_.total_out;
    }

private:
    // Zeroed because deflateInit reads the allocator fields, where null selects zlib's own
    // allocation.
    z_stream z_{};
    std::vector<uint8_t> out_;
};

// Takes the sizes of one pass over the corpus and multiplies by the number of passes for the
// speed. An empty corpus gives a ratio of 0 instead of a division by zero.
void Report(benchmark::State& state, size_t in, size_t out) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in));
    state.counters["ratio"] = in ? double(out) / double(in) : 0;
    state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_CompressKestrel(benchmark::State& state) {
    const Blocks& blocks = Corpus(int(state.range(0)));
    size_t in = 0, out = 0;
    // The sums start again in each pass, so after the loop they hold one pass, as Report expects.
    for (auto _ : state) {
        in = out = 0;
        for (const auto& b : blocks) {
            auto chunk = codec::CompressBlock(b.data());
            benchmark::DoNotOptimize(chunk.data());
            in += 4096;
            out += chunk.size();
        }
    }
    Report(state, in, out);
}

void BM_CompressZlib9(benchmark::State& state) {
    const Blocks& blocks = Corpus(int(state.range(0)));
    Zlib9 zlib;
    size_t in = 0, out = 0;
    for (auto _ : state) {
        in = out = 0;
        for (const auto& b : blocks) {
            out += zlib.Compress(b);
            benchmark::DoNotOptimize(zlib.data());
            in += 4096;
        }
    }
    Report(state, in, out);
}

void BM_DecodeKestrel(benchmark::State& state) {
    const Blocks& blocks = Corpus(int(state.range(0)));
    Blocks chunks;
    // Compressed ahead of the timed loop, so that only the decoding is measured.
    for (const auto& b : blocks) chunks.push_back(codec::CompressBlock(b.data()));
    uint8_t out[4096];
    std::string error;
    for (auto _ : state)
        for (const auto& c : chunks) {
            codec::DecodeChunk(c.data(), c.size(), out, &error);
            benchmark::DoNotOptimize(out);
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blocks.size() * 4096));
    state.SetLabel(kCorpusNames[state.range(0)]);
}

// With one inflate state, reset for each block.
void BM_DecodeZlib(benchmark::State& state) {
    const Blocks& blocks = Corpus(int(state.range(0)));
    Blocks packed;
    Zlib9 zlib;
    for (const auto& b : blocks) {
        size_t n = zlib.Compress(b);
        // Copied out, because the next Compress call overwrites the buffer.
        packed.emplace_back(zlib.data(), zlib.data() + n);
    }
    z_stream z{};
    inflateInit(&z);
    uint8_t out[4096];
    for (auto _ : state)
        for (const auto& p : packed) {
            inflateReset(&z);
            z.next_in = const_cast<Bytef*>(p.data());
            z.avail_in = uInt(p.size());
            z.next_out = out;
            z.avail_out = sizeof out;
            // Z_STREAM_END means that the whole block came out in this one call; any other result
            // marks the run as failed.
            if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib did not inflate a block");
            benchmark::DoNotOptimize(out);
        }
    inflateEnd(&z);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blocks.size() * 4096));
    state.SetLabel(kCorpusNames[state.range(0)]);
}

// The arguments 0, 1 and 2 select the corpus and its label.
BENCHMARK(BM_CompressKestrel)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressZlib9)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeKestrel)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeZlib)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
