// ADD, OR, ADC, SBB, AND, SUB, XOR, CMP in all their forms, the immediate
// group, TEST, INC and DEC of registers.
#include "cpu/alu.h"

namespace cpu {

namespace {

template <int OP, typename T> void AluEG(Cpu& c, Insn& i) {  // op E, G
    T r = Alu<T>(c, OP, OP == CMP ? GetE<T>(c, i) : GetModify<T>(c, i), GetReg<T>(c, i.reg));
    if (OP != CMP) SetE<T>(c, i, r);
}
template <int OP, typename T> void AluGE(Cpu& c, Insn& i) {  // op G, E
    T r = Alu<T>(c, OP, GetReg<T>(c, i.reg), GetE<T>(c, i));
    if (OP != CMP) SetReg<T>(c, i.reg, r);
}
template <int OP, typename T> void AluAI(Cpu& c, Insn& i) {  // op AL/eAX, imm
    T r = Alu<T>(c, OP, GetReg<T>(c, EAX), T(i.imm));
    if (OP != CMP) SetReg<T>(c, EAX, r);
}
template <typename T> void AluEI(Cpu& c, Insn& i, T imm) {  // group 1
    T r = Alu<T>(c, i.reg, i.reg == CMP ? GetE<T>(c, i) : GetModify<T>(c, i), imm);
    if (i.reg != CMP) SetE<T>(c, i, r);
}

// The six forms of one operation: Eb,Gb  Ev,Gv  Gb,Eb  Gv,Ev  AL,Ib  eAX,Iz.
template <int OP> struct Forms {
    static void F0(Cpu& c, Insn& i) { AluEG<OP, uint8_t>(c, i); }
    static void F1(Cpu& c, Insn& i) { i.o32 ? AluEG<OP, uint32_t>(c, i) : AluEG<OP, uint16_t>(c, i); }
    static void F2(Cpu& c, Insn& i) { AluGE<OP, uint8_t>(c, i); }
    static void F3(Cpu& c, Insn& i) { i.o32 ? AluGE<OP, uint32_t>(c, i) : AluGE<OP, uint16_t>(c, i); }
    static void F4(Cpu& c, Insn& i) { AluAI<OP, uint8_t>(c, i); }
    static void F5(Cpu& c, Insn& i) { i.o32 ? AluAI<OP, uint32_t>(c, i) : AluAI<OP, uint16_t>(c, i); }
    static void Install(Handler* t) {
        const Handler forms[6] = {F0, F1, F2, F3, F4, F5};
        for (int f = 0; f < 6; f++) t[OP * 8 + f] = forms[f];
    }
};

void Group1Eb(Cpu& c, Insn& i) { AluEI<uint8_t>(c, i, uint8_t(i.imm)); }
void Group1Ev(Cpu& c, Insn& i) {
    i.o32 ? AluEI<uint32_t>(c, i, i.imm) : AluEI<uint16_t>(c, i, uint16_t(i.imm));
}
void Group1EvIb(Cpu& c, Insn& i) {
    uint32_t imm = uint32_t(int32_t(int8_t(i.imm)));
    i.o32 ? AluEI<uint32_t>(c, i, imm) : AluEI<uint16_t>(c, i, uint16_t(imm));
}

void TestEb(Cpu& c, Insn& i) { LogicFlags<uint8_t>(c, GetE<uint8_t>(c, i) & GetReg8(c, i.reg)); }
void TestEv(Cpu& c, Insn& i) {
    if (i.o32) LogicFlags<uint32_t>(c, GetE<uint32_t>(c, i) & c.reg[i.reg]);
    else LogicFlags<uint16_t>(c, GetE<uint16_t>(c, i) & uint16_t(c.reg[i.reg]));
}
void TestAlIb(Cpu& c, Insn& i) { LogicFlags<uint8_t>(c, uint8_t(c.reg[EAX] & i.imm)); }
void TestEaxIz(Cpu& c, Insn& i) {
    if (i.o32) LogicFlags<uint32_t>(c, c.reg[EAX] & i.imm);
    else LogicFlags<uint16_t>(c, uint16_t(c.reg[EAX] & i.imm));
}

void IncDecReg(Cpu& c, Insn& i) {
    int r = i.op & 7;
    bool dec = i.op >= 0x48;
    if (i.o32) c.reg[r] = IncDec<uint32_t>(c, c.reg[r], dec);
    else SetReg<uint16_t>(c, r, IncDec<uint16_t>(c, uint16_t(c.reg[r]), dec));
}

}  // namespace

void InstallAlu(Handler* t) {
    Forms<ADD>::Install(t);
    Forms<OR>::Install(t);
    Forms<ADC>::Install(t);
    Forms<SBB>::Install(t);
    Forms<AND>::Install(t);
    Forms<SUB>::Install(t);
    Forms<XOR>::Install(t);
    Forms<CMP>::Install(t);
    t[0x80] = t[0x82] = Group1Eb;
    t[0x81] = Group1Ev;
    t[0x83] = Group1EvIb;
    t[0x84] = TestEb;
    t[0x85] = TestEv;
    t[0xA8] = TestAlIb;
    t[0xA9] = TestEaxIz;
    for (int k = 0x40; k < 0x50; k++) t[k] = IncDecReg;
}

}  // namespace cpu
