// The reference routine's bytes keep the contract the updater relies on, and
// the routine, run by Unicorn as an independent 386 oracle, expands what the
// compressor makes.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>

#include "tests/tools/blocks.h"
#include "tools/codec/codec.h"
#include "tools/refroutine/routine.h"

namespace {

const uint8_t* R() { return refroutine::kImage; }
const size_t kSpan = refroutine::kRoutineBytes;

// Offsets of a byte pattern (0x100: any byte) within the routine's 1,024.
std::vector<size_t> Find(const std::vector<int>& pattern, size_t from = 0) {
    std::vector<size_t> at;
    for (size_t i = from; i + pattern.size() <= kSpan; ++i) {
        bool match = true;
        for (size_t k = 0; k < pattern.size() && match; ++k) match = pattern[k] == 0x100 || R()[i + k] == pattern[k];
        if (match) at.push_back(i);
    }
    return at;
}

TEST(Routine, BytesKeepTheContract) {
    ASSERT_GT(refroutine::kImageBytes, kSpan);
    EXPECT_EQ(0, std::memcmp(R(), "\x60\xFC\x83\xF9\x04", 5));

    std::vector<size_t> calls = Find({0xE8, 0x100, 0x100, 0x100, 0x100, 0x0F, 0xC8});
    ASSERT_EQ(1u, calls.size());
    int32_t rel;
    std::memcpy(&rel, R() + calls[0] + 1, 4);
    long target = long(calls[0]) + 5 + rel;
    EXPECT_GE(target, 0x410) << "the call must leave the code descriptor's 1,040 bytes";
    ASSERT_LT(size_t(target), refroutine::kImageBytes);
    EXPECT_EQ(0xC3, R()[target]);

    // No other BSWAP, and the first POPAD; RET after the call spot is the only one.
    EXPECT_EQ(1u, Find({0x0F, 0xC8}).size());
    std::vector<size_t> returns = Find({0x61, 0xC3});
    ASSERT_EQ(1u, returns.size());
    EXPECT_GT(returns[0], calls[0] + 6);
    EXPECT_TRUE(Find({0x61, 0xCB}).empty());

    EXPECT_GE(Find({0x01, 0xF3, 0xF3, 0xF3}).size(), 1u);
}

// Runs the routine flat, the window at linear 0: DS = ES = window, ESI
// 0x2200, EDI 0x1200. adapt applies the call replacement and the work-area
// offset (the return stays near, for a flat run).
class UnicornRun {
public:
    UnicornRun() {
        EXPECT_EQ(UC_ERR_OK, uc_open(UC_ARCH_X86, UC_MODE_32, &uc_));
        uc_mem_map(uc_, 0, 0x10000, UC_PROT_ALL);
    }
    ~UnicornRun() { uc_close(uc_); }

    // The output block, or empty when the run failed.
    std::vector<uint8_t> Expand(const std::vector<uint8_t>& chunk, bool adapt, uc_err* err) {
        std::vector<uint8_t> routine(R(), R() + refroutine::kImageBytes);
        if (adapt) {
            size_t call = Find({0xE8, 0x100, 0x100, 0x100, 0x100, 0x0F, 0xC8})[0];
            const uint8_t replacement[7] = {0x86, 0xC4, 0xC1, 0xC0, 0x10, 0x86, 0xC4};
            std::memcpy(&routine[call], replacement, 7);
            for (size_t i = 0; i + 4 <= kSpan; ++i)
                if (std::memcmp(&routine[i], "\x01\xF3\xF3\xF3", 4) == 0) std::memcpy(&routine[i], "\x00\x02\x00\x00", 4);
        }
        std::vector<uint8_t> zero(0x10000, 0);
        uc_mem_write(uc_, 0, zero.data(), zero.size());
        uc_mem_write(uc_, 0x3200, routine.data(), routine.size());
        uc_mem_write(uc_, 0x2200, chunk.data(), chunk.size());
        const uint32_t stop = 0x8000, stack = 0xF000;
        uint32_t sp = stack - 4;
        uc_mem_write(uc_, sp, &stop, 4);
        uint32_t esi = 0x2200, edi = 0x1200, ecx = uint32_t(chunk.size());
        uc_reg_write(uc_, UC_X86_REG_ESP, &sp);
        uc_reg_write(uc_, UC_X86_REG_ESI, &esi);
        uc_reg_write(uc_, UC_X86_REG_EDI, &edi);
        uc_reg_write(uc_, UC_X86_REG_ECX, &ecx);
        *err = uc_emu_start(uc_, 0x3200, stop, 0, 50000000);
        uint32_t eip = 0;
        uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
        if (*err != UC_ERR_OK || eip != stop) return {};
        std::vector<uint8_t> out(4096);
        uc_mem_read(uc_, 0x1200, out.data(), out.size());
        return out;
    }

