// CallFar32: the state the routine is entered with, the frame, what the host
// gets back, and the routines that fault or never return.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win16.h"
#include "platform/x86/machine.h"
#include "tests/x86/routines.h"

namespace {

using namespace win;

const UINT WINDOW_SIZE = 0x3610;
const UINT CODE_AT = 0x3200;

uint8_t window[WINDOW_SIZE];

uint32_t Dword(UINT at) {
    uint32_t v;
    std::memcpy(&v, window + at, 4);
    return v;
}

// Two descriptors over a window in the data segment, stated outright: 32-bit
// code (rights 0x40FB) over its last 1,040 bytes, big data (0x40F3) over
// all of it.
class FarCall : public ::testing::Test {
protected:
    UINT code = 0, data = 0;

    void SetUp() override {
        x86::ResetMachine();
        std::memset(window, 0, sizeof window);
        DWORD base = GetSelectorBase(GetDataSegment()) + PlaceInDataSegment(window, WINDOW_SIZE);
        code = AllocSelector(0);
        SetSelectorBase(code, base + CODE_AT);
        SetSelectorLimit(code, 0x40F);
        SelectorAccessRights(code, 1, 0x40FB);
        data = AllocSelector(0);
        SetSelectorBase(data, base);
        SetSelectorLimit(data, 0x360F);
        SelectorAccessRights(data, 1, 0x40F3);
        ASSERT_EQ(SelectorAccessRights(code, 0, 0), 0x40FBu);
        ASSERT_EQ(SelectorAccessRights(data, 0, 0), 0x40F3u);
    }
    void TearDown() override { x86::ResetMachine(); }

