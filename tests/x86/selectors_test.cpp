// The selector calls as Windows 3.1 gives them, over the interpreter's table.
#include <gtest/gtest.h>

#include <string>

#include "platform/win16.h"
#include "platform/x86/machine.h"

namespace {

using namespace win;

class Selectors : public ::testing::Test {
protected:
    void SetUp() override { x86::ResetMachine(); }
    void TearDown() override { x86::ResetMachine(); }
};

TEST_F(Selectors, AllocCopiesTheDescriptor) {
    UINT ds = GetDataSegment();
    UINT s = AllocSelector(ds);
    ASSERT_NE(s, 0);
    EXPECT_NE(s, ds);
    EXPECT_EQ(s & 7, 7u);  // local table, RPL 3
    EXPECT_EQ(GetSelectorBase(s), GetSelectorBase(ds));
    EXPECT_EQ(GetSelectorBase(ds), x86::DATA_SEGMENT_LINEAR);
    EXPECT_EQ(SelectorAccessRights(s, 0, 0), 0x00F3u);
    EXPECT_EQ(x86::DescriptorOf(uint16_t(s))->Limit(), 0xFFFFu);
    EXPECT_NE(AllocSelector(ds), s);
    EXPECT_EQ(x86::SelectorsInUse(), 2u);
}

TEST_F(Selectors, FreeGivesZeroOnceThenTheSelector) {
    UINT s = AllocSelector(GetDataSegment());
    EXPECT_EQ(FreeSelector(s), 0);
    EXPECT_EQ(FreeSelector(s), s);
    EXPECT_EQ(FreeSelector(GetDataSegment()), GetDataSegment());  // the program's own stays
    EXPECT_EQ(GetSelectorBase(s), 0u);
    EXPECT_EQ(x86::SelectorsInUse(), 0u);
    EXPECT_EQ(x86::FreeSelectorCalls(), 3u);
}

TEST_F(Selectors, AllocGivesZeroWhenTheTableIsFull) {
    unsigned n = 0;
    while (AllocSelector(GetDataSegment()) != 0) n++;
    EXPECT_EQ(n, unsigned(x86::LDT_ENTRIES - 4));
    EXPECT_EQ(AllocSelector(GetDataSegment()), 0);
}

TEST_F(Selectors, AllocOfAnInvalidSourceGivesZero) {
    EXPECT_EQ(AllocSelector(0x01F7), 0);  // a free entry
    EXPECT_EQ(AllocSelector(0x0010), 0);  // a global selector: there is no GDT
}

TEST_F(Selectors, BackendFaultHookIsAskedOnEveryAlloc) {
    static int calls;
    calls = 0;
    x86::SetFaultHook([](const char* operation) { return std::string(operation) == "AllocSelector" && ++calls == 2; });
    EXPECT_NE(AllocSelector(GetDataSegment()), 0);
    EXPECT_EQ(AllocSelector(GetDataSegment()), 0);
    EXPECT_NE(AllocSelector(GetDataSegment()), 0);
    x86::SetFaultHook(nullptr);
    EXPECT_EQ(calls, 3);
}

TEST_F(Selectors, PrestoChangoFlipsDataAndCodeKeepingTheSize) {
    UINT data = AllocSelector(GetDataSegment());
    UINT code = AllocSelector(GetDataSegment());
    SetSelectorBase(data, 0x123450);
    SetSelectorLimit(data, 0x360F);
    SelectorAccessRights(data, 1, SelectorAccessRights(data, 0, 0) | 0x4000);
    EXPECT_EQ(PrestoChangoSelector(data, code), code);
    EXPECT_EQ(SelectorAccessRights(code, 0, 0), 0x40FBu);
    EXPECT_EQ(GetSelectorBase(code), 0x123450u);
    EXPECT_EQ(x86::DescriptorOf(uint16_t(code))->Limit(), 0x360Fu);
    EXPECT_EQ(PrestoChangoSelector(code, data), data);
    EXPECT_EQ(SelectorAccessRights(data, 0, 0), 0x40F3u);
    EXPECT_EQ(PrestoChangoSelector(data, 0x01F7), 0);  // not allocated
}

TEST_F(Selectors, BaseLimitAndRightsOfAllocatedSelectorsOnly) {
    UINT s = AllocSelector(GetDataSegment());
    EXPECT_EQ(SetSelectorBase(s, 0xABCDEF12), s);
    EXPECT_EQ(GetSelectorBase(s), 0xABCDEF12u);
    EXPECT_EQ(SetSelectorLimit(s, 0x40F), s);
    EXPECT_EQ(x86::DescriptorOf(uint16_t(s))->Limit(), 0x40Fu);
    EXPECT_EQ(SetSelectorLimit(s, 0x1FFFFF), s);  // a megabyte and more: in pages
    EXPECT_EQ(x86::DescriptorOf(uint16_t(s))->Limit(), 0x1FFFFFu);
    EXPECT_EQ(SelectorAccessRights(s, 0, 0) & 0x8000, 0x8000u);

    // Operation 1 writes the type and D/B, G, AVL; not present bit, DPL or S.
    SetSelectorLimit(s, 0xFFFF);
    EXPECT_EQ(SelectorAccessRights(s, 1, 0x5000 | 0x0F), 0x50FFu);
    EXPECT_EQ(SelectorAccessRights(s, 1, 0x0000), 0x00F0u);
    EXPECT_TRUE(x86::DescriptorOf(uint16_t(s))->Big() == false);
    SelectorAccessRights(s, 1, 0x10F3);  // AVL survives a new limit
    SetSelectorLimit(s, 0x1234);
    EXPECT_EQ(SelectorAccessRights(s, 0, 0), 0x10F3u);

    EXPECT_EQ(SetSelectorBase(0x01F7, 0), 0);
    EXPECT_EQ(SetSelectorLimit(0x01F7, 0), 0);
    EXPECT_EQ(SelectorAccessRights(0x01F7, 0, 0), 0);
    EXPECT_EQ(SetSelectorBase(GetDataSegment(), 0), 0);  // the program's own is not changed
    EXPECT_EQ(GetSelectorBase(GetDataSegment()), x86::DATA_SEGMENT_LINEAR);
}

TEST_F(Selectors, PlacedBlockLandsAtItsOffsetInTheDataSegment) {
    static uint8_t a[100], b[40];
    UINT oa = PlaceInDataSegment(a, sizeof a);
    UINT ob = PlaceInDataSegment(b, sizeof b);
    ASSERT_NE(oa, 0);
    ASSERT_NE(ob, 0);
    EXPECT_EQ(PlaceInDataSegment(a, sizeof a), oa);
    EXPECT_GE(ob, oa + sizeof a);
    EXPECT_EQ(ob % 16, 0u);
    a[7] = 0x5A;
    uint8_t seen = 0;
    EXPECT_TRUE(x86::Machine().ReadLinear(GetSelectorBase(GetDataSegment()) + oa + 7, &seen, 1));
    EXPECT_EQ(seen, 0x5A);
    // Nothing else of DGROUP is mapped.
    EXPECT_FALSE(x86::Machine().ReadLinear(GetSelectorBase(GetDataSegment()) + oa - 1, &seen, 1));
    static uint8_t huge[0x10000];
    EXPECT_EQ(PlaceInDataSegment(huge, sizeof huge), 0);
}

}  // namespace
