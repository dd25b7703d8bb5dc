// Random code in the routine's place: whatever it does, the call comes back,
// nothing outside the window and the host's stack changes, and the host's
// state is as before.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/win16.h"
#include "platform/x86/machine.h"

namespace {

using namespace win;

const UINT WINDOW_SIZE = 0x3610;
const UINT GUARD = 0x1000;

// The window with guard bytes on both sides, which nothing may touch.
uint8_t arena[GUARD + WINDOW_SIZE + GUARD];
uint8_t* const window = arena + GUARD;

TEST(Sandbox, RandomRoutinesStayInsideAndAlwaysComeBack) {
    x86::ResetMachine();
    std::memset(arena, 0xA5, sizeof arena);
    DWORD base = GetSelectorBase(GetDataSegment()) + PlaceInDataSegment(window, WINDOW_SIZE);
    UINT code = AllocSelector(GetDataSegment());
    UINT data = AllocSelector(GetDataSegment());
    PrestoChangoSelector(data, code);
    SetSelectorBase(code, base + 0x3200);
    SetSelectorLimit(code, 0x40F);
    SelectorAccessRights(code, 1, SelectorAccessRights(code, 0, 0) | 0x4000);
    SetSelectorBase(data, base);
    SetSelectorLimit(data, 0x360F);
    SelectorAccessRights(data, 1, SelectorAccessRights(data, 0, 0) | 0x4000);
    x86::SetCallBudget(20000);

    cpu::Cpu& c = x86::Machine();
    uint32_t host[8];
    std::memcpy(host, c.reg, sizeof host);
    std::mt19937 rng(12345);
    int returned = 0, faulted = 0, spent = 0;
    for (int n = 0; n < 20000; n++) {
        // Mostly random bytes; sometimes a run of common opcodes so that
        // the code gets further than its first few instructions.
        for (UINT k = 0; k < 0x410; k++) {
            uint8_t b = uint8_t(rng());
            if (n % 3 == 0 && (b & 3)) b = uint8_t(0x50 + (b >> 2) % 0x40);
            window[0x3200 + k] = b;
        }
        CallFar32(code, data, rng() & 0x3FFF, rng() & 0x3FFF, rng());
        switch (x86::LastCall().stop) {
        case cpu::Stop::Returned: returned++; break;
        case cpu::Stop::Faulted: faulted++; break;
        case cpu::Stop::Budget: spent++; break;
        }
        ASSERT_EQ(0, std::memcmp(c.reg, host, sizeof host)) << n;
        ASSERT_EQ(c.seg[cpu::CS].selector, x86::HOST_CODE_SELECTOR);
        ASSERT_EQ(c.seg[cpu::DS].selector, x86::DATA_SEGMENT_SELECTOR);
    }
    for (UINT k = 0; k < GUARD; k++) {
        ASSERT_EQ(arena[k], 0xA5) << "below the window, " << k;
        ASSERT_EQ(arena[GUARD + WINDOW_SIZE + k], 0xA5) << "above the window, " << k;
    }
    std::printf("sandbox: %d returned, %d faulted, %d ran out of steps\n", returned, faulted, spent);
    EXPECT_GT(faulted, 0);
    x86::ResetMachine();
}

}  // namespace