    std::vector<uint8_t> Memory(uint32_t at, size_t n) {
        std::vector<uint8_t> m(n);
        uc_mem_read(uc_, at, m.data(), n);
        return m;
    }

private:
    uc_engine* uc_ = nullptr;
};

TEST(Routine, ExpandsEveryKindOfChunkAsTheNativeDecoder) {
    UnicornRun run;
    for (const auto& sample : sample_blocks::All()) {
        SCOPED_TRACE(sample.name);
        std::vector<uint8_t> chunk = codec::CompressBlock(sample.bytes.data());
        uc_err err;
        std::vector<uint8_t> out = run.Expand(chunk, true, &err);
        ASSERT_EQ(UC_ERR_OK, err) << uc_strerror(err);
        EXPECT_EQ(sample.bytes, out);
    }
}

TEST(Routine, ExpandsAHandWrittenStreamOfEveryStep) {
    // Literals, a match, repeats after a literal and after matches.
    std::vector<uint8_t> block(4096);
    const char head[] = "ABCDABCDDBCDDECD";
    std::memcpy(block.data(), head, 16);
    std::memset(block.data() + 16, 'D', 4096 - 16);
    std::vector<uint8_t> chunk = codec::CompressBlock(block.data());
    UnicornRun run;
    uc_err err;
    EXPECT_EQ(block, run.Expand(chunk, true, &err));
}

TEST(Routine, UnadaptedRoutineFaultsOnItsPlaceholder) {
    // Flat and unadapted, the call reaches the helper and the placeholder is a
    // wild address: a fault, never a silent success.
    UnicornRun run;
    auto samples = sample_blocks::All();
    std::vector<uint8_t> chunk = codec::CompressBlock(samples[2].bytes.data());
    uc_err err;
    EXPECT_TRUE(run.Expand(chunk, false, &err).empty());
    EXPECT_NE(UC_ERR_OK, err);
}

TEST(Routine, BadChunksStayInsideTheBlock) {
    UnicornRun run;
    filler::Rng rng(11);
    for (int n = 0; n < 300; ++n) {
        std::vector<uint8_t> chunk(rng.Below(4) == 0 ? rng.Below(4) : 4 + rng.Below(300));
        for (auto& b : chunk) b = uint8_t(rng.Next());
        uc_err err;
        std::vector<uint8_t> out = run.Expand(chunk, true, &err);
        ASSERT_EQ(UC_ERR_OK, err) << "chunk " << n;
        ASSERT_EQ(4096u, out.size());
        // Below the output (but for the 12 bytes of the work area it uses)
        // and after the input, the window is untouched.
        std::vector<uint8_t> below = run.Memory(0, 0x200), work = run.Memory(0x20C, 0x1200 - 0x20C);
        ASSERT_EQ(std::vector<uint8_t>(below.size(), 0), below) << "chunk " << n;
        ASSERT_EQ(std::vector<uint8_t>(work.size(), 0), work) << "chunk " << n;
        std::vector<uint8_t> after = run.Memory(0x2200 + uint32_t(chunk.size()), 0x3200 - 0x2200 - chunk.size());
        ASSERT_EQ(std::vector<uint8_t>(after.size(), 0), after) << "chunk " << n;
    }
    // A chunk under 4 bytes leaves a zero block.
    uc_err err;
    std::vector<uint8_t> out = run.Expand({1, 2, 3}, true, &err);
    EXPECT_EQ(std::vector<uint8_t>(4096, 0), out);
}

}  // namespace
