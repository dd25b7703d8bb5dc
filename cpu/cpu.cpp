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
            landed_ = false;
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

Stop Cpu::Run(uint64_t budget) {
    budget_ = budget;
    landed_ = false;
    fault_ = Fault();
    Insn i;
    while (budget_ > 0) {
        budget_--;
        uint32_t start = eip;
        std::memcpy(savedReg_, reg, sizeof reg);
        savedFlags_ = eflags;
        bool stepping = (eflags & TF) != 0;
        noTrap_ = false;
        try {
            Decode(*this, i);
            handlers[i.op](*this, i);
        } catch (const FaultSignal&) {
            fault_.cs = seg[CS].selector;
            if (IsTrap(fault_.kind)) {  // INTO: done, reported after itself
                steps_++;
                fault_.eip = eip;
                return Stop::Faulted;
            }
            // Nothing of the faulting instruction stays (a REP keeps the
            // iterations it has completed).
            std::memcpy(reg, savedReg_, sizeof reg);
            eflags = savedFlags_;
            fault_.eip = start;
            eip = start;
            return Stop::Faulted;
        }
        steps_++;
        if (stepping && !noTrap_) {
            fault_.kind = FaultKind::DB;
            fault_.cs = seg[CS].selector;
            fault_.eip = eip;
            fault_.address = 0;
            fault_.code = 0;
            return Stop::Faulted;
        }
        if (landed_) {
            landed_ = false;
            return Stop::Returned;
        }
    }
    return Stop::Budget;
}

}  // namespace cpu
