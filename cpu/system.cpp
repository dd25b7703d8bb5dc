// What user code may not do: privileged, I/O and interrupt instructions
// stop the run with #GP, coprocessor instructions with #NM, anything else
// undefined with #UD. Also the flag instructions, BOUND, INTO, ARPL, the
// descriptor queries LAR, LSL, VERR, VERW and the stores of the system
// registers that CPL 3 may make: SLDT, STR, SGDT, SIDT, SMSW.
#include "cpu/exec.h"

namespace cpu {

namespace {

void Invalid(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Raise(c, FaultKind::UD);
}
// At CPL 3 with IOPL 0 these raise #GP(0).
void Privileged(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Raise(c, FaultKind::GP);
}
void Coprocessor(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Raise(c, FaultKind::NM);
}
// INT n, INT3 and INTO are checked against the gate's DPL; the host's
// interrupt table has no gate CPL 3 may use (its DPL is below CPL):
// #GP(n * 8 + 2), at the instruction.
[[noreturn]] void RaiseThroughGate(Cpu& c, int vector) { Raise(c, FaultKind::GP, 0, uint16_t(vector * 8 + 2)); }
void Interrupt(Cpu& c, const Insn* i) {
    c.cur_ = i;
    RaiseThroughGate(c, i->op == 0xCC ? 3 : int(i->imm & 0xFF));
}

template <int OP> void CarryFlag(Cpu& c, const Insn* i) {  // CLC, STC, CMC
    SetCF(c, OP == 0 ? false : OP == 1 ? true : !GetCF(c));
    Next(c, i);
}
template <bool SET> void DirectionFlag(Cpu& c, const Insn* i) {  // CLD, STD
    if (SET) c.eflags |= DF;
    else c.eflags &= ~DF;
    Next(c, i);
}

// INTO: interrupt 4 when OF is set (through its gate, as INT 4), else
// nothing.
void Into(Cpu& c, const Insn* i) {
    c.cur_ = i;
    if (GetOF(c)) RaiseThroughGate(c, 4);
    Next(c, i);
}

struct Bound {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        typedef typename Bits<T>::S S;
        if (!M) Raise(c, FaultKind::UD);
        uint32_t ea = Ea(c, i);
        S v = S(GetReg<T>(c, i->reg));
        S lo = S(Read<T>(c, i->segment, ea));
        S hi = S(Read<T>(c, i->segment, EaPlus(i, ea, sizeof(T))));
        if (v < lo || v > hi) Raise(c, FaultKind::BR);
        Next(c, i);
    }
};

// ARPL: a memory destination must be writable through its segment even
// when its RPL stays; the page is written only when it changes.
struct Arpl {
    template <bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t ea = EaOf<M>(c, i);
        uint16_t d = GetE<uint16_t, M>(c, i, ea);
        if (M) {
            const Segment& g = c.seg[i->segment];
            if (!Fits(ea, g.lo, g.writeSpan, 2)) SegmentFault(c, i->segment, ea);
        }
        uint16_t s = uint16_t(c.reg[i->reg]);
        if ((d & 3) < (s & 3)) {
            SetE<uint16_t, M>(c, i, ea, uint16_t((d & ~3) | (s & 3)));
            SetFlag(c, ZF, true);
        } else {
            SetFlag(c, ZF, false);
        }
        Next(c, i);
    }
};

// LAR, LSL, VERR, VERW: what a selector would allow, in ZF, without a fault.
// The descriptor must be visible at CPL 3 (conforming code always is).
const Descriptor* Visible(Cpu& c, uint16_t selector) {
    const Descriptor* d = PeekDescriptor(c, selector);
    if (!d) return nullptr;
    uint8_t a = d->Access();
    bool conformingCode = (a & 0x18) == 0x18 && (a & 0x04);
    int dpl = (a >> 5) & 3, rpl = selector & 3;
    if (!conformingCode && (dpl < 3 || dpl < rpl)) return nullptr;
    return d;
}

// System types LAR (and, marked, LSL) accept: TSS, LDT, gates.
bool SystemTypeOk(uint8_t type, bool forLimit) {
    switch (type) {
    case 1: case 2: case 3: case 9: case 11: return true;
    case 4: case 5: case 12: return !forLimit;
    default: return false;
    }
}

struct LarLsl {  // 0F 02 LAR, 0F 03 LSL
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        bool LIMIT = i->op == 0x103;
        const Descriptor* d = Visible(c, GetE<uint16_t, M>(c, i, EaOf<M>(c, i)));
        if (d && !(d->Access() & 0x10) && !SystemTypeOk(d->Access() & 0x0F, LIMIT)) d = nullptr;
        SetFlag(c, ZF, d != nullptr);
        if (d) {
            uint32_t v = LIMIT ? d->Limit() : ((uint32_t(d->bytes[6] & 0xF0) << 16) | (uint32_t(d->Access()) << 8));
            SetReg<T>(c, i->reg, T(v));
        }
        Next(c, i);
    }
};

// SLDT, STR, SMSW: a 16-bit store; to a register, its low word only.
struct StoreWord {  // 0F 00 /0 LDTR, 0F 00 /1 TR, 0F 01 /4 MSW
    template <bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint16_t v = i->op == 0x101 ? c.system.msw : i->reg == 0 ? c.system.ldtr : c.system.tr;
        SetE<uint16_t, M>(c, i, EaOf<M>(c, i), v);
        Next(c, i);
    }
};

