// PUSH and POP of registers, immediates, memory and segment registers,
// PUSHA/POPA, PUSHF/POPF, ENTER and LEAVE. The stack's width is the SS
// descriptor's B bit; the operand size is the instruction's.
#include "cpu/exec.h"

namespace cpu {

namespace {

void PushReg(Cpu& c, Insn& i) { PushV(c, i, c.reg[i.op & 7]); }
void PopReg(Cpu& c, Insn& i) {
    uint32_t v = PopV(c, i);
    if (i.o32) c.reg[i.op & 7] = v;
    else SetReg<uint16_t>(c, i.op & 7, uint16_t(v));
}
void PushIz(Cpu& c, Insn& i) { PushV(c, i, i.imm); }
void PushIb(Cpu& c, Insn& i) { PushV(c, i, uint32_t(int32_t(int8_t(i.imm)))); }

void PopEv(Cpu& c, Insn& i) {
    if (i.reg != 0) Raise(c, FaultKind::UD);
    uint32_t v = PopV(c, i);
    if (i.mem && i.espBase) i.ea += i.o32 ? 4 : 2;  // the address is taken after the pop
    if (i.o32) SetE<uint32_t>(c, i, v);
    else SetE<uint16_t>(c, i, uint16_t(v));
}

int SegOf(uint16_t op) {
    switch (op) {
    case 0x06: case 0x07: return ES;
    case 0x0E: return CS;
    case 0x16: case 0x17: return SS;
    case 0x1E: case 0x1F: return DS;
    case 0x1A0: case 0x1A1: return FS;
    default: return GS;
    }
}
void PushSeg(Cpu& c, Insn& i) { PushV(c, i, c.seg[SegOf(i.op)].selector); }
// The stack pointer moves by the size of the stack the selector came from,
// before a new SS takes its place (a fault puts it back).
void PopSeg(Cpu& c, Insn& i) {
    uint32_t sp = StackPointer(c);
    uint16_t sel = i.o32 ? uint16_t(Read<uint32_t>(c, SS, sp)) : Read<uint16_t>(c, SS, sp);
    SetStackPointer(c, sp + (i.o32 ? 4 : 2));
    int s = SegOf(i.op);
    LoadDataSegment(c, s, sel);
    if (s == SS) c.noTrap_ = true;
}

void Pusha(Cpu& c, Insn& i) {
    uint32_t sp = c.reg[ESP];
    for (int r = EAX; r <= EDI; r++) PushV(c, i, r == ESP ? sp : c.reg[r]);
}
// All eight read before any is written, so a fault on the way changes none.
void Popa(Cpu& c, Insn& i) {
    uint32_t size = i.o32 ? 4 : 2;
    uint32_t v[8];
    for (int r = EDI; r >= EAX; r--)
        v[r] = i.o32 ? PeekStack<uint32_t>(c, (EDI - r) * size) : PeekStack<uint16_t>(c, (EDI - r) * size);
    for (int r = EAX; r <= EDI; r++) {
        if (r == ESP) continue;
        if (i.o32) c.reg[r] = v[r];
        else SetReg<uint16_t>(c, r, uint16_t(v[r]));
    }
    SetStackPointer(c, StackPointer(c) + 8 * size);
}

void Pushf(Cpu& c, Insn& i) { PushV(c, i, c.eflags & 0x00FCFFFFu); }
void Popf(Cpu& c, Insn& i) {
    uint32_t v = PopV(c, i);
    c.eflags = (c.eflags & ~USER_FLAGS) | (v & USER_FLAGS) | 2;
    c.attention_ |= Cpu::POPPED_FLAGS;
}

void Enter(Cpu& c, Insn& i) {
    uint32_t size = i.imm & 0xFFFF;
    int level = i.imm2 & 31;
    bool big = c.seg[SS].big;
    PushV(c, i, c.reg[EBP]);
    uint32_t frame = StackPointer(c);
    uint32_t bp = big ? c.reg[EBP] : (c.reg[EBP] & 0xFFFF);
    uint32_t step = i.o32 ? 4 : 2;
    if (level > 0) {
        for (int k = 1; k < level; k++) {
            bp = StackWrap(c, bp - step);
            PushV(c, i, i.o32 ? Read<uint32_t>(c, SS, bp) : Read<uint16_t>(c, SS, bp));
        }
        PushV(c, i, frame);
    }
    // Reserve the locals: the new top of stack must be writable.
    uint32_t top = StackWrap(c, StackPointer(c) - size);
    if (size) CheckLimit(c, SS, top, 1);
    if (i.o32) c.reg[EBP] = frame;
    else SetReg<uint16_t>(c, EBP, uint16_t(frame));
    SetStackPointer(c, top);
}

void Leave(Cpu& c, Insn& i) {
    uint32_t bp = c.seg[SS].big ? c.reg[EBP] : (c.reg[EBP] & 0xFFFF);
    uint32_t v = i.o32 ? Read<uint32_t>(c, SS, bp) : Read<uint16_t>(c, SS, bp);
    SetStackPointer(c, bp + (i.o32 ? 4 : 2));
    if (i.o32) c.reg[EBP] = v;
    else SetReg<uint16_t>(c, EBP, uint16_t(v));
}

}  // namespace

void InstallStack(Handler* t) {
    for (int k = 0; k < 8; k++) {
        t[0x50 + k] = PushReg;
        t[0x58 + k] = PopReg;
    }
    t[0x68] = PushIz;
    t[0x6A] = PushIb;
    t[0x8F] = PopEv;
    for (int k : {0x06, 0x0E, 0x16, 0x1E, 0x1A0, 0x1A8}) t[k] = PushSeg;
    for (int k : {0x07, 0x17, 0x1F, 0x1A1, 0x1A9}) t[k] = PopSeg;
    t[0x60] = Pusha;
    t[0x61] = Popa;
    t[0x9C] = Pushf;
    t[0x9D] = Popf;
    t[0xC8] = Enter;
    t[0xC9] = Leave;
}

}  // namespace cpu
