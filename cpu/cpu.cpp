// The machine state, the run loop and the host's entry points.
#include "cpu/exec.h"

namespace cpu {

Handler handlers[512];

namespace {

struct InstallAll {
    InstallAll() {
        InstallSystem(handlers);  // first: every opcode starts as #UD
        InstallAlu(handlers);
        InstallMoves(handlers);
        InstallStack(handlers);
        InstallControl(handlers);
        InstallStrings(handlers);
        InstallShifts(handlers);
        InstallBits(handlers);
        InstallDivMul(handlers);
        InstallBcd(handlers);
    }
} installAll;

}  // namespace

const char* FaultName(FaultKind kind) {
    switch (kind) {
    case FaultKind::None: return "none";
    case FaultKind::DE: return "#DE";
    case FaultKind::DB: return "#DB";
    case FaultKind::OF: return "#OF";
    case FaultKind::BR: return "#BR";
    case FaultKind::UD: return "#UD";
    case FaultKind::NM: return "#NM";
    case FaultKind::TS: return "#TS";
    case FaultKind::NP: return "#NP";
    case FaultKind::SS: return "#SS";
    case FaultKind::GP: return "#GP";
    case FaultKind::PF: return "#PF";
    }
    return "?";
}

int FaultVector(FaultKind kind) {
    switch (kind) {
    case FaultKind::None: return -1;
    case FaultKind::DE: return 0;
    case FaultKind::DB: return 1;
    case FaultKind::OF: return 4;
    case FaultKind::BR: return 5;
    case FaultKind::UD: return 6;
    case FaultKind::NM: return 7;
    case FaultKind::TS: return 10;
    case FaultKind::NP: return 11;
    case FaultKind::SS: return 12;
    case FaultKind::GP: return 13;
    case FaultKind::PF: return 14;
    }
    return -1;
}

void Raise(Cpu& c, FaultKind kind, uint32_t address, uint16_t code) {
    c.fault_.kind = kind;
    c.fault_.address = address;
    c.fault_.code = code;
    throw FaultSignal();
}

Cpu::Cpu() {}

void Cpu::SetLdt(Descriptor* table, uint16_t count) {
    ldt_ = table;
    ldtCount_ = count;
}

void Cpu::SetReturnPoint(uint16_t cs, uint32_t offset) {
    returnCs_ = cs;
    returnEip_ = offset;
    returnSet_ = true;
}

bool Cpu::LoadSegment(SegReg s, uint16_t selector) {
    try {
        if (s == CS) {
            FarTransfer(*this, selector, eip, false);
            attention_ = 0;
        } else {
            LoadDataSegment(*this, s, selector);
        }
        return true;
    } catch (const FaultSignal&) {
        fault_.cs = seg[CS].selector;
        fault_.eip = eip;
        return false;
    }
}

bool Cpu::Push16(uint16_t value) {
    try {
        Push<uint16_t>(*this, value);
        return true;
    } catch (const FaultSignal&) {
        return false;
    }
}

bool Cpu::Push32(uint32_t value) {
    try {
        Push<uint32_t>(*this, value);
        return true;
    } catch (const FaultSignal&) {
        return false;
    }
}

namespace {
enum StepResult { NEXT, STOP, LOOK };  // LOOK: flags were popped
}

// One instruction; STOP when the run ends there (a fault, INTO's trap, a far
// return that lands on the return point).
inline int Cpu::Step(Insn& i, Stop* stop) {
    uint32_t start = eip;
    uint32_t esp = reg[ESP];
    try {
        Decode(*this, i);
        handlers[i.op](*this, i);
    } catch (const FaultSignal&) {
        fault_.cs = seg[CS].selector;
        if (IsTrap(fault_.kind)) {  // INTO: done, reported after itself
            steps_++;
            fault_.eip = eip;
        } else {
            fault_.eip = start;
            eip = start;
            reg[ESP] = esp;
        }
        *stop = Stop::Faulted;
        return STOP;
    }
    steps_++;
    if (attention_) {
        bool landed = attention_ & LANDED;
        attention_ = 0;
        if (landed) {
            *stop = Stop::Returned;
            return STOP;
        }
        return LOOK;
    }
    return NEXT;
}

// Runs instructions while TF is clear; with TF set at an instruction's
// start, the single-step trap follows it (unless it was MOV or POP SS, it
// faulted, or it was INTO's trap). Only POPF and IRET can set TF, and they
// call for a look.
Stop Cpu::Run(uint64_t budget) {
    budget_ = budget;
    attention_ = 0;
    fault_ = Fault();
    Insn i;
    Stop stop;
    while (budget_ > 0) {
        if (eflags & TF) {
            // No budget beyond the instruction itself: a REP stops after an
            // iteration, to be resumed after the trap.
            uint64_t left = budget_ - 1;
            budget_ = 0;
            noTrap_ = false;
            int r = Step(i, &stop);
            budget_ = left;
            if (r == STOP && stop != Stop::Returned) return stop;
            if (!noTrap_) {
                fault_.kind = FaultKind::DB;
                fault_.cs = seg[CS].selector;
                fault_.eip = eip;
                return Stop::Faulted;
            }
            if (r == STOP) return stop;
            continue;
        }
        while (budget_ > 0) {
            budget_--;
            int r = Step(i, &stop);
            if (r == NEXT) continue;
            if (r == STOP) return stop;
            break;  // flags popped: TF may be set
        }
    }
    return Stop::Budget;
}

}  // namespace cpu
