// ADD, OR, ADC, SBB, AND, SUB, XOR, CMP in all their forms, the immediate
// group, TEST, INC and DEC of registers. The register forms and CMP of a
// register with memory have a handler for each operation; the other
// memory forms pick the operation as they run. A memory form takes the fast
// path of its operand, or runs again on the full one (Slow).
#include "cpu/alu.h"

namespace cpu {

namespace {

template <int OP> struct AluEG {  // op E, G with E a register
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        T r = Alu<OP, T>(c, GetReg<T>(c, i->rm), GetReg<T>(c, i->reg));
        if (OP != CMP) SetReg<T>(c, i->rm, r);
        Next(c, i);
    }
};
struct AluMemG {  // op [m], G
    template <typename T> [[gnu::noinline, gnu::cold]] static void Slow(Cpu& c, const Insn* i) {
        c.cur_ = i;
        int op = (i->op >> 3) & 7;
        uint32_t ea = Ea(c, i);
        T a = op == CMP ? Read<T>(c, i->segment, ea) : ReadModify<T>(c, i->segment, ea);
        T r = AluAny<T>(c, op, a, GetReg<T>(c, i->reg));
        if (op != CMP) Write<T>(c, i->segment, ea, r);
        Next(c, i);
    }
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        int op = (i->op >> 3) & 7;
        uint32_t ea = Ea(c, i);
        T a;
        if (op == CMP ? !TryGetE<T, true>(c, i, ea, &a) : !TryModifyE<T, true>(c, i, ea, &a)) return Slow<T>(c, i);
        T r = AluAny<T>(c, op, a, GetReg<T>(c, i->reg));
        if (op != CMP) PutE<T, true>(c, i, ea, r);
        Next(c, i);
    }
};
template <int OP> struct AluGE {  // op G, E
    template <typename T, bool M> [[gnu::noinline, gnu::cold]] static void Slow(Cpu& c, const Insn* i) {
        c.cur_ = i;
        T r = Alu<OP, T>(c, GetReg<T>(c, i->reg), GetE<T, M>(c, i, EaOf<M>(c, i)));
        if (OP != CMP) SetReg<T>(c, i->reg, r);
        Next(c, i);
    }
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        T b;
        if (!TryGetE<T, M>(c, i, EaOf<M>(c, i), &b)) return Slow<T, M>(c, i);
        T r = Alu<OP, T>(c, GetReg<T>(c, i->reg), b);
        if (OP != CMP) SetReg<T>(c, i->reg, r);
        Next(c, i);
    }
};
struct AluGMem {  // op G, [m]
    template <typename T> [[gnu::noinline, gnu::cold]] static void Slow(Cpu& c, const Insn* i) {
        c.cur_ = i;
        int op = (i->op >> 3) & 7;
        T r = AluAny<T>(c, op, GetReg<T>(c, i->reg), Read<T>(c, i->segment, Ea(c, i)));
        SetReg<T>(c, i->reg, r);
        Next(c, i);
    }
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        T b;
        if (!TryGetE<T, true>(c, i, Ea(c, i), &b)) return Slow<T>(c, i);
        SetReg<T>(c, i->reg, AluAny<T>(c, (i->op >> 3) & 7, GetReg<T>(c, i->reg), b));
        Next(c, i);
    }
};
template <int OP> struct AluAI {  // op AL/eAX, imm
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        T r = Alu<OP, T>(c, GetReg<T>(c, EAX), T(i->imm));
        if (OP != CMP) SetReg<T>(c, EAX, r);
        Next(c, i);
    }
};
// Group 1: op E, imm (the immediate sign-extended by the decoder for 83).
template <int OP> struct AluRegI {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        T r = Alu<OP, T>(c, GetReg<T>(c, i->rm), T(i->imm));
        if (OP != CMP) SetReg<T>(c, i->rm, r);
        Next(c, i);
    }
};
struct AluMemI {
    template <typename T> [[gnu::noinline, gnu::cold]] static void Slow(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t ea = Ea(c, i);
        T a = i->reg == CMP ? Read<T>(c, i->segment, ea) : ReadModify<T>(c, i->segment, ea);
        T r = AluAny<T>(c, i->reg, a, T(i->imm));
        if (i->reg != CMP) Write<T>(c, i->segment, ea, r);
        Next(c, i);
    }
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        uint32_t ea = Ea(c, i);
        T a;
        if (i->reg == CMP ? !TryGetE<T, true>(c, i, ea, &a) : !TryModifyE<T, true>(c, i, ea, &a)) return Slow<T>(c, i);
        T r = AluAny<T>(c, i->reg, a, T(i->imm));
        if (i->reg != CMP) PutE<T, true>(c, i, ea, r);
        Next(c, i);
    }
};

