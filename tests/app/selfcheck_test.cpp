#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/globals.h"

#include <random>

#include "app/selfcheck.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/machine/setup.h"
#include "tests/seams/faults.h"
#include "tests/support/in_process.h"
#include "tests/support/res_builder.h"

namespace {

using namespace win;
using testing_support::ResBuilder;

// Words are read low byte first, and the sum is rotated left by one bit before each XOR. For
// "abcdefgh", 0x64636261 rotates to 0xC8C6C4C2, and XOR with 0x68676665 gives 0xA0A1A2A7. Bytes
// left over after the last whole word are ignored, so "abc" gives 0.
TEST(ChecksumBlock, RotateAndXorOverWholeWords) {
    const struct {
        const char* bytes;
        DWORD sum;
    } cases[] = {
        {"abcd", 0x64636261},
        {"abcdefgh", 0xA0A1A2A7},
        {"abcdefghi", 0xA0A1A2A7},  // the ninth byte adds nothing
        {"abc", 0},
        {"", 0},
    };
    for (auto& c : cases) EXPECT_EQ(ChecksumBlock(c.bytes, WORD(std::strlen(c.bytes))), c.sum) << c.bytes;
}

// The sum over whole lanes of 32 words, with odd tails: bytes k of
// ((k^3 + k) >> 7) & 0xFF, summed word by word by hand.
TEST(ChecksumBlock, LengthsAroundTheLanesOf32Words) {
    std::vector<uint8_t> bytes(8192);
    for (uint64_t k = 0; k < bytes.size(); k++) bytes[k] = uint8_t((k * k * k + k) >> 7);
    const struct {
        WORD length;
        DWORD sum;
    } cases[] = {
        {4, 0x00000000},   {124, 0x091E6C16}, {127, 0x091E6C16}, {128, 0x9130431C},  {129, 0x9130431C},
        {131, 0x9130431C}, {132, 0xBE6D0238}, {256, 0x425FD7C7}, {8188, 0x13715FE8}, {8192, 0xD9DD40EF},
    };
    for (auto& c : cases) EXPECT_EQ(ChecksumBlock(bytes.data(), c.length), c.sum) << c.length;
}

// Against the definition, one word after another, for random lengths and
// bytes.
TEST(ChecksumBlock, MatchesRotateAndXorWordByWord) {
    std::mt19937 g(15);
    std::vector<uint8_t> bytes(8192);
    for (int round = 0; round < 2000; round++) {
        // The first 200 rounds take the lengths 0 to 199 in turn, which covers every tail on both
        // sides of the 128-byte lane. Later rounds draw from 0 to 8192, the largest piece.
        WORD length = WORD(round < 200 ? round : g() % 8193);
        for (WORD k = 0; k < length; k++) bytes[k] = uint8_t(g());
        DWORD sum = 0;
        for (WORD k = 0; k + 4 <= length; k += 4) {
            DWORD w = DWORD(bytes[k]) | DWORD(bytes[k + 1]) << 8 | DWORD(bytes[k + 2]) << 16 | DWORD(bytes[k + 3]) << 24;
            // Rotates a 32-bit value left by one: the bit shifted out at the top comes back as bit
            // 0.
            sum = ((sum << 1) | (sum >> 31)) ^ w;
        }
        ASSERT_EQ(ChecksumBlock(bytes.data(), length), sum) << "length " << length;
    }
}

class ChecksumFileTest : public testing_support::InProcessMachine {
protected:
    // The checksum of a module file with these bytes.
    DWORD Checksum(const std::string& bytes) {
        std::string path = Host("module.bin");
        testing_support::WriteFile(path, bytes);
        host::MachineOptions options;
        options.folder = dir_.path();
        options.modulePath = path;
        std::string error;
        EXPECT_TRUE(host::OpenMachine(options, &error)) << error;
        return ComputeFileChecksum(appInstance);
    }
    // The seed is fixed by the caller, so a failing file can be made again byte for byte.
    static std::string Random(size_t n, unsigned seed) {
        std::mt19937 g(seed);
        std::string s(n, 0);
        for (char& c : s) c = char(g());
        return s;
    }
    // The expected file sum, built independently: every piece starts from a sum of 0, and the
    // results are combined by XOR. An empty string gives 0 here, whereas ComputeFileChecksum gives
    // 1 for an empty file.
    static DWORD Pieces(const std::string& s) {
        DWORD sum = 0;
        for (size_t off = 0; off < s.size(); off += 8192)
            sum ^= ChecksumBlock(s.data() + off, WORD(std::min<size_t>(8192, s.size() - off)));
        return sum;
    }
};

TEST_F(ChecksumFileTest, PiecesOf8192BytesCombinedByXor) {
    // The sizes cover one whole piece, three whole pieces, and last pieces of 1, 5 and 4153 bytes,
    // none of which is a multiple of 4.
    for (size_t n : {size_t(8192), size_t(3 * 8192), size_t(8193), size_t(8197), size_t(12345)}) {
        std::string s = Random(n, unsigned(n));
        EXPECT_EQ(Checksum(s), Pieces(s)) << n;
    }
    // 8,193 bytes: the last piece of 1 byte adds nothing.
    std::string s = Random(8193, 1);
    EXPECT_EQ(Checksum(s), ChecksumBlock(s.data(), 8192));
    // 8,197 bytes: the second piece adds its first 4 bytes as one word.
    s = Random(8197, 2);
    EXPECT_EQ(Checksum(s), ChecksumBlock(s.data(), 8192) ^ ChecksumBlock(s.data() + 8192, 4));
    std::string t = s;
    // Offset 8196 is the fifth byte of the second piece, behind its only whole word, so changing
    // it cannot change the sum.
    t[8196] ^= 0x40;
    EXPECT_EQ(Checksum(t), Checksum(s));
}

TEST_F(ChecksumFileTest, SwappedPiecesKeepTheSumAndAFlippedBitChangesIt) {
    std::string s = Random(4 * 8192 + 100, 7);
    // XOR does not depend on order, so exchanging two whole pieces goes unnoticed.
    std::string swapped = s.substr(8192, 8192) + s.substr(0, 8192) + s.substr(16384);
    EXPECT_EQ(Checksum(swapped), Checksum(s));
    // A flipped bit is only moved by the rotations, never cancelled. Bit 0 of byte 0 is rotated
    // 2047 more times, which is 31 modulo 32, and so flips bit 31 of the sum. The last offset is
    // 95 in a tail of 100 bytes, within its last whole word.
    for (size_t at : {size_t(0), size_t(4095), size_t(8192 + 3), size_t(4 * 8192 + 95)}) {
        for (int bit : {0, 7}) {
            std::string f = s;
            f[at] = char(f[at] ^ (1 << bit));
            EXPECT_NE(Checksum(f), Checksum(s)) << at << ":" << bit;
        }
    }
}

// A failure has to give a value other than 0, since RunSelfCheck lets a sum of 0 pass without a
// message.
TEST_F(ChecksumFileTest, UnreadableModuleGivesOne) {
    EXPECT_EQ(Checksum(""), 1u);  // an empty file
    // Opens the machine on a readable file again. The faults below then fail one step at a time,
    // and the last line shows that this same module gives its real sum once they are cleared.
    Checksum("abcdefgh");
    seams::InjectFault("OpenFile", 1, seams::FaultMode::Once);
    EXPECT_EQ(ComputeFileChecksum(appInstance), 1u);
    seams::InjectFault("_lread", 1, seams::FaultMode::Once);
    EXPECT_EQ(ComputeFileChecksum(appInstance), 1u);
    seams::InjectFault("GetModuleFileName", 1, seams::FaultMode::Once);
    EXPECT_EQ(ComputeFileChecksum(appInstance), 1u);
    seams::InjectFault("DosGetFileLength", 1, seams::FaultMode::Once);
    EXPECT_EQ(ComputeFileChecksum(appInstance), 1u);
    seams::ClearFaults();
    EXPECT_EQ(ComputeFileChecksum(appInstance), 0xA0A1A2A7u);
}

class RunSelfCheckTest : public ChecksumFileTest {
protected:
    // Resources with the strings and a stamp record of these payload bytes.
    void Stamp(const std::vector<uint8_t>* record) {
        ResBuilder res;
        res.AddNonRcdataFrom(KESTREL_RES_FILE);
        if (record) res.CountedBlock(99, *record);
        std::string error;
        ASSERT_TRUE(host::UseResources(res.bytes(), &error)) << error;
    }
};

TEST_F(RunSelfCheckTest, NonZeroChecksumRefusesUnlessTheStampIsZeroOrOne) {
    // The value sits in bytes 2 to 5, low byte first, and the 0xFF bytes in r1 show that the first
    // two are not judged. In r65536 the low 16 bits are 0, so it is refused only if all 32 bits
    // are compared. r5 and r7 hold zeros but have the wrong length.
    const std::vector<uint8_t> r0 = {0, 0, 0, 0, 0, 0}, r1 = {0xFF, 0xFF, 1, 0, 0, 0}, r2 = {0, 0, 2, 0, 0, 0},
                               r65536 = {0, 0, 0, 0, 1, 0}, r5 = {0, 0, 0, 0, 0}, r7 = {0, 0, 0, 0, 0, 0, 0};
    const struct {
        const std::vector<uint8_t>* record;
        BOOL result;
    } cases[] = {{&r0, 1}, {&r1, 1}, {&r2, 0}, {&r65536, 0}, {&r5, 0}, {&r7, 0}, {nullptr, 0}};
    for (auto& c : cases) {
        boxes_.clear();
        Checksum("abcdefgh");
        Stamp(c.record);
        EXPECT_EQ(RunSelfCheck(appInstance), c.result);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].caption, "Update failed");
        EXPECT_EQ(boxes_[0].flags, MB_ICONHAND);
        EXPECT_FALSE(boxes_[0].owned);
        // A result of 1 still shows a box, with the sum in it, and the program may go on. A result
        // of 0 shows the text without the sum.
        EXPECT_EQ(boxes_[0].text, c.result ? "Self-check failed (A0A1A2A7).  Please acquire a new copy of this program."
                                           : "Self-check failed.  Please acquire a new copy of this program.");
    }
}

TEST_F(RunSelfCheckTest, ZeroChecksumPassesWithoutTheStamp) {
    // One zero word sums to 0. The length is given because a string built from the literal alone
    // would end at its first zero byte.
    Checksum(std::string("\0\0\0\0", 4));
    Stamp(nullptr);
    EXPECT_EQ(RunSelfCheck(appInstance), 1);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(RunSelfCheckTest, UnreadableModuleWarnsWithOne) {
    Checksum("abcdefgh");
    const std::vector<uint8_t> r0 = {0, 0, 0, 0, 0, 0};
    Stamp(&r0);
    // The unreadable file gives the sum 1, which is treated like any other nonzero sum: the zero
    // stamp lets the program go on, and the box shows 00000001.
    seams::InjectFault("OpenFile", 1, seams::FaultMode::Once);
    EXPECT_EQ(RunSelfCheck(appInstance), 1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Self-check failed (00000001).  Please acquire a new copy of this program.");
}

}  // namespace