// VERR and VERW: whether a selector could be read or written, in ZF.
struct Verify {  // 0F 00 /4 VERR, /5 VERW
    template <bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        bool WRITE = i->reg == 5;
        const Descriptor* d = Visible(c, GetE<uint16_t, M>(c, i, EaOf<M>(c, i)));
        bool ok = false;
        if (d && (d->Access() & 0x10)) {
            uint8_t a = d->Access();
            bool code = a & 0x08;
            ok = WRITE ? (!code && (a & 0x02)) : (!code || (a & 0x02));
        }
        SetFlag(c, ZF, ok);
        Next(c, i);
    }
};

// SGDT, SIDT: the limit, then the base; a 16-bit operand size stores 24
// bits of it and a zero byte. Memory only.
struct StoreTable {  // 0F 01 /0 SGDT, /1 SIDT
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        if (!M) Raise(c, FaultKind::UD);
        bool IDT = i->reg == 1;
        uint32_t ea = Ea(c, i);
        uint32_t base = IDT ? c.system.idtBase : c.system.gdtBase;
        uint16_t limit = IDT ? c.system.idtLimit : c.system.gdtLimit;
        CheckLimit(c, i->segment, ea, 2);
        CheckLimit(c, i->segment, EaPlus(i, ea, 2), 4);
        Write<uint16_t>(c, i->segment, ea, limit);
        Write<uint32_t>(c, i->segment, EaPlus(i, ea, 2), sizeof(T) == 4 ? base : (base & 0x00FFFFFF));
        Next(c, i);
    }
};
// LGDT, LIDT: memory only, then privileged.
struct LoadTable {
    template <bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        Raise(c, M ? FaultKind::GP : FaultKind::UD);
    }
};

}  // namespace

void InstallSystem() {
    for (int k = 0; k < 512; k++) SetForm(uint16_t(k), Ending(One(Invalid)));
    // HLT, CLI, STI, IN, OUT, INS, OUTS. (F1 is blank in the 386's opcode
    // map: #UD.)
    for (int k : {0xF4, 0xFA, 0xFB, 0xE4, 0xE5, 0xE6, 0xE7, 0xEC, 0xED, 0xEE, 0xEF, 0x6C, 0x6D, 0x6E, 0x6F})
        SetForm(uint16_t(k), Ending(One(Privileged)));
    SetForm(0xCC, Ending(One(Interrupt)));
    SetForm(0xCD, Ending(One(Interrupt)));
    // CLTS, MOV to and from CR, DR and TR. (INVD and WBINVD, 0F 08 and 0F
    // 09, are the 486's: #UD.)
    for (int k : {0x106, 0x120, 0x121, 0x122, 0x123, 0x124, 0x126}) SetForm(uint16_t(k), Ending(One(Privileged)));
    SetForm(0xCE, One(Into));
    // 0F 00: SLDT, STR, LLDT, LTR, VERR, VERW; /6 and /7 are undefined.
    SetGroupForm(0x100, 0, ModrmOnly<StoreWord>());
    SetGroupForm(0x100, 1, ModrmOnly<StoreWord>());
    SetGroupForm(0x100, 2, Ending(One(Privileged)));
    SetGroupForm(0x100, 3, Ending(One(Privileged)));
    SetGroupForm(0x100, 4, ModrmOnly<Verify>());
    SetGroupForm(0x100, 5, ModrmOnly<Verify>());
    SetGroupForm(0x100, 6, Ending(One(Invalid)));
    SetGroupForm(0x100, 7, Ending(One(Invalid)));
    // 0F 01: SGDT, SIDT, LGDT, LIDT (memory only), SMSW, LMSW; /5 and /7 are
    // undefined.
    SetGroupForm(0x101, 0, Sized<StoreTable>());
    SetGroupForm(0x101, 1, Sized<StoreTable>());
    SetGroupForm(0x101, 2, Ending(ModrmOnly<LoadTable>()));
    SetGroupForm(0x101, 3, Ending(ModrmOnly<LoadTable>()));
    SetGroupForm(0x101, 4, ModrmOnly<StoreWord>());
    SetGroupForm(0x101, 5, Ending(One(Invalid)));
    SetGroupForm(0x101, 6, Ending(One(Privileged)));
    SetGroupForm(0x101, 7, Ending(One(Invalid)));
    SetForm(0x102, Sized<LarLsl>());
    SetForm(0x103, Sized<LarLsl>());
    for (int k = 0xD8; k <= 0xDF; k++) SetForm(uint16_t(k), Ending(One(Coprocessor)));
    SetForm(0xF8, One(CarryFlag<0>));
    SetForm(0xF9, One(CarryFlag<1>));
    SetForm(0xF5, One(CarryFlag<2>));
    SetForm(0xFC, One(DirectionFlag<false>));
    SetForm(0xFD, One(DirectionFlag<true>));
    SetForm(0x62, Sized<Bound>());
    SetForm(0x63, ModrmOnly<Arpl>());
}

}  // namespace cpu