// ADD r, r and ADC r, r (either form): the flags of a doubling.
template <bool CARRY> struct Doubling {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        SetReg<T>(c, i->rm, DoubleFlags<T>(c, GetReg<T>(c, i->rm), CARRY ? GetCF(c) : 0));
        Next(c, i);
    }
};
template <int OP> Exec PickDoubling(const Insn& i, bool* ends) {
    *ends = false;
    typedef Doubling<OP == ADC> D;
    if (!i.mem && i.rm == i.reg) return i.o32 ? D::template Run<uint32_t> : D::template Run<uint16_t>;
    if (i.op & 2) {  // G, E
        if (i.mem) return i.o32 ? AluGMem::Run<uint32_t> : AluGMem::Run<uint16_t>;
        return i.o32 ? AluGE<OP>::template Run<uint32_t, false> : AluGE<OP>::template Run<uint16_t, false>;
    }
    if (i.mem) return i.o32 ? AluMemG::Run<uint32_t> : AluMemG::Run<uint16_t>;
    return i.o32 ? AluEG<OP>::template Run<uint32_t> : AluEG<OP>::template Run<uint16_t>;
}

// Byte and word/dword forms from a register handler R and a memory one M.
template <class R, class M> Form ByteForm() {
    return Form{{{R::template Run<uint8_t>, M::template Run<uint8_t>}, {R::template Run<uint8_t>, M::template Run<uint8_t>}},
                false, nullptr};
}
template <class R, class M> Form SizedForm() {
    return Form{
        {{R::template Run<uint16_t>, M::template Run<uint16_t>}, {R::template Run<uint32_t>, M::template Run<uint32_t>}},
        false, nullptr};
}

// The six forms of one operation: Eb,Gb  Ev,Gv  Gb,Eb  Gv,Ev  AL,Ib  eAX,Iz;
// and its place in group 1.
template <int OP> void InstallOp() {
    SetForm(OP * 8 + 0, ByteForm<AluEG<OP>, AluMemG>());
    SetForm(OP * 8 + 1, SizedForm<AluEG<OP>, AluMemG>());
    if (OP == CMP) {
        SetForm(OP * 8 + 2, Byte<AluGE<OP>>());
        SetForm(OP * 8 + 3, Sized<AluGE<OP>>());
    } else {
        Form b = Byte<AluGE<OP>>(), v = Sized<AluGE<OP>>();
        b.h[0][1] = b.h[1][1] = AluGMem::Run<uint8_t>;
        v.h[0][1] = AluGMem::Run<uint16_t>;
        v.h[1][1] = AluGMem::Run<uint32_t>;
        SetForm(OP * 8 + 2, b);
        SetForm(OP * 8 + 3, v);
    }
    SetForm(OP * 8 + 4, One(AluAI<OP>::template Run<uint8_t>));
    SetForm(OP * 8 + 5, SizedOnly<AluAI<OP>>());
    for (int op : {0x80, 0x82}) SetGroupForm(uint16_t(op), OP, ByteForm<AluRegI<OP>, AluMemI>());
    for (int op : {0x81, 0x83}) SetGroupForm(uint16_t(op), OP, SizedForm<AluRegI<OP>, AluMemI>());
}

struct TestEG {
    template <typename T, bool M> [[gnu::noinline, gnu::cold]] static void Slow(Cpu& c, const Insn* i) {
        c.cur_ = i;
        LogicFlags<T>(c, T(GetE<T, M>(c, i, EaOf<M>(c, i)) & GetReg<T>(c, i->reg)));
        Next(c, i);
    }
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        T a;
        if (!TryGetE<T, M>(c, i, EaOf<M>(c, i), &a)) return Slow<T, M>(c, i);
        LogicFlags<T>(c, T(a & GetReg<T>(c, i->reg)));
        Next(c, i);
    }
};
struct TestAI {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        LogicFlags<T>(c, T(GetReg<T>(c, EAX) & i->imm));
        Next(c, i);
    }
};

template <bool DEC> struct IncDecReg {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        int r = i->op & 7;
        SetReg<T>(c, r, IncDec<T>(c, GetReg<T>(c, r), DEC));
        Next(c, i);
    }
};

