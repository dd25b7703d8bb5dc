// CallFar32: the far transfer from the host's 16-bit code into a 32-bit
// code descriptor and back, run on the interpreter.
#include <cstring>

#include "platform/win16.h"
#include "platform/x86/state.h"

namespace win {

// 1. BP, DS, ES and the eight general registers go on the host's stack.
// 2. DS and ES get the data selector; ESI, EDI and ECX the values given.
// 3. The 32-bit far return frame: the host's CS as 32 bits, then the
//    offset of the return point on top.
// 4. The routine's selector and offset 0, taken by the 16-bit RETF at the
//    host's entry.
// 5. The run ends when the routine's far return lands on the return point,
//    or at a fault, or when the budget is spent.
// 6. Every register and segment of the host is restored from the copy kept
//    here, not from the stack the routine could write; flags are not, but
//    for TF: a single-step trap ends the run, and the host takes it there.
BOOL CallFar32(UINT codeSelector, UINT dataSelector, DWORD esi, DWORD edi, DWORD ecx) {
    x86::State& s = x86::TheState();
    cpu::Cpu& c = s.cpu;
    x86::CallRecord& rec = s.last;
    rec = x86::CallRecord();

    uint32_t savedReg[8];
    std::memcpy(savedReg, c.reg, sizeof savedReg);
    cpu::Segment savedSeg[6];
    for (int k = 0; k < 6; k++) savedSeg[k] = c.seg[k];
    uint32_t savedEip = c.eip;

    bool entered = c.Push16(uint16_t(c.reg[cpu::EBP])) && c.Push16(c.seg[cpu::DS].selector) &&
                   c.Push16(c.seg[cpu::ES].selector);
    uint32_t pushadEsp = c.reg[cpu::ESP];  // PUSHAD stores ESP as it was before it
    for (int r = cpu::EAX; entered && r <= cpu::EDI; r++) entered = c.Push32(r == cpu::ESP ? pushadEsp : c.reg[r]);
    entered = entered && c.LoadSegment(cpu::DS, uint16_t(dataSelector)) && c.LoadSegment(cpu::ES, uint16_t(dataSelector));
    if (entered) {
        c.reg[cpu::ESI] = esi;
        c.reg[cpu::EDI] = edi;
        c.reg[cpu::ECX] = ecx;
        entered = c.Push32(x86::HOST_CODE_SELECTOR) && c.Push32(x86::HOST_RETURN_POINT) &&
                  c.Push16(uint16_t(codeSelector)) && c.Push16(0);
    }
    if (entered) {
        c.eip = x86::HOST_ENTRY;
        entered = c.Run(1) == cpu::Stop::Budget;  // the RETF into the routine
        rec.fault = c.LastFault();
    }
    if (entered) {
        std::memcpy(rec.entry, c.reg, sizeof rec.entry);
        rec.entryDs = c.seg[cpu::DS].selector;
        rec.entryEs = c.seg[cpu::ES].selector;
        uint64_t before = c.Steps();
        rec.stop = c.Run(s.budget ? s.budget : x86::CALL_BUDGET);
        rec.steps = c.Steps() - before;
        rec.fault = c.LastFault();
    } else {
        rec.stop = cpu::Stop::Faulted;
        if (rec.fault.kind == cpu::FaultKind::None) rec.fault = c.LastFault();
    }
    std::memcpy(rec.exit, c.reg, sizeof rec.exit);

    std::memcpy(c.reg, savedReg, sizeof savedReg);
    for (int k = 0; k < 6; k++) c.seg[k] = savedSeg[k];
    c.eip = savedEip;
    c.eflags &= ~cpu::TF;
    return rec.stop == cpu::Stop::Returned ? TRUE : FALSE;
}

}  // namespace win
