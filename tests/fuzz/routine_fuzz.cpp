// Arbitrary bytes run as the routine under the updater's contract: up to
// 1,040 bytes of code in the RoutineArea, the rest the chunk in the
// InputArea. Every call ends by the far return, a fault or the budget, the
// host's registers come back, and nothing outside the window and the host's
// stack changes: the host's code and the descriptor table stay as they
// were, and AddressSanitizer stops any host access beside the window.
#include <cstring>
#include <vector>

#include "expand/window.h"
#include "platform/win16.h"
#include "platform/x86/state.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

const uint64_t kBudget = 20000;
struct Snapshot {
    std::vector<uint8_t> hostCode, ldt;
    uint32_t reg[8];
    uint16_t seg[6];
    uint32_t eip;
};

Snapshot Take() {
    x86::State& s = x86::TheState();
    Snapshot n;
    n.hostCode.assign(s.hostCode, s.hostCode + sizeof s.hostCode);
    const uint8_t* ldt = reinterpret_cast<const uint8_t*>(s.ldt);
    n.ldt.assign(ldt, ldt + sizeof s.ldt);
    std::memcpy(n.reg, s.cpu.reg, sizeof n.reg);
    for (int k = 0; k < 6; k++) n.seg[k] = s.cpu.seg[k].selector;
    n.eip = s.cpu.eip;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    x86::SetCallBudget(kBudget);

    size_t code = size < ROUTINE_AREA_SIZE ? size : ROUTINE_AREA_SIZE;
    size_t chunk = size - code < AREA_SIZE ? size - code : AREA_SIZE;
    std::memset(ExpansionWindow, 0, EXPANSION_WINDOW_SIZE);
    std::memcpy(RoutineArea, data, code);
    std::memcpy(InputArea, data + code, chunk);

    fuzz_support::Check(PrepareExpansionWindow() != 0, "prepare the window");
    Snapshot before = Take();
    CallExpansionRoutine(codeSelector, dataSelector, win::WORD(INPUT_AREA_OFFSET), win::WORD(OUTPUT_AREA_OFFSET),
                         win::DWORD(chunk));
    Snapshot after = Take();
    ReleaseExpansionWindow();

    fuzz_support::Check(x86::LastCall().steps <= kBudget, "ran past the budget");
    fuzz_support::Check(after.hostCode == before.hostCode, "the host's code changed");
    fuzz_support::Check(after.ldt == before.ldt, "the descriptor table changed");
    fuzz_support::Check(std::memcmp(after.reg, before.reg, sizeof after.reg) == 0 &&
                            std::memcmp(after.seg, before.seg, sizeof after.seg) == 0 && after.eip == before.eip,
                        "the host's registers did not come back");
    return 0;
}
