// The payload's digest: the CRC-32 the updater checks expanded files with,
// and the two records of RCDATA 98.
#include <gtest/gtest.h>

#include <cstring>

#include "base/globals.h"
#include "formats/payload_format.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/machine/setup.h"
#include "tests/support/in_process.h"
#include "tests/support/res_builder.h"
#include "update/digest.h"

namespace {

using namespace win;
typedef std::vector<uint8_t> Bytes;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Crc32, CheckValuesOfZlibsPolynomial) {
    const struct {
        const char* text;
        DWORD crc;
    } cases[] = {
        {"", 0x00000000},
        {"123456789", 0xCBF43926},  // the check value of CRC-32
        {"a", 0xE8B7BE43},
        {"abc", 0x352441C2},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    for (const auto& c : cases) EXPECT_EQ(Crc32(0, c.text, DWORD(std::strlen(c.text))), c.crc) << c.text;
    // Continued piece by piece, as the writer sums a file.
    EXPECT_EQ(Crc32(Crc32(Crc32(0, "1234", 4), "", 0), "56789", 5), 0xCBF43926u);
    // Split at every place: each piece's eight-byte steps and its tail.
    const char* fox = "The quick brown fox jumps over the lazy dog";
    for (DWORD at = 0; at <= 43; ++at) EXPECT_EQ(Crc32(Crc32(0, fox, at), fox + at, 43 - at), 0x414FA339u) << at;
}

class DigestTest : public testing_support::InProcessMachine {
protected:
    // The program's resources with RCDATA 98 as given (none when empty).
    void UseDigest(const Bytes& resource) {
        testing_support::ResBuilder b;
        b.AddNonRcdataFrom(KESTREL_RES_FILE);
        if (!resource.empty()) b.Add(10, RC_PAYLOAD_DIGEST, resource);
        std::string error;
        ASSERT_TRUE(host::UseResources(b.bytes(), &error)) << error;
    }
};

TEST_F(DigestTest, RecordsAsTheyLieInTheResource) {
    // The driver's CRC-32 and length, then the setup program's.
    const Bytes records = {0x26, 0x39, 0xF4, 0xCB, 0x09, 0x00, 0x00, 0x00,
                           0x78, 0x56, 0x34, 0x12, 0x10, 0x41, 0x00, 0x00};
    Bytes counted = {16, 0};
    counted.insert(counted.end(), records.begin(), records.end());
    const struct {
        const char* name;
        Bytes resource;
        INT result;
        DWORD driverCrc, driverLength, setupCrc, setupLength;
    } cases[] = {
        {"both records", counted, 1, 0xCBF43926, 9, 0x12345678, 0x4110},
        {"no digest", {}, 0, 0, 0, 0, 0},
        {"a count of 15", Bytes{15, 0} + records, -1, 0, 0, 0, 0},
        {"a count of 17", Bytes{17, 0} + records + Bytes{0}, -1, 0, 0, 0, 0},
        {"cut short of its count", Bytes(counted.begin(), counted.end() - 4), -1, 0, 0, 0, 0},
        {"no count at all", Bytes{16}, -1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseDigest(c.resource);
        DWORD crc = 0xAAAAAAAA, length = 0xAAAAAAAA;
        EXPECT_EQ(LoadFileDigest(payload_format::kDigestDriver, &crc, &length), c.result);
        if (c.result == 1) {
            EXPECT_EQ(crc, c.driverCrc);
            EXPECT_EQ(length, c.driverLength);
            EXPECT_EQ(LoadFileDigest(payload_format::kDigestSetup, &crc, &length), 1);
            EXPECT_EQ(crc, c.setupCrc);
            EXPECT_EQ(length, c.setupLength);
        } else {
            EXPECT_EQ(crc, 0xAAAAAAAAu) << "nothing is given for a digest that is not there whole";
            EXPECT_EQ(length, 0xAAAAAAAAu);
        }
    }
}

}  // namespace
