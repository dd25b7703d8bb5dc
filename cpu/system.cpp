// What user code may not do: privileged, I/O and interrupt instructions
// stop the run with #GP, coprocessor instructions with #NM, anything else
// undefined with #UD. Also the flag instructions, BOUND, INTO, ARPL, the
// descriptor queries LAR, LSL, VERR, VERW and the stores of the system
// registers that CPL 3 may make: SLDT, STR, SGDT, SIDT, SMSW.
#include "cpu/exec.h"

namespace cpu {

namespace {

void Invalid(Cpu& c, Insn&) { Raise(c, FaultKind::UD); }
// At CPL 3 with IOPL 0 these raise #GP(0); the host's interrupt table has
// no gate CPL 3 may use, so INT n and INT3 raise #GP too.
void Privileged(Cpu& c, Insn&) { Raise(c, FaultKind::GP); }
void Coprocessor(Cpu& c, Insn&) { Raise(c, FaultKind::NM); }
// INT n and INT3: the gate's DPL is below CPL, #GP(n * 8 + 2).
void Interrupt(Cpu& c, Insn& i) { Raise(c, FaultKind::GP, 0, uint16_t((i.op == 0xCC ? 3 : i.imm & 0xFF) * 8 + 2)); }

void Clc(Cpu& c, Insn&) { c.eflags &= ~CF; }
void Stc(Cpu& c, Insn&) { c.eflags |= CF; }
void Cmc(Cpu& c, Insn&) { c.eflags ^= CF; }
void Cld(Cpu& c, Insn&) { c.eflags &= ~DF; }
void Std(Cpu& c, Insn&) { c.eflags |= DF; }

// INTO: the overflow trap when OF is set, else nothing.
void Into(Cpu& c, Insn&) {
    if (c.eflags & OF) Raise(c, FaultKind::OF);
}

void Bound(Cpu& c, Insn& i) {
    if (!i.mem) Raise(c, FaultKind::UD);
    if (i.o32) {
        int32_t v = int32_t(c.reg[i.reg]);
        int32_t lo = int32_t(Read<uint32_t>(c, i.segment, i.ea));
        int32_t hi = int32_t(Read<uint32_t>(c, i.segment, EaPlus(i, 4)));
        if (v < lo || v > hi) Raise(c, FaultKind::BR);
    } else {
        int16_t v = int16_t(c.reg[i.reg]);
        int16_t lo = int16_t(Read<uint16_t>(c, i.segment, i.ea));
        int16_t hi = int16_t(Read<uint16_t>(c, i.segment, EaPlus(i, 2)));
        if (v < lo || v > hi) Raise(c, FaultKind::BR);
    }
}

void Arpl(Cpu& c, Insn& i) {
    uint16_t d = GetE<uint16_t>(c, i);
    uint16_t s = uint16_t(c.reg[i.reg]);
    if ((d & 3) < (s & 3)) {
        SetE<uint16_t>(c, i, uint16_t((d & ~3) | (s & 3)));
        c.eflags |= ZF;
    } else {
        c.eflags &= ~ZF;
    }
}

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

void LarLsl(Cpu& c, Insn& i) {
    bool limit = i.op == 0x103;
    const Descriptor* d = Visible(c, GetE<uint16_t>(c, i));
    if (d && !(d->Access() & 0x10) && !SystemTypeOk(d->Access() & 0x0F, limit)) d = nullptr;
    SetFlag(c, ZF, d != nullptr);
    if (!d) return;
    uint32_t v = limit ? d->Limit() : ((uint32_t(d->bytes[6] & 0xF0) << 16) | (uint32_t(d->Access()) << 8));
    if (i.o32) c.reg[i.reg] = v;
    else SetReg<uint16_t>(c, i.reg, uint16_t(v));
}

// SLDT, STR, SMSW: a 16-bit store; to a register, its low word only.
void StoreWord(Cpu& c, const Insn& i, uint16_t v) {
    if (i.mem) Write<uint16_t>(c, i.segment, i.ea, v);
    else SetReg<uint16_t>(c, i.rm, v);
}

// VERR and VERW: whether a selector could be read or written, in ZF.
void Verify(Cpu& c, Insn& i) {
    const Descriptor* d = Visible(c, GetE<uint16_t>(c, i));
    bool ok = false;
    if (d && (d->Access() & 0x10)) {
        uint8_t a = d->Access();
        bool code = a & 0x08;
        ok = i.reg == 4 ? (!code || (a & 0x02)) : (!code && (a & 0x02));
    }
    SetFlag(c, ZF, ok);
}

// 0F 00: SLDT, STR, LLDT, LTR, VERR, VERW; /6 and /7 are undefined.
void Group6(Cpu& c, Insn& i) {
    switch (i.reg) {
    case 0: StoreWord(c, i, c.system.ldtr); return;
    case 1: StoreWord(c, i, c.system.tr); return;
    case 2:
    case 3: Raise(c, FaultKind::GP);
    case 4:
    case 5: Verify(c, i); return;
    default: Raise(c, FaultKind::UD);
    }
}

// SGDT, SIDT: the limit, then the base; a 16-bit operand size stores 24
// bits of it and a zero byte.
void StoreTable(Cpu& c, const Insn& i, uint32_t base, uint16_t limit) {
    CheckLimit(c, i.segment, i.ea, 2);
    CheckLimit(c, i.segment, EaPlus(i, 2), 4);
    Write<uint16_t>(c, i.segment, i.ea, limit);
    Write<uint32_t>(c, i.segment, EaPlus(i, 2), i.o32 ? base : (base & 0x00FFFFFF));
}

// 0F 01: SGDT, SIDT, LGDT, LIDT (memory only), SMSW, LMSW; /5 and /7 are
// undefined.
void Group7(Cpu& c, Insn& i) {
    if (i.reg < 4 && !i.mem) Raise(c, FaultKind::UD);
    switch (i.reg) {
    case 0: StoreTable(c, i, c.system.gdtBase, c.system.gdtLimit); return;
    case 1: StoreTable(c, i, c.system.idtBase, c.system.idtLimit); return;
    case 4: StoreWord(c, i, c.system.msw); return;
    case 2:
    case 3:
    case 6: Raise(c, FaultKind::GP);
    default: Raise(c, FaultKind::UD);
    }
}

}  // namespace

void InstallSystem(Handler* t) {
    for (int k = 0; k < 512; k++) t[k] = Invalid;
    // HLT, CLI, STI, IN, OUT, INS, OUTS. (F1 is blank in the 386's opcode
    // map: #UD.)
    for (int k : {0xF4, 0xFA, 0xFB, 0xE4, 0xE5, 0xE6, 0xE7, 0xEC, 0xED, 0xEE, 0xEF, 0x6C, 0x6D, 0x6E, 0x6F})
        t[k] = Privileged;
    t[0xCC] = t[0xCD] = Interrupt;
    // CLTS, INVD, WBINVD, MOV to and from CR, DR and TR.
    for (int k : {0x106, 0x108, 0x109, 0x120, 0x121, 0x122, 0x123, 0x124, 0x126}) t[k] = Privileged;
    t[0xCE] = Into;
    t[0x100] = Group6;
    t[0x101] = Group7;
    t[0x102] = t[0x103] = LarLsl;
    for (int k = 0xD8; k <= 0xDF; k++) t[k] = Coprocessor;
    t[0xF8] = Clc;
    t[0xF9] = Stc;
    t[0xF5] = Cmc;
    t[0xFC] = Cld;
    t[0xFD] = Std;
    t[0x62] = Bound;
    t[0x63] = Arpl;
}

}  // namespace cpu
