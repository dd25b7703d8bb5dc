// ADD, OR, ADC, SBB, AND, SUB, XOR, CMP in all their forms, the immediate
// group, TEST, INC and DEC of registers.
#include "cpu/alu.h"

namespace cpu {

namespace {

template <typename T> void AluEG(Cpu& c, Insn& i) {  // op E, G
    int op = (i.op >> 3) & 7;
    T r = Alu<T>(c, op, GetE<T>(c, i), GetReg<T>(c, i.reg));
    if (op != CMP) SetE<T>(c, i, r);
}
template <typename T> void AluGE(Cpu& c, Insn& i) {  // op G, E
    int op = (i.op >> 3) & 7;
    T r = Alu<T>(c, op, GetReg<T>(c, i.reg), GetE<T>(c, i));
    if (op != CMP) SetReg<T>(c, i.reg, r);
}
template <typename T> void AluAI(Cpu& c, Insn& i) {  // op AL/eAX, imm
    int op = (i.op >> 3) & 7;
    T r = Alu<T>(c, op, GetReg<T>(c, EAX), T(i.imm));
    if (op != CMP) SetReg<T>(c, EAX, r);
}
template <typename T> void AluEI(Cpu& c, Insn& i, T imm) {  // group 1
    T r = Alu<T>(c, i.reg, GetE<T>(c, i), imm);
    if (i.reg != CMP) SetE<T>(c, i, r);
}

void Form0(Cpu& c, Insn& i) { AluEG<uint8_t>(c, i); }
void Form1(Cpu& c, Insn& i) { i.o32 ? AluEG<uint32_t>(c, i) : AluEG<uint16_t>(c, i); }
void Form2(Cpu& c, Insn& i) { AluGE<uint8_t>(c, i); }
void Form3(Cpu& c, Insn& i) { i.o32 ? AluGE<uint32_t>(c, i) : AluGE<uint16_t>(c, i); }
void Form4(Cpu& c, Insn& i) { AluAI<uint8_t>(c, i); }
void Form5(Cpu& c, Insn& i) { i.o32 ? AluAI<uint32_t>(c, i) : AluAI<uint16_t>(c, i); }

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
    const Handler forms[6] = {Form0, Form1, Form2, Form3, Form4, Form5};
    for (int op = 0; op < 8; op++)
        for (int f = 0; f < 6; f++) t[op * 8 + f] = forms[f];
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
