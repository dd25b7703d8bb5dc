// The machine state, the run loop and the host's entry points; the table
// of forms the decoder picks handlers from.
#include "cpu/blocks.h"

namespace cpu {

namespace {

const int GROUPS = 24;

// Filled by the instruction files when the first instruction is decoded.
struct Forms {
    Form byOpcode[512];
    uint8_t group[512];  // 0, or 1 + the group whose reg field picks the form
    Form byReg[GROUPS][8];
    int groups;
} forms;

const Forms& Installed() {
    static bool done = [] {
        InstallSystem();  // first: every opcode starts as #UD
        InstallAlu();
        InstallMoves();
        InstallExchange();
        InstallStack();
        InstallControl();
        InstallStrings();
        InstallShifts();
        InstallBits();
        InstallDivMul();
        InstallBcd();
        return true;
    }();
    (void)done;
    return forms;
}

}  // namespace

void SetForm(uint16_t op, const Form& f) { forms.byOpcode[op] = f; }

void SetGroupForm(uint16_t op, int reg, const Form& f) {
    if (!forms.group[op]) {
        if (forms.groups == GROUPS) __builtin_trap();
        forms.group[op] = uint8_t(++forms.groups);
        for (Form& g : forms.byReg[forms.groups - 1]) g = forms.byOpcode[op];
    }
    forms.byReg[forms.group[op] - 1][reg] = f;
}

Exec PickHandler(const Insn& i, bool* ends) {
    const Forms& t = Installed();
    const Form& f = t.group[i.op] ? t.byReg[t.group[i.op] - 1][i.reg] : t.byOpcode[i.op];
    if (f.pick) return f.pick(i, ends);
    *ends = f.ends;
    return f.h[i.o32][i.mem];
}

const char* FaultName(FaultKind kind) {
    switch (kind) {
    case FaultKind::None: return "none";
    case FaultKind::DE: return "#DE";
    case FaultKind::DB: return "#DB";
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
    std::longjmp(*c.catcher_, CAUGHT_FAULT);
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
    std::jmp_buf here;
    std::jmp_buf* outer = catcher_;
    catcher_ = &here;
    if (setjmp(here)) {
        catcher_ = outer;
        fault_.cs = seg[CS].selector;
        fault_.eip = eip;
        return false;
    }
    if (s == CS) {
        FarTransfer(*this, selector, eip, false);
        attention_ = 0;
    } else {
        LoadDataSegment(*this, s, selector);
    }
    catcher_ = outer;
    return true;
}

bool Cpu::Push16(uint16_t value) {
    WatchCode();
    std::jmp_buf here;
    std::jmp_buf* outer = catcher_;
    catcher_ = &here;
    if (setjmp(here)) {
        catcher_ = outer;
        return false;
    }
    Push<uint16_t>(*this, value);
    catcher_ = outer;
    return true;
}

bool Cpu::Push32(uint32_t value) {
    WatchCode();
    std::jmp_buf here;
    std::jmp_buf* outer = catcher_;
    catcher_ = &here;
    if (setjmp(here)) {
        catcher_ = outer;
        return false;
    }
    Push<uint32_t>(*this, value);
    catcher_ = outer;
    return true;
}

// One block after another while TF is clear, each entered whole when the
// budget holds it; a block goes on to the next by itself (Goto) for a
// while before it comes back here. With TF set at an instruction's start,
// that instruction alone, and the single-step trap after it (unless it
// was MOV or POP SS, or it faulted). Only POPF and IRET can set TF, and
// they end their block. A fault names the instruction that was running,
// at its start; neither it nor the rest of its block is counted.
Stop Cpu::Run(uint64_t budget) {
    const uint64_t CHAIN = 256;  // steps a chain of blocks may take before it comes back
    BeginRun(*this);
    CodeCache& cc = *code_;
    budget_ = budget;
    repeats_ = 0;
    attention_ = 0;
    fault_ = Fault();
    SetArithFlags(*this, eflags);
    Stop stop = Stop::Budget;
    std::jmp_buf here;
    std::jmp_buf* outer = catcher_;
    catcher_ = &here;
    if (!setjmp(here)) {
        while (budget_ > 0) {
            if (eflags & TF) {
                if (TrapStep(&stop)) break;
                continue;
            }
            const Block* b = cc.table[CodeCache::Slot(slotSalt_, eip)];
            uint32_t count;
            const Insn* first;
            if (b->key == (keyBase_ | eip) && b->count <= budget_) {
                first = b->insns;
                count = b->count;
            } else {
                first = FindBlock(*this, budget_, &count);
            }
            budget_ -= count;
            floor_ = budget_ > CHAIN ? budget_ - CHAIN : 0;
            cur_ = first;
            first->exec(*this, first);
            if (attention_) {
                uint8_t a = attention_;
                attention_ = 0;
                if (a & STALE) {
                    budget_ += cur_->left;
                    Settle(*this, cur_);
                }
                if (a & LANDED) {
                    stop = Stop::Returned;
                    break;
                }
            }
        }
    } else {
        const Insn* i = cur_;
        attention_ = 0;
        fault_.cs = seg[CS].selector;
        budget_ += i->left;
        Settle(*this, i);
        eip = i->start;
        fault_.eip = eip;
        stop = Stop::Faulted;
    }
    catcher_ = outer;
    steps_ += budget - budget_ - repeats_;
    eflags = Flags(*this);
    return stop;
}

// One instruction with TF set: no budget beyond the instruction itself (a
// REP stops after an iteration, to be resumed after the trap). True when
// the run ends.
bool Cpu::TrapStep(Stop* stop) {
    uint64_t left = budget_ - 1;
    uint32_t count;
    const Insn* first = FindBlock(*this, 1, &count);
    budget_ = 0;
    floor_ = 0;
    noTrap_ = false;
    cur_ = first;
    std::jmp_buf here;
    std::jmp_buf* outer = catcher_;
    catcher_ = &here;
    if (setjmp(here)) {
        catcher_ = outer;
        budget_ = left;  // the run's catcher gives back the instruction's step
        std::longjmp(*outer, CAUGHT_FAULT);
    }
    first->exec(*this, first);
    catcher_ = outer;
    budget_ = left;
    uint8_t a = attention_;
    attention_ = 0;
    if (a & STALE) budget_ += cur_->left;
    if (!noTrap_) {
        fault_.kind = FaultKind::DB;
        fault_.cs = seg[CS].selector;
        fault_.eip = eip;
        *stop = Stop::Faulted;
        return true;
    }
    if (a & LANDED) {
        *stop = Stop::Returned;
        return true;
    }
    return false;
}

}  // namespace cpu
