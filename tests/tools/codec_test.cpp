// The reference format: native round trips and a strict decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/tools/blocks.h"
#include "tools/codec/codec.h"

namespace {

TEST(Codec, EveryKindOfBlockComesBackWhole) {
    for (const auto& sample : sample_blocks::All()) {
        SCOPED_TRACE(sample.name);
        std::vector<uint8_t> chunk = codec::CompressBlock(sample.bytes.data());
        ASSERT_LE(chunk.size(), 4096u);
        ASSERT_GE(chunk.size(), codec::kMinStreamBytes);
        uint8_t out[4096];
        std::string error;
        ASSERT_TRUE(codec::DecodeChunk(chunk.data(), chunk.size(), out, &error)) << error;
        EXPECT_EQ(0, std::memcmp(out, sample.bytes.data(), 4096));
    }
}

TEST(Codec, IncompressibleBlockIsStoredAsIs) {
    auto samples = sample_blocks::All();
    const auto& random = samples[1].bytes;
    std::vector<uint8_t> chunk = codec::CompressBlock(random.data());
    EXPECT_EQ(chunk, random);
}

TEST(Codec, CompressesWhatRepeats) {
    for (const auto& sample : sample_blocks::All()) {
        if (sample.name == "random" || sample.name == "mostly random, a run at the end") continue;
        SCOPED_TRACE(sample.name);
        EXPECT_LT(codec::CompressBlock(sample.bytes.data()).size(), 2600u);
    }
    auto zero = std::vector<uint8_t>(4096, 0);
    EXPECT_LE(codec::CompressBlock(zero.data()).size(), 8u);
}

// A hand-written stream: literal 'A', then a repeat of 4,095 at offset 1.
//   bits 0 | 11 gamma(4095): 0x0FFF = 1 then eleven 1s: (0 1) x 11, then 1
std::vector<uint8_t> HandStream() {
    std::vector<bool> bits = {0, 1, 1};
    for (int i = 0; i < 11; ++i) bits.push_back(0), bits.push_back(1);
    bits.push_back(1);
    uint8_t word[4] = {};
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) word[i / 8] |= uint8_t(0x80 >> (i % 8));
    return {word[0], word[1], word[2], word[3], 'A'};
}

TEST(Codec, DecodesTheDocumentedLayout) {
    std::vector<uint8_t> s = HandStream();
    uint8_t out[4096];
    std::string error;
    ASSERT_TRUE(codec::DecodeChunk(s.data(), s.size(), out, &error)) << error;
    for (uint8_t b : out) ASSERT_EQ('A', b);
}

// Writes flag bits and bytes in stream order, as the decoder reads them.
class StreamWriter {
public:
    void Bits(const std::vector<int>& bits) {
        for (int b : bits) {
            if (left_ == 0) {
                word_ = out.size();
                out.insert(out.end(), 4, 0);
                left_ = 32;
            }
            --left_;
            if (b) out[word_ + 3 - left_ / 8] |= uint8_t(1u << (left_ % 8));
        }
    }
    void Gamma(unsigned n) {
        int top = 31 - __builtin_clz(n);
        while (top--) Bits({0, int((n >> top) & 1)});
        Bits({1});
    }
    void Byte(uint8_t b) { out.push_back(b); }
    std::vector<uint8_t> out;

private:
    size_t word_ = 0;
    unsigned left_ = 0;
};

TEST(Codec, RepeatsTakeTheLastOffsetAfterALiteralAndThePreviousAfterAMatch) {
    StreamWriter w;
    for (char c : std::string("ABCD")) w.Bits({0}), w.Byte(uint8_t(c));
    w.Bits({1, 0});  // offset 4, length 4: last 4, previous 1
    w.Gamma(1);
    w.Byte(3);
    w.Gamma(3);
    w.Bits({1, 1});  // after a match: the previous offset, 1; now last 1, previous 4
    w.Gamma(1);
    w.Bits({1, 1});  // after a match: offset 4 again; now last 4, previous 1
    w.Gamma(4);
    w.Bits({0});
    w.Byte('E');
    w.Bits({1, 1});  // after a literal: the last offset, 4
    w.Gamma(2);
    w.Bits({1, 1});  // after a match: the previous offset, 1, to the end
    w.Gamma(4096 - 16);
    uint8_t out[4096];
    std::string error;
    ASSERT_TRUE(codec::DecodeChunk(w.out.data(), w.out.size(), out, &error)) << error;
    EXPECT_EQ("ABCDABCDDBCDDECD", std::string(out, out + 16));
    for (size_t i = 16; i < 4096; ++i) ASSERT_EQ('D', out[i]) << i;
}

TEST(Codec, RefusesMalformedChunks) {
    std::vector<uint8_t> good = HandStream();
    struct Case {
        const char* name;
        std::vector<uint8_t> chunk;
        const char* error;
    };
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<uint8_t> dirtyPad = good;
    dirtyPad[3] |= 0x01;
    std::vector<uint8_t> cut = good;
    cut.pop_back();
    // The first step a repeat at offset 1: nothing to copy from.
    std::vector<uint8_t> earlyRepeat = {0xE0, 0, 0, 0, 0};  // 11 gamma(1)
    // 10 gamma(17): an offset beyond 4,096.
    std::vector<uint8_t> farOffset = {0x20, 0x00, 0x00, 0x00, 'A'};
    {
        // literal, then 10 with hi+1 = 17 (1 0001): 0 0, 0 0, 0 0, 0 1, 1
        std::vector<bool> bits = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
        uint8_t w[4] = {};
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) w[i / 8] |= uint8_t(0x80 >> (i % 8));
        farOffset = {w[0], w[1], w[2], w[3], 'A', 0};
    }
    std::vector<uint8_t> longChunk(4097, 0);
    const Case cases[] = {
        {"empty", {}, "chunk shorter than 4 bytes"},
        {"three bytes", {0, 0, 0}, "chunk shorter than 4 bytes"},
        {"over 4096", longChunk, "chunk longer than 4096 bytes"},
        {"cut short", cut, "stream ends before a byte"},
        {"bytes after the stream", trailing, "bytes after the stream"},
        {"padding bits set", dirtyPad, "flag word not padded with zeros"},
        {"match before the block", earlyRepeat, "match reaches before the block"},
        {"offset beyond 4096", farOffset, "code out of range"},
        {"all ones: runs past the block", {0x7F, 0xFF, 0xFF, 0xFF, 'A'}, "stream ends inside a flag word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The decoder reads only the chunk's own bytes: give it exactly those.
        std::vector<uint8_t> copy(c.chunk);
        uint8_t out[4096];
        std::string error;
        EXPECT_FALSE(codec::DecodeChunk(copy.data(), copy.size(), out, &error));
        EXPECT_EQ(c.error, error);
    }
}

TEST(Codec, RandomChunksNeverCrashTheDecoder) {
    filler::Rng rng(9);
    for (int n = 0; n < 2000; ++n) {
        std::vector<uint8_t> chunk(4 + rng.Below(200));
        for (auto& b : chunk) b = uint8_t(rng.Next());
        uint8_t out[4096];
        std::string error;
        if (!codec::DecodeChunk(chunk.data(), chunk.size(), out, &error)) {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
