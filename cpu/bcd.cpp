// The decimal adjustments: DAA, DAS, AAA, AAS, AAM, AAD.
#include "cpu/exec.h"

namespace cpu {

namespace {

void Daa(Cpu& c, Insn&) {
    uint8_t al = uint8_t(c.reg[EAX]), old = al;
    bool cf = Flag(c, CF), af = Flag(c, AF);
    bool ncf = false, naf = false;
    if ((al & 0x0F) > 9 || af) {
        ncf = cf || al > 0xF9;
        al = uint8_t(al + 6);
        naf = true;
    }
    if (old > 0x99 || cf) {
        al = uint8_t(al + 0x60);
        ncf = true;
    } else {
        ncf = false;
    }
    SetReg8(c, EAX, al);
    SetSZP<uint8_t>(c, al);
    SetFlag(c, CF, ncf);
    SetFlag(c, AF, naf);
}

void Das(Cpu& c, Insn&) {
    uint8_t al = uint8_t(c.reg[EAX]), old = al;
    bool cf = Flag(c, CF), af = Flag(c, AF);
    bool ncf = false, naf = false;
    if ((al & 0x0F) > 9 || af) {
        ncf = cf || al < 6;
        al = uint8_t(al - 6);
        naf = true;
    }
    if (old > 0x99 || cf) {
        al = uint8_t(al - 0x60);
        ncf = true;
    }
    SetReg8(c, EAX, al);
    SetSZP<uint8_t>(c, al);
    SetFlag(c, CF, ncf);
    SetFlag(c, AF, naf);
}

void Aaa(Cpu& c, Insn& i) {
    uint16_t ax = uint16_t(c.reg[EAX]);
    bool adjust = (ax & 0x0F) > 9 || Flag(c, AF);
    if (i.op == 0x37) {
        if (adjust) ax = uint16_t(ax + 0x106);
    } else {  // AAS
        if (adjust) ax = uint16_t(uint16_t(ax - 6) - 0x100);
    }
    ax &= 0xFF0F;
    SetReg<uint16_t>(c, EAX, ax);
    SetFlag(c, CF, adjust);
    SetFlag(c, AF, adjust);
}

void Aam(Cpu& c, Insn& i) {
    uint8_t base = uint8_t(i.imm);
    if (base == 0) Raise(c, FaultKind::DE);
    uint8_t al = uint8_t(c.reg[EAX]);
    uint8_t q = al / base, r = al % base;
    SetReg<uint16_t>(c, EAX, uint16_t(q << 8 | r));
    SetSZP<uint8_t>(c, r);
}

void Aad(Cpu& c, Insn& i) {
    uint8_t al = uint8_t(c.reg[EAX] + GetReg8(c, 4) * uint8_t(i.imm));
    SetReg<uint16_t>(c, EAX, al);
    SetSZP<uint8_t>(c, al);
}

}  // namespace

void InstallBcd(Handler* t) {
    t[0x27] = Daa;
    t[0x2F] = Das;
    t[0x37] = t[0x3F] = Aaa;
    t[0xD4] = Aam;
    t[0xD5] = Aad;
}

}  // namespace cpu