// A 32-bit operation of registers (or a register and an immediate) whose
// flags the next instruction overwrites: x op= y (or the immediate); ADC
// and SBB still read CF.
template <int OP> struct Flagless {
    static uint32_t Of(const Cpu& c, uint32_t a, uint32_t b) {
        switch (OP) {
        case ADD: return a + b;
        case OR: return a | b;
        case ADC: return a + b + GetCF(c);
        case SBB: return a - b - GetCF(c);
        case AND: return a & b;
        case SUB: return a - b;
        default: return a ^ b;  // XOR
        }
    }
    static void RR(Cpu& c, const Insn* i) {
        c.reg[i->base] = Of(c, c.reg[i->base], c.reg[i->index]);
        Next(c, i);
    }
    static void RI(Cpu& c, const Insn* i) {
        c.reg[i->base] = Of(c, c.reg[i->base], i->imm);
        Next(c, i);
    }
};
template <int OP> Exec FlaglessForm(bool immediate) { return immediate ? Flagless<OP>::RI : Flagless<OP>::RR; }

// The operation, destination and source of a 32-bit register instruction
// of the ALU (INC and DEC as ADD and SUB of 1), or false.
bool RegisterAlu(const Insn& i, int* op, int* x, int* y, bool* immediate) {
    if (i.mem || !i.o32 || i.fault != FaultKind::None) return false;
    *immediate = false;
    if (i.op < 0x40 && (i.op & 7) <= 5 && (i.op & 1)) {
        *op = i.op >> 3;
        switch (i.op & 7) {
        case 1: *x = i.rm, *y = i.reg; return true;
        case 3: *x = i.reg, *y = i.rm; return true;
        default: *x = EAX, *immediate = true; return true;  // eAX, imm
        }
    }
    if (i.op == 0x81 || i.op == 0x83) {
        *op = i.reg, *x = i.rm, *immediate = true;
        return true;
    }
    if (i.op >= 0x40 && i.op <= 0x4F) {
        *op = i.op >= 0x48 ? SUB : ADD, *x = i.op & 7, *immediate = true;
        return true;
    }
    return false;
}

// Whether i sets all six arithmetic flags without reading any, and
// without a memory operand (so it cannot fault): ADD, OR, AND, SUB, XOR,
// CMP and TEST of registers and immediates, of any size.
bool SetsAllFlags(const Insn& i) {
    if (i.mem || i.fault != FaultKind::None) return false;
    int op = -1;
    if (i.op < 0x40 && (i.op & 7) <= 5) op = i.op >> 3;
    else if (i.op >= 0x80 && i.op <= 0x83) op = i.reg;
    else if (i.op == 0x84 || i.op == 0x85 || i.op == 0xA8 || i.op == 0xA9) return true;
    else if ((i.op == 0xF6 || i.op == 0xF7) && i.reg == 0) return true;
    return op >= 0 && op != ADC && op != SBB;
}

}  // namespace

bool DropFlags(Insn& i, const Insn& next) {
    int op, x, y = 0;
    bool immediate;
    if (!SetsAllFlags(next) || !RegisterAlu(i, &op, &x, &y, &immediate) || op == CMP) return false;
    if (i.op >= 0x40 && i.op <= 0x4F) i.imm = 1;
    Exec e;
    switch (op) {
    case ADD: e = FlaglessForm<ADD>(immediate); break;
    case OR: e = FlaglessForm<OR>(immediate); break;
    case ADC: e = FlaglessForm<ADC>(immediate); break;
    case SBB: e = FlaglessForm<SBB>(immediate); break;
    case AND: e = FlaglessForm<AND>(immediate); break;
    case SUB: e = FlaglessForm<SUB>(immediate); break;
    default: e = FlaglessForm<XOR>(immediate); break;
    }
    i.base = uint8_t(x);
    i.index = uint8_t(y);
    i.exec = e;
    return true;
}

void InstallAlu() {
    InstallOp<ADD>();
    InstallOp<OR>();
    InstallOp<ADC>();
    InstallOp<SBB>();
    InstallOp<AND>();
    InstallOp<SUB>();
    InstallOp<XOR>();
    InstallOp<CMP>();
    for (int k : {1, 3}) {
        SetForm(uint16_t(ADD * 8 + k), Picked(PickDoubling<ADD>));
        SetForm(uint16_t(ADC * 8 + k), Picked(PickDoubling<ADC>));
    }
    SetForm(0x84, Byte<TestEG>());
    SetForm(0x85, Sized<TestEG>());
    SetForm(0xA8, One(TestAI::Run<uint8_t>));
    SetForm(0xA9, SizedOnly<TestAI>());
    for (int k = 0; k < 8; k++) {
        SetForm(uint16_t(0x40 + k), SizedOnly<IncDecReg<false>>());
        SetForm(uint16_t(0x48 + k), SizedOnly<IncDecReg<true>>());
    }
}

}  // namespace cpu
