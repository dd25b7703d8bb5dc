// WriteExpandedFile over chunks a copying routine expands as they are: which
// chunks it takes, how it cuts the last piece, what the digest lets through,
// and that a refused file is never left behind.
#include <gtest/gtest.h>

#include <cstring>

#include "base/globals.h"
#include "expand/window.h"
#include "payload/payload.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/machine/setup.h"
#include "platform/x86/machine.h"
#include "tests/support/in_process.h"
#include "tests/support/res_builder.h"
#include "tests/x86/routines.h"
#include "update/writer.h"

namespace {

using namespace win;
typedef std::vector<uint8_t> Bytes;

Bytes Fill(size_t n, uint8_t byte) { return Bytes(n, byte); }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A digest record for the driver: CRC-32 and length, little-endian.
Bytes Record(uint32_t crc, uint32_t length) {
    return {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24),
            uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
}
const Bytes kNoSetupRecord = Record(0, 0);
const Bytes kNoDigest = {};

// zlib's CRC-32 of the files below.
const uint32_t kCrcOne11 = 0xE67E931F;    // 4,096 bytes of 11
const uint32_t kCrcTwo = 0xDD0B9940;      // 4,096 of 11, 4,096 of 22
const uint32_t kCrcOneAndCut = 0x9844927C;  // 4,096 of 11, 100 of 22

class WriterTest : public testing_support::InProcessDialog {
protected:
    void TearDown() override {
        ReleaseExpansionWindow();
        x86::ResetMachine();
        InProcessDialog::TearDown();
    }
    // The payload's resources: chunks from 2 on (null leaves the number
    // out), and RCDATA 98 as given (none when empty).
    void UsePayload(const std::vector<const Bytes*>& chunks, const Bytes& digest) {
        testing_support::ResBuilder b;
        b.AddNonRcdataFrom(KESTREL_RES_FILE);
        for (size_t i = 0; i < chunks.size(); ++i)
            if (chunks[i]) b.CountedBlock(uint16_t(RC_FIRST_CHUNK + i), *chunks[i]);
        if (!digest.empty()) b.Add(10, RC_PAYLOAD_DIGEST, digest);
        std::string error;
        ASSERT_TRUE(host::UseResources(b.bytes(), &error)) << error;
        for (UINT i = 0; i < payload_format::kChunkTableEntries; ++i) ChunkTable[i] = LoadRcData(appInstance, i);
        PayloadHeader.fileDate = 0x2023;  // 1996-01-03
        PayloadHeader.fileTime = 0x3800;  // 07:00:00
        x86::ResetMachine();
        ASSERT_EQ(PrepareExpansionWindow(), 1);
        std::memcpy(RoutineArea, routines::COPY.data(), routines::COPY.size());
        std::memset(OutputArea, 0, AREA_SIZE);
        std::memset(WorkTable, 0, 4);  // where the copying routine counts its calls
    }
    uint32_t RoutineCalls() const {
        uint32_t n;
        std::memcpy(&n, WorkTable, 4);
        return n;
    }
};

// A counted digest block of the driver's record and an empty setup record.
Bytes Digest(uint32_t crc, uint32_t length) {
    Bytes block = {16, 0};
    return block + Record(crc, length) + kNoSetupRecord;
}

TEST_F(WriterTest, ChunksPiecesAndTheDigest) {
    const Bytes a = Fill(4096, 0x11), b = Fill(4096, 0x22), empty = {}, tooLong = Fill(4097, 0x11);
    const Bytes* absent = nullptr;
    const struct {
        const char* name;
        std::vector<const Bytes*> chunks;  // RCDATA 2, 3, ...
        WORD first, last;
        DWORD length;
        Bytes digest;  // RCDATA 98 as it lies in the resource
        BOOL result;
        Bytes file;  // what path holds afterwards (when result is 1)
        uint32_t calls;
    } cases[] = {
        {"two whole blocks", {&a, &b}, 2, 3, 8192, Digest(kCrcTwo, 8192), 1, a + b, 2},
        {"the last piece cut short", {&a, &b}, 2, 3, 4196, Digest(kCrcOneAndCut, 4196), 1, a + Fill(100, 0x22), 2},
        {"surplus chunks never copied", {&a, absent, absent}, 2, 4, 4096, Digest(kCrcOne11, 4096), 1, a, 1},
        {"fewer chunks than the length needs", {&a}, 2, 2, 8192, Digest(kCrcTwo, 8192), 0, {}, 1},
        {"fewer chunks, and no digest to tell", {&a}, 2, 2, 8192, kNoDigest, 1, a, 1},
        {"length 0", {&a}, 2, 2, 0, Digest(0, 0), 1, {}, 0},
        {"no digest", {&a, &b}, 2, 3, 8192, kNoDigest, 1, a + b, 2},
        {"a digest of 15 bytes", {&a}, 2, 2, 4096, Bytes{15, 0} + Record(kCrcOne11, 4096) + Fill(7, 0), 0, {}, 1},
        {"a digest cut short", {&a}, 2, 2, 4096, Bytes{16, 0} + Record(kCrcOne11, 4096), 0, {}, 1},
        {"a digest of other bytes", {&a}, 2, 2, 4096, Digest(kCrcTwo, 4096), 0, {}, 1},
        {"a digest of another length", {&a}, 2, 2, 4096, Digest(kCrcOne11, 4095), 0, {}, 1},
        {"an absent chunk in the range", {&a, absent, &b}, 2, 4, 12288, kNoDigest, 0, {}, 1},
        {"an empty chunk", {&a, &empty}, 2, 3, 8192, kNoDigest, 0, {}, 1},
        {"a chunk longer than the input area", {&tooLong}, 2, 2, 4096, kNoDigest, 0, {}, 0},
        {"a range past the table", {&a}, 52, 52, 4096, kNoDigest, 0, {}, 0},
    };
    for (const auto& c : cases) {
        for (bool reporting : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reporting ? ", reported" : ", silent"));
            boxes_.clear();
            UsePayload(c.chunks, c.digest);
            EXPECT_EQ(WriteExpandedFile(reporting ? dialog_ : nullptr, "C:\\NEW.BIN", c.first, c.last, c.length,
                                        payload_format::kDigestDriver),
                      c.result);
            EXPECT_EQ(RoutineCalls(), c.calls);
            if (c.result) {
                std::string got = testing_support::ReadFile(Host("c/NEW.BIN"));
                EXPECT_TRUE(Bytes(got.begin(), got.end()) == c.file) << got.size() << " bytes";
                unsigned date, time;
                testing_support::FileDosDateTime(Host("c/NEW.BIN"), &date, &time);
                EXPECT_EQ(date, 0x2023u);
                EXPECT_EQ(time, 0x3800u);
                EXPECT_TRUE(boxes_.empty());
            } else {
                EXPECT_FALSE(testing_support::FileExists(Host("c/NEW.BIN")));
                ASSERT_EQ(boxes_.size(), reporting ? 1u : 0u);
                if (reporting) {
                    EXPECT_EQ(boxes_[0].text, "Please call Orvane technical support for assistance");
                }
            }
            std::remove(Host("c/NEW.BIN").c_str());
            ReleaseExpansionWindow();
        }
    }
}

}  // namespace
