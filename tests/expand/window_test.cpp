// Preparing, releasing and calling through the expansion window, with small
// routines that keep the routine's contract.
#include <gtest/gtest.h>

#include <cstring>

#include "expand/window.h"
#include "platform/host/kernel/calls.h"
#include "platform/x86/machine.h"
#include "tests/seams/faults.h"
#include "tests/x86/routines.h"

namespace {

using namespace win;

uint32_t Dword(UINT at) {
    uint32_t v;
    std::memcpy(&v, ExpansionWindow + at, 4);
    return v;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        ReleaseExpansionWindow();
        x86::ResetMachine();
        // AllocSelector begins as every host call does, so the fault injector reaches it.
        x86::SetFaultHook(host::CallRefused);
    }
    void TearDown() override {
        ReleaseExpansionWindow();
        x86::ResetMachine();
        x86::SetFaultHook(nullptr);
        seams::ClearFaults();
    }
    void Load(const std::vector<uint8_t>& routine) { std::memcpy(RoutineArea, routine.data(), routine.size()); }
    BOOL Call(DWORD count) { return CallExpansionRoutine(codeSelector, dataSelector, 0x2200, 0x1200, count); }
};

// The routine reaches the areas by their window offsets (its input at
// 0x2200, its output at 0x1200, its count of calls at 0x200); the updater
// by its pointers. They are the same bytes.
TEST_F(Window, TheRoutineFindsTheAreasWhereTheUpdaterPutsThem) {
    ASSERT_EQ(PrepareExpansionWindow(), TRUE);
    Load(routines::COPY);
    std::memset(WorkTable, 0, 4);
    for (int k = 0; k < 16; k++) InputArea[k] = uint8_t(0xC0 + k);
    ASSERT_EQ(Call(16), TRUE);
    for (int k = 0; k < 16; k++) EXPECT_EQ(OutputArea[k], 0xC0 + k) << k;
    uint32_t calls;
    std::memcpy(&calls, WorkTable, 4);
    EXPECT_EQ(calls, 1u);
}

TEST_F(Window, PrepareAimsBothDescriptorsAtTheWindow) {
    ASSERT_EQ(PrepareExpansionWindow(), TRUE);
    ASSERT_NE(codeSelector, 0);
    ASSERT_NE(dataSelector, 0);
    EXPECT_NE(codeSelector, dataSelector);
    DWORD window = GetSelectorBase(dataSelector);
    EXPECT_EQ(GetSelectorBase(codeSelector), window + 0x3200);
    EXPECT_EQ(x86::DescriptorOf(uint16_t(codeSelector))->Limit(), 0x40Fu);
    EXPECT_EQ(x86::DescriptorOf(uint16_t(dataSelector))->Limit(), 0x360Fu);
    EXPECT_EQ(SelectorAccessRights(codeSelector, 0, 0), 0x40FBu);  // 32-bit code
    EXPECT_EQ(SelectorAccessRights(dataSelector, 0, 0), 0x40F3u);  // big data
    // The linear address of the window is the window's own memory.
    ExpansionWindow[0x1234] = 0x77;
    uint8_t seen = 0;
    EXPECT_TRUE(x86::Machine().ReadLinear(window + 0x1234, &seen, 1));
    EXPECT_EQ(seen, 0x77);
    ExpansionWindow[0x1234] = 0;
}

TEST_F(Window, ReleaseFreesEachHeldSelectorOnce) {
    ReleaseExpansionWindow();  // at start: nothing held
    EXPECT_EQ(x86::FreeSelectorCalls(), 0u);
    ASSERT_EQ(PrepareExpansionWindow(), TRUE);
    ReleaseExpansionWindow();
    EXPECT_EQ(x86::FreeSelectorCalls(), 2u);
    EXPECT_EQ(codeSelector, 0);
    EXPECT_EQ(dataSelector, 0);
    EXPECT_EQ(x86::SelectorsInUse(), 0u);
    ReleaseExpansionWindow();
    EXPECT_EQ(x86::FreeSelectorCalls(), 2u);
}

TEST_F(Window, FailedAllocationFreesTheOtherExactlyOnce) {
    for (unsigned failing : {1u, 2u}) {
        x86::ResetMachine();
        seams::InjectFault("AllocSelector", failing, seams::FaultMode::Once);
        EXPECT_EQ(PrepareExpansionWindow(), FALSE) << failing;
        EXPECT_EQ(codeSelector, 0);
        EXPECT_EQ(dataSelector, 0);
        EXPECT_EQ(x86::SelectorsInUse(), 0u);
        EXPECT_EQ(x86::FreeSelectorCalls(), 1u) << failing;
        ReleaseExpansionWindow();  // the attempt's final release frees nothing
        EXPECT_EQ(x86::FreeSelectorCalls(), 1u) << failing;
    }
    // Both failing: nothing to free.
    x86::ResetMachine();
    while (AllocSelector(GetDataSegment()) != 0) {
    }
    EXPECT_EQ(PrepareExpansionWindow(), FALSE);
    EXPECT_EQ(x86::FreeSelectorCalls(), 0u);
}

TEST_F(Window, CallRunsTheRoutineOverTheWindow) {
    ASSERT_EQ(PrepareExpansionWindow(), TRUE);
    Load(routines::COPY);
    for (int k = 0; k < 4096; k++) InputArea[k] = uint8_t(k * 7);
    EXPECT_EQ(Call(4096), TRUE);
    EXPECT_EQ(0, std::memcmp(OutputArea, InputArea, 4096));
    EXPECT_EQ(Dword(0x104), 0x2200u);
    EXPECT_EQ(Dword(0x108), 0x1200u);
    EXPECT_EQ(Dword(0x10C), dataSelector | dataSelector << 16);
}

