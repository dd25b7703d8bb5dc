// ADD, OR, ADC, SBB, AND, SUB, XOR, CMP in all their forms, the immediate
// group, TEST, INC and DEC of registers.
#include "cpu/alu.h"

namespace cpu {

namespace {

template <int OP> struct AluEG {  // op E, G
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        uint32_t ea = EaOf<M>(c, i);
        T a = OP == CMP ? GetE<T, M>(c, i, ea) : GetModifyE<T, M>(c, i, ea);
        T r = Alu<OP, T>(c, a, GetReg<T>(c, i->reg));
        if (OP != CMP) SetE<T, M>(c, i, ea, r);
        Next(c, i);
    }
};
template <int OP> struct AluGE : TwoWays<AluGE<OP>> {  // op G, E
    template <class A, typename T, bool M> static void Body(Cpu& c, const Insn* i) {
        T b;
        if (!LoadE<A, T, M>(c, i, EaOf<M>(c, i), &b)) return AluGE::template Slow<T, M>(c, i);
        T r = Alu<OP, T>(c, GetReg<T>(c, i->reg), b);
        if (OP != CMP) SetReg<T>(c, i->reg, r);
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
template <int OP> struct AluEI {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        uint32_t ea = EaOf<M>(c, i);
        T a = OP == CMP ? GetE<T, M>(c, i, ea) : GetModifyE<T, M>(c, i, ea);
        T r = Alu<OP, T>(c, a, T(i->imm));
        if (OP != CMP) SetE<T, M>(c, i, ea, r);
        Next(c, i);
    }
};

// The six forms of one operation: Eb,Gb  Ev,Gv  Gb,Eb  Gv,Ev  AL,Ib  eAX,Iz;
// and its place in group 1.
template <int OP> void InstallOp() {
    SetForm(OP * 8 + 0, Byte<AluEG<OP>>());
    SetForm(OP * 8 + 1, Sized<AluEG<OP>>());
    SetForm(OP * 8 + 2, Byte<AluGE<OP>>());
    SetForm(OP * 8 + 3, Sized<AluGE<OP>>());
    SetForm(OP * 8 + 4, One(AluAI<OP>::template Run<uint8_t>));
    SetForm(OP * 8 + 5, SizedOnly<AluAI<OP>>());
    for (int op : {0x80, 0x82}) SetGroupForm(uint16_t(op), OP, Byte<AluEI<OP>>());
    for (int op : {0x81, 0x83}) SetGroupForm(uint16_t(op), OP, Sized<AluEI<OP>>());
}

struct TestEG {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        LogicFlags<T>(c, T(GetE<T, M>(c, i, EaOf<M>(c, i)) & GetReg<T>(c, i->reg)));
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

}  // namespace

void InstallAlu() {
    InstallOp<ADD>();
    InstallOp<OR>();
    InstallOp<ADC>();
    InstallOp<SBB>();
    InstallOp<AND>();
    InstallOp<SUB>();
    InstallOp<XOR>();
    InstallOp<CMP>();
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
