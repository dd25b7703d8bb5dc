#include <gtest/gtest.h>

#include <cstring>

#include "base/globals.h"

#include "payload/payload.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/machine/setup.h"
#include "formats/resource_ids.h"
#include "tests/support/in_process.h"
#include "tests/support/res_builder.h"

namespace {

using namespace win;
using testing_support::Header;
using testing_support::ResBuilder;

class PayloadTest : public testing_support::InProcessMachine {
protected:
    // Has to run before LoadPayload or LoadRcData, which look in the installed image. ASSERT_TRUE
    // needs a void function, and on failure it returns from this helper only.
    void Use(const ResBuilder& res) {
        std::string error;
        ASSERT_TRUE(host::UseResources(res.bytes(), &error)) << error;
    }
    // Resources with the strings, a header and chunks 2..last (but skip).
    ResBuilder Payload(const std::vector<uint8_t>& header, int count, unsigned last, unsigned skip = 0) {
        ResBuilder res;
        res.AddNonRcdataFrom(KESTREL_RES_FILE);
        res.CountedBlock(1, header, count);
        // The first byte of a chunk is its own resource number, so a test can tell which resource
        // landed in which slot.
        for (unsigned i = 2; i <= last; ++i)
            if (i != skip) res.CountedBlock(uint16_t(i), {uint8_t(i), 1, 2, 3});
        return res;
    }
    // Requires a single box, so a second message for the same failure would fail the test as well.
    bool SupportBoxOnly() {
        return boxes_.size() == 1 && boxes_[0].text == "Please call Orvane technical support for assistance" &&
               boxes_[0].caption == "Update failed" && !boxes_[0].owned && boxes_[0].flags == MB_ICONHAND;
    }
};

TEST_F(PayloadTest, ShippedShapeLoadsEveryChunkAndNothingMore) {
    // The numbers agree with 4,096-byte chunks: 80351 bytes need 20 of them (19 hold only 77824),
    // and 16656 bytes need 5 (4 hold only 16384).
    ResBuilder res = Payload(Header(20, 80351, 5, 16656), -1, 27);
    Use(res);
    ASSERT_EQ(LoadPayload(appInstance), 1);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(unsigned(PayloadHeader.driverChunkCount), 20);
    EXPECT_EQ(unsigned(PayloadHeader.driverLength), 80351u);
    EXPECT_EQ(unsigned(PayloadHeader.setupChunkCount), 5);
    EXPECT_EQ(unsigned(PayloadHeader.setupLength), 16656u);
    EXPECT_EQ(unsigned(PayloadHeader.fileDate), 0x2023);
    EXPECT_EQ(unsigned(PayloadHeader.fileTime), 0x3800);
    for (unsigned i = 0; i < 52; ++i) {
        // 20 + 5 = 25 chunks, numbered from 2, so the last one is 26. Slots 0 and 1 stay null
        // because resource 1 is the header.
        bool filled = i >= 2 && i <= 26;
        EXPECT_EQ(ChunkTable[i] != nullptr, filled) << i;  // 27 exists but is never asked for
    }
    // The table entry points at the count, not past it: bytes 0 and 1 are the count, and byte 2 is
    // the first payload byte, which Payload set to the resource number 2.
    EXPECT_EQ(ChunkTable[2][2], 2);
}

// The count must be exactly 16 and must lie within the resource. A resource may be longer than its
// count, but not shorter.
TEST_F(PayloadTest, HeaderOfOtherSizesIsRefused) {
    std::vector<uint8_t> h = Header(0, 0, 0, 0);
    const struct {
        std::vector<uint8_t> bytes;
        int count;
        bool loads;
    } cases[] = {
        {std::vector<uint8_t>(h.begin(), h.begin() + 15), 15, false},
        {[&] { auto v = h; v.push_back(0); return v; }(), 17, false},
        {h, 16, true},
        {[&] { auto v = h; v.resize(40, 0xEE); return v; }(), 16, true},  // 16 bytes inside a longer resource
        {h, 200, false},                                                // count past the resource's end
    };
    for (auto& c : cases) {
        boxes_.clear();
        // Both the boxes and the header are cleared, so that no case can pass on what the case
        // before it left behind.
        std::memset(&PayloadHeader, 0, sizeof PayloadHeader);
        ResBuilder res;
        res.AddNonRcdataFrom(KESTREL_RES_FILE).CountedBlock(1, c.bytes, c.count);
        Use(res);
        EXPECT_EQ(LoadPayload(appInstance), c.loads ? 1 : 0) << c.count << " " << c.bytes.size();
        EXPECT_EQ(c.loads ? boxes_.empty() : SupportBoxOnly(), true) << c.count;
    }
}

// The chunks are loaded in rising order and loading stops at the first gap: 2 to 13 are in the
// table, and 15 to 26 are left out although they exist.
TEST_F(PayloadTest, MissingChunkFailsAtItsNumber) {
    Use(Payload(Header(20, 80351, 5, 16656), -1, 26, 14));
    EXPECT_EQ(LoadPayload(appInstance), 0);
    EXPECT_TRUE(SupportBoxOnly());
    for (unsigned i = 2; i <= 13; ++i) EXPECT_NE(ChunkTable[i], nullptr) << i;
    for (unsigned i = 14; i < 52; ++i) EXPECT_EQ(ChunkTable[i], nullptr) << i;
}

TEST_F(PayloadTest, NoHeaderIsRefused) {
    ResBuilder res;
    res.AddNonRcdataFrom(KESTREL_RES_FILE);
    Use(res);
    EXPECT_EQ(LoadPayload(appInstance), 0);
    EXPECT_TRUE(SupportBoxOnly());
}

TEST_F(PayloadTest, MoreChunksThanTheTableHoldsAreRefused) {
    // 30 + 21 = 51 chunks would need slots 2 to 52, one past the last slot, 51. All 51 resources
    // exist, so the refusal cannot come from a missing chunk.
    Use(Payload(Header(30, 30 * 4096, 21, 21 * 4096), -1, 52));
    EXPECT_EQ(LoadPayload(appInstance), 0);
    EXPECT_TRUE(SupportBoxOnly());
    boxes_.clear();
    // Empties the table after the refused load, so that slot 51 can only be filled by the load
    // that follows.
    std::memset(ChunkTable, 0, sizeof ChunkTable);
    Use(Payload(Header(30, 30 * 4096, 20, 20 * 4096), -1, 51));
    EXPECT_EQ(LoadPayload(appInstance), 1);  // exactly 50 fit
    EXPECT_NE(ChunkTable[51], nullptr);
}

TEST_F(PayloadTest, BothCountsZeroLoadsNothing) {
    // Chunks 2 to 5 exist, so the empty table shows that the counts in the header decide what is
    // loaded, not the resources present.
    Use(Payload(Header(0, 0, 0, 0), -1, 5));
    EXPECT_EQ(LoadPayload(appInstance), 1);
    for (auto* p : ChunkTable) EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(boxes_.empty());
}

// The third argument is the most that may be copied. The result is the number of bytes copied, and
// 0 stands both for a refusal and for an empty block.
TEST_F(PayloadTest, CopyCountedBlockBounds) {
    ResBuilder res;
    res.CountedBlock(2, std::vector<uint8_t>(10, 0xAB))        // exactly 10
        .CountedBlock(3, std::vector<uint8_t>(11, 0xCD))       // one more
        .CountedBlock(4, std::vector<uint8_t>(4, 1), 9)        // count past the end
        .CountedBlock(5, {}, 0);
    Use(res);
    uint8_t dest[16];
    // The 0x55 filling shows up any stray write: dest[10] guards the end of a full copy, and
    // dest[0] shows that a refused block is not copied in part.
    std::memset(dest, 0x55, sizeof dest);
    EXPECT_EQ(CopyCountedBlock(dest, LoadRcData(appInstance, 2), 10), 10u);
    EXPECT_EQ(dest[9], 0xAB);
    EXPECT_EQ(dest[10], 0x55);
    std::memset(dest, 0x55, sizeof dest);
    EXPECT_EQ(CopyCountedBlock(dest, LoadRcData(appInstance, 3), 10), 0u);
    EXPECT_EQ(dest[0], 0x55);  // untouched
    // The count of 9 is below the limit of 16, so only the end of the 4-byte data can cause this
    // refusal.
    EXPECT_EQ(CopyCountedBlock(dest, LoadRcData(appInstance, 4), 16), 0u);
    EXPECT_EQ(dest[0], 0x55);
    EXPECT_EQ(CopyCountedBlock(dest, LoadRcData(appInstance, 5), 16), 0u);
    EXPECT_EQ(LoadRcData(appInstance, 6), nullptr);
}

// A resource too short for its count, last in the image: nothing read past it.
TEST_F(PayloadTest, ResourceShorterThanItsCountIsRefused) {
    ResBuilder res;
    // Resource 2 holds half of a two-byte count and resource 1 holds nothing, so even reading the
    // count would run past the end. Type 10 is RT_RCDATA.
    res.AddNonRcdataFrom(KESTREL_RES_FILE).Add(10, 2, {0x01}).Add(10, 1, {});
    Use(res);
    uint8_t dest[16];
    EXPECT_EQ(CopyCountedBlock(dest, LoadRcData(appInstance, 2), 16), 0u);
    EXPECT_EQ(CopyCountedBlock(dest, LoadRcData(appInstance, 1), 16), 0u);
    EXPECT_EQ(LoadPayload(appInstance), 0);
    EXPECT_TRUE(SupportBoxOnly());
}

}  // namespace