TEST_F(Window, CountOfZeroArrivesInEcx) {
    ASSERT_EQ(PrepareExpansionWindow(), TRUE);
    Load(routines::COPY);
    std::memset(ExpansionWindow + 0x100, 0xFF, 4);
    EXPECT_EQ(Call(0), TRUE);
    EXPECT_EQ(Dword(0x100), 0u);
    EXPECT_EQ(x86::LastCall().entry[cpu::ECX], 0u);
}

TEST_F(Window, CallerRegistersDsEsAndBpAreKept) {
    ASSERT_EQ(PrepareExpansionWindow(), TRUE);
    cpu::Cpu& c = x86::Machine();
    for (int r = 0; r < 8; r++)
        if (r != cpu::ESP) c.reg[r] = 0x10101010u * uint32_t(r + 1);
    uint32_t before[8];
    std::memcpy(before, c.reg, sizeof before);
    uint16_t ds = c.seg[cpu::DS].selector, es = c.seg[cpu::ES].selector;
    for (const std::vector<uint8_t>* routine : {&routines::COPY, &routines::CLOBBER}) {
        Load(*routine);
        EXPECT_EQ(Call(16), TRUE);
        EXPECT_EQ(0, std::memcmp(before, c.reg, sizeof before));
        EXPECT_EQ(c.seg[cpu::DS].selector, ds);
        EXPECT_EQ(c.seg[cpu::ES].selector, es);
    }
}

TEST_F(Window, FaultOrRunawayIsReportedNotHidden) {
    ASSERT_EQ(PrepareExpansionWindow(), TRUE);
    Load(routines::PAST_WINDOW);
    EXPECT_EQ(Call(16), FALSE);
    EXPECT_EQ(x86::LastCall().fault.kind, cpu::FaultKind::GP);
    x86::SetCallBudget(10000);
    Load(routines::ENDLESS);
    EXPECT_EQ(Call(16), FALSE);
    EXPECT_EQ(x86::LastCall().stop, cpu::Stop::Budget);
}

// The data selector covers the routine's code: what the routine writes
// there runs as written, the instruction right after the write, one it
// has run before, and bytes a REP MOVSB copies in.
TEST_F(Window, TheRoutineRunsTheBytesItWritesThroughItsDataSelector) {
    const struct {
        const char* name;
        const std::vector<uint8_t>* routine;
        uint32_t eax;
    } cases[] = {
        {"the next instruction", &routines::PATCHES_NEXT, 1},
        {"an instruction it ran before", &routines::PATCHES_LOOP, 11},
        {"bytes REP MOVSB copies", &routines::PATCHES_BY_MOVS, 2},
    };
    ASSERT_EQ(PrepareExpansionWindow(), TRUE);
    ExpansionWindow[0x120] = ExpansionWindow[0x121] = 0x40;  // INC EAX
    for (const auto& t : cases) {
        for (int run = 0; run < 2; run++) {  // the first call decodes it, the second finds it rewritten
            Load(*t.routine);
            std::memset(ExpansionWindow + 0x100, 0xFF, 4);
            ASSERT_EQ(Call(16), TRUE) << t.name << ": " << cpu::FaultName(x86::LastCall().fault.kind);
            EXPECT_EQ(Dword(0x100), t.eax) << t.name << ", call " << run + 1;
        }
    }
}

// What the host writes into the routine's place between calls is what the
// next call runs: MOV EAX, imm; MOV [0x100], EAX with a new immediate each time.
TEST_F(Window, EachCallRunsTheRoutineAsLoaded) {
    ASSERT_EQ(PrepareExpansionWindow(), TRUE);
    for (uint32_t v : {0x11111111u, 0x22222222u, 0x22222223u, 0x11111111u}) {
        std::vector<uint8_t> routine = {0x60, 0xfc, 0x83, 0xf9, 0x04, 0xb8, 0, 0, 0, 0,
                                        0xa3, 0x00, 0x01, 0x00, 0x00, 0x61, 0xcb};
        std::memcpy(&routine[6], &v, 4);
        Load(routine);
        ASSERT_EQ(Call(16), TRUE);
        EXPECT_EQ(Dword(0x100), v);
    }
}

TEST_F(Window, SecondAttemptGetsNewSelectorsOverTheSameWindow) {
    ASSERT_EQ(PrepareExpansionWindow(), TRUE);
    DWORD base = GetSelectorBase(dataSelector);
    Load(routines::COPY);
    std::memset(InputArea, 0x3C, 64);
    ASSERT_EQ(Call(64), TRUE);
    uint32_t calls = Dword(0x200);
    ReleaseExpansionWindow();

    seams::InjectFault("AllocSelector", 2, seams::FaultMode::Once);  // an attempt whose preparation fails
    EXPECT_EQ(PrepareExpansionWindow(), FALSE);
    ReleaseExpansionWindow();

    ASSERT_EQ(PrepareExpansionWindow(), TRUE);
    EXPECT_TRUE(x86::IsAllocated(uint16_t(codeSelector)));
    EXPECT_TRUE(x86::IsAllocated(uint16_t(dataSelector)));
    EXPECT_EQ(GetSelectorBase(dataSelector), base);
    EXPECT_EQ(x86::SelectorsInUse(), 2u);
    // What the routine left is still there: the WorkTable and the OutputArea.
    EXPECT_EQ(Dword(0x200), calls);
    EXPECT_EQ(OutputArea[63], 0x3C);
    std::memset(InputArea, 0x11, 8);
    ASSERT_EQ(Call(8), TRUE);
    EXPECT_EQ(Dword(0x200), calls + 1);
    EXPECT_EQ(OutputArea[7], 0x11);
    EXPECT_EQ(OutputArea[8], 0x3C);
}

}  // namespace