    BOOL Call(const std::vector<uint8_t>& routine, DWORD count = 16) {
        std::memcpy(window + CODE_AT, routine.data(), routine.size());
        return CallFar32(code, data, 0x2200, 0x1200, count);
    }
};

TEST_F(FarCall, EntryStateIsTheContract) {
    for (int k = 0; k < 16; k++) window[0x2200 + k] = uint8_t(0xA0 + k);
    cpu::Cpu& c = x86::Machine();
    c.reg[cpu::EAX] = 0xAAAA0001;
    c.reg[cpu::EBX] = 0xBBBB0002;
    c.reg[cpu::EBP] = 0xCCCC0003;
    ASSERT_EQ(Call(routines::COPY, 16), TRUE);
    EXPECT_EQ(Dword(0x100), 16u);
    EXPECT_EQ(Dword(0x104), 0x2200u);
    EXPECT_EQ(Dword(0x108), 0x1200u);
    EXPECT_EQ(Dword(0x10C), data | (data << 16));  // DS then ES
    EXPECT_EQ(0, std::memcmp(window + 0x1200, window + 0x2200, 16));
    EXPECT_EQ(window[0x1210], 0);
    EXPECT_EQ(Dword(0x200), 1u);
    // No other register is set: the routine finds the host's.
    const x86::CallRecord& r = x86::LastCall();
    EXPECT_EQ(r.entry[cpu::EAX], 0xAAAA0001u);
    EXPECT_EQ(r.entry[cpu::EBX], 0xBBBB0002u);
    EXPECT_EQ(r.entry[cpu::EBP], 0xCCCC0003u);
    EXPECT_EQ(r.entryDs, data);
    EXPECT_EQ(r.entryEs, data);
    EXPECT_EQ(r.stop, cpu::Stop::Returned);
}

TEST_F(FarCall, FrameIsThirtyTwoBitOnTheSixteenBitStack) {
    ASSERT_EQ(Call(routines::FRAME), TRUE);
    EXPECT_EQ(Dword(0x110), uint32_t(x86::HOST_RETURN_POINT));
    EXPECT_EQ(Dword(0x114), uint32_t(x86::HOST_CODE_SELECTOR));  // upper half 0
}

TEST_F(FarCall, HostStateComesBackWhateverTheRoutineLeft) {
    cpu::Cpu& c = x86::Machine();
    const uint32_t host[8] = {0x01010101, 0x02020202, 0x03030303, 0x04040404,
                              c.reg[cpu::ESP], 0x06060606, 0x07070707, 0x08080808};
    std::memcpy(c.reg, host, sizeof host);
    uint16_t ds = c.seg[cpu::DS].selector, es = c.seg[cpu::ES].selector;
    for (const std::vector<uint8_t>* routine : {&routines::COPY, &routines::CLOBBER, &routines::PAST_WINDOW}) {
        Call(*routine);
        for (int r = 0; r < 8; r++) EXPECT_EQ(c.reg[r], host[r]) << "register " << r;
        EXPECT_EQ(c.seg[cpu::DS].selector, ds);
        EXPECT_EQ(c.seg[cpu::ES].selector, es);
        EXPECT_EQ(c.seg[cpu::FS].selector, 0);
        EXPECT_EQ(c.seg[cpu::GS].selector, 0);
        EXPECT_EQ(c.seg[cpu::CS].selector, x86::HOST_CODE_SELECTOR);
        EXPECT_EQ(c.seg[cpu::SS].selector, x86::HOST_STACK_SELECTOR);
    }
}

TEST_F(FarCall, TheRoutineReachesOnlyTheWindowAndItsStack) {
    struct Case {
        const char* name;
        const std::vector<uint8_t>* routine;
        BOOL result;
        cpu::FaultKind kind;
    } cases[] = {
        {"last dword of the window", &routines::LAST_DWORD, TRUE, cpu::FaultKind::None},
        {"first byte past the window", &routines::PAST_WINDOW, FALSE, cpu::FaultKind::GP},
        {"the rest of DGROUP", &routines::OTHER_SEGMENT, FALSE, cpu::FaultKind::PF},
        {"a write into its code", &routines::WRITES_CODE, FALSE, cpu::FaultKind::GP},
        {"the end of its code", &routines::READS_CODE_END, TRUE, cpu::FaultKind::None},
        {"a jump into the host", &routines::INTO_HOST, FALSE, cpu::FaultKind::GP},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(Call(*t.routine), t.result) << t.name;
        EXPECT_EQ(x86::LastCall().fault.kind, t.kind) << t.name;
    }
}

TEST_F(FarCall, SystemRegistersAreTheHosts) {
    ASSERT_EQ(Call(routines::SYSTEM_REGISTERS), TRUE);
    const std::vector<uint8_t> stored(window + 0x100, window + 0x118);
    EXPECT_EQ(stored, (std::vector<uint8_t>{
                          0x28, 0x00,                          // SLDT
                          0x30, 0x00,                          // STR
                          0xFF, 0x00, 0x00, 0x00, 0x01, 0x80,  // SGDT
                          0xFF, 0x07, 0x00, 0x10, 0x01, 0x80,  // SIDT
                          0x05, 0x00,                          // SMSW: PE, EM
                          0xFF, 0x00, 0x00, 0x00, 0x01, 0x00,  // SGDT, 16-bit
                      }));
}

TEST_F(FarCall, SingleStepTrapEndsTheCallAndTheHostGoesOn) {
    EXPECT_EQ(Call(routines::SINGLE_STEP), FALSE);
    EXPECT_EQ(x86::LastCall().fault.kind, cpu::FaultKind::DB);
    EXPECT_EQ(x86::LastCall().fault.eip, 12u);
    EXPECT_EQ(x86::Machine().eflags & cpu::TF, 0u);
    EXPECT_EQ(Call(routines::COPY), TRUE);
}

TEST_F(FarCall, EndlessRoutineSpendsTheBudget) {
    x86::SetCallBudget(100000);
    EXPECT_EQ(Call(routines::ENDLESS), FALSE);
    EXPECT_EQ(x86::LastCall().stop, cpu::Stop::Budget);
    EXPECT_EQ(x86::LastCall().steps, 100000u);
    // The next call runs as usual.
    EXPECT_EQ(Call(routines::COPY), TRUE);
}

TEST_F(FarCall, BadSelectorsFailTheCall) {
    std::memcpy(window + CODE_AT, routines::COPY.data(), routines::COPY.size());
    EXPECT_EQ(CallFar32(data, data, 0x2200, 0x1200, 1), FALSE);  // data is not code
    EXPECT_EQ(CallFar32(code, 0x01F7, 0x2200, 0x1200, 1), FALSE);  // a free entry
    EXPECT_EQ(CallFar32(0, data, 0x2200, 0x1200, 1), FALSE);
    EXPECT_EQ(CallFar32(code, data, 0x2200, 0x1200, 1), TRUE);
}

}  // namespace
