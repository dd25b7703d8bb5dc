// Jumps, calls and returns, near and far; IRET; Jcc, SETcc, LOOP and JCXZ;
// the INC/DEC/CALL/JMP/PUSH groups FE and FF.
#include "cpu/alu.h"

namespace cpu {

bool Condition(const Cpu& c, int cc) {
    uint32_t f = c.eflags;
    bool r;
    switch (cc >> 1) {
    case 0: r = f & OF; break;
    case 1: r = f & CF; break;
    case 2: r = f & ZF; break;
    case 3: r = f & (CF | ZF); break;
    case 4: r = f & SF; break;
    case 5: r = f & PF; break;
    case 6: r = !(f & SF) != !(f & OF); break;
    default: r = (f & ZF) || (!(f & SF) != !(f & OF)); break;
    }
    return (cc & 1) ? !r : r;
}

namespace {

void NearJump(Cpu& c, const Insn& i, uint32_t target) {
    if (!i.o32) target &= 0xFFFF;
    if (target > c.seg[CS].limit) Raise(c, FaultKind::GP, target, 0);
    c.eip = target;
}

void JccShort(Cpu& c, Insn& i) {
    if (Condition(c, i.op & 15)) NearJump(c, i, i.next + uint32_t(int32_t(int8_t(i.imm))));
}
void JccNear(Cpu& c, Insn& i) {
    uint32_t rel = i.o32 ? i.imm : uint32_t(int32_t(int16_t(i.imm)));
    if (Condition(c, i.op & 15)) NearJump(c, i, i.next + rel);
}
void Setcc(Cpu& c, Insn& i) { SetE<uint8_t>(c, i, Condition(c, i.op & 15) ? 1 : 0); }

void JmpShort(Cpu& c, Insn& i) { NearJump(c, i, i.next + uint32_t(int32_t(int8_t(i.imm)))); }
void JmpNear(Cpu& c, Insn& i) { NearJump(c, i, i.next + i.imm); }

void CallTo(Cpu& c, Insn& i, uint32_t target) {
    if (!i.o32) target &= 0xFFFF;
    if (target > c.seg[CS].limit) Raise(c, FaultKind::GP, target, 0);
    PushV(c, i, i.next);
    c.eip = target;
}
void CallNear(Cpu& c, Insn& i) { CallTo(c, i, i.next + i.imm); }

void RetNear(Cpu& c, Insn& i) {
    uint32_t target = PopV(c, i);
    NearJump(c, i, target);
    if (i.op == 0xC2) SetStackPointer(c, StackPointer(c) + (i.imm & 0xFFFF));
}

void FarCall(Cpu& c, Insn& i, uint16_t selector, uint32_t offset) {
    if (!i.o32) offset &= 0xFFFF;
    CheckFarTarget(c, selector, offset, false);
    PushV(c, i, c.seg[CS].selector);
    PushV(c, i, i.next);
    FarTransfer(c, selector, offset, false);
}
void FarJump(Cpu& c, Insn& i, uint16_t selector, uint32_t offset) {
    if (!i.o32) offset &= 0xFFFF;
    FarTransfer(c, selector, offset, false);
}

void CallFarPtr(Cpu& c, Insn& i) { FarCall(c, i, uint16_t(i.imm2), i.imm); }
void JmpFarPtr(Cpu& c, Insn& i) { FarJump(c, i, uint16_t(i.imm2), i.imm); }

void RetFar(Cpu& c, Insn& i) {
    uint32_t size = i.o32 ? 4 : 2;
    uint32_t offset = i.o32 ? PeekStack<uint32_t>(c, 0) : PeekStack<uint16_t>(c, 0);
    uint16_t selector = PeekStack<uint16_t>(c, size);
    FarTransfer(c, selector, offset, true);
    uint32_t release = 2 * size + (i.op == 0xCA ? (i.imm & 0xFFFF) : 0);
    SetStackPointer(c, StackPointer(c) + release);
}

// IRET at CPL 3: with NT, a return to the task that nested this one, which
// the host's task has not (its back link is null: #TS(0)); otherwise a far
// return to the same level that also pops the flags as POPF does (IOPL and
// IF stay; RF has nothing to do without debug registers; VM is CPL 0's).
void Iret(Cpu& c, Insn& i) {
    if (c.eflags & NT) Raise(c, FaultKind::TS, 0, 0);
    uint32_t size = i.o32 ? 4 : 2;
    uint32_t offset = i.o32 ? PeekStack<uint32_t>(c, 0) : PeekStack<uint16_t>(c, 0);
    uint16_t selector = PeekStack<uint16_t>(c, size);
    uint32_t flags = i.o32 ? PeekStack<uint32_t>(c, 2 * size) : PeekStack<uint16_t>(c, 2 * size);
    FarTransfer(c, selector, offset, true);
    c.eflags = (c.eflags & ~USER_FLAGS) | (flags & USER_FLAGS) | 2;
    c.attention_ |= Cpu::POPPED_FLAGS;
    SetStackPointer(c, StackPointer(c) + 3 * size);
}

// The count is written after the jump, which may fault.
void Loop(Cpu& c, Insn& i) {
    uint32_t count = i.a32 ? c.reg[ECX] - 1 : ((c.reg[ECX] - 1) & 0xFFFF);
    bool go = count != 0;
    if (i.op == 0xE0) go = go && !(c.eflags & ZF);
    if (i.op == 0xE1) go = go && (c.eflags & ZF);
    if (go) NearJump(c, i, i.next + uint32_t(int32_t(int8_t(i.imm))));
    if (i.a32) c.reg[ECX] = count;
    else SetReg<uint16_t>(c, ECX, uint16_t(count));
}
void Jcxz(Cpu& c, Insn& i) {
    uint32_t count = i.a32 ? c.reg[ECX] : (c.reg[ECX] & 0xFFFF);
    if (count == 0) NearJump(c, i, i.next + uint32_t(int32_t(int8_t(i.imm))));
}

void Group4(Cpu& c, Insn& i) {
    if (i.reg > 1) Raise(c, FaultKind::UD);
    SetE<uint8_t>(c, i, IncDec<uint8_t>(c, GetModify<uint8_t>(c, i), i.reg == 1));
}

void Group5(Cpu& c, Insn& i) {
    switch (i.reg) {
    case 0:
    case 1:
        if (i.o32) SetE<uint32_t>(c, i, IncDec<uint32_t>(c, GetModify<uint32_t>(c, i), i.reg == 1));
        else SetE<uint16_t>(c, i, IncDec<uint16_t>(c, GetModify<uint16_t>(c, i), i.reg == 1));
        return;
    case 2: CallTo(c, i, i.o32 ? GetE<uint32_t>(c, i) : GetE<uint16_t>(c, i)); return;
    case 4: NearJump(c, i, i.o32 ? GetE<uint32_t>(c, i) : GetE<uint16_t>(c, i)); return;
    case 3:
    case 5: {
        if (!i.mem) Raise(c, FaultKind::UD);
        uint32_t offset = i.o32 ? Read<uint32_t>(c, i.segment, i.ea) : Read<uint16_t>(c, i.segment, i.ea);
        uint16_t selector = Read<uint16_t>(c, i.segment, EaPlus(i, i.o32 ? 4 : 2));
        if (i.reg == 3) FarCall(c, i, selector, offset);
        else FarJump(c, i, selector, offset);
        return;
    }
    case 6: PushV(c, i, i.o32 ? GetE<uint32_t>(c, i) : GetE<uint16_t>(c, i)); return;
    default: Raise(c, FaultKind::UD);
    }
}

}  // namespace

void InstallControl(Handler* t) {
    for (int k = 0; k < 16; k++) {
        t[0x70 + k] = JccShort;
        t[0x180 + k] = JccNear;
        t[0x190 + k] = Setcc;
    }
    t[0xEB] = JmpShort;
    t[0xE9] = JmpNear;
    t[0xE8] = CallNear;
    t[0xC2] = t[0xC3] = RetNear;
    t[0xCA] = t[0xCB] = RetFar;
    t[0xCF] = Iret;
    t[0x9A] = CallFarPtr;
    t[0xEA] = JmpFarPtr;
    t[0xE0] = t[0xE1] = t[0xE2] = Loop;
    t[0xE3] = Jcxz;
    t[0xFE] = Group4;
    t[0xFF] = Group5;
}

}  // namespace cpu
