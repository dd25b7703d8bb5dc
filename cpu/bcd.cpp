// The decimal adjustments: DAA, DAS, AAA, AAS, AAM, AAD.
#include "cpu/exec.h"

namespace cpu {

namespace {

// AL's SF, ZF and PF with CF and AF as given; OF kept.
void SetDecimalFlags(Cpu& c, uint8_t al, bool cf, bool af) {
    uint32_t f = ArithFlags(c) & OF;
    if (Sign(al)) f |= SF;
    if (al == 0) f |= ZF;
    if (Parity(al)) f |= PF;
    if (cf) f |= CF;
    if (af) f |= AF;
    SetArithFlags(c, f);
}

void Daa(Cpu& c, const Insn* i) {
    c.cur_ = i;
    uint8_t al = uint8_t(c.reg[EAX]), old = al;
    bool cf = GetCF(c), af = GetAF(c);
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
    SetDecimalFlags(c, al, ncf, naf);
    Next(c, i);
}

void Das(Cpu& c, const Insn* i) {
    c.cur_ = i;
    uint8_t al = uint8_t(c.reg[EAX]), old = al;
    bool cf = GetCF(c), af = GetAF(c);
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
    SetDecimalFlags(c, al, ncf, naf);
    Next(c, i);
}

// AAA, AAS: CF and AF the adjustment; the others kept.
void Aaa(Cpu& c, const Insn* i) {
    c.cur_ = i;
    uint16_t ax = uint16_t(c.reg[EAX]);
    bool adjust = (ax & 0x0F) > 9 || GetAF(c);
    if (i->op == 0x37) {
        if (adjust) ax = uint16_t(ax + 0x106);
    } else {  // AAS
        if (adjust) ax = uint16_t(uint16_t(ax - 6) - 0x100);
    }
    ax &= 0xFF0F;
    SetReg<uint16_t>(c, EAX, ax);
    SetArithFlags(c, (ArithFlags(c) & ~(CF | AF)) | (adjust ? CF | AF : 0));
    Next(c, i);
}

// AAM, AAD: SF, ZF and PF of AL; the others kept.
void SetSzp(Cpu& c, uint8_t al) {
    uint32_t f = ArithFlags(c) & ~(SF | ZF | PF);
    if (Sign(al)) f |= SF;
    if (al == 0) f |= ZF;
    if (Parity(al)) f |= PF;
    SetArithFlags(c, f);
}

void Aam(Cpu& c, const Insn* i) {
    c.cur_ = i;
    uint8_t base = uint8_t(i->imm);
    if (base == 0) Raise(c, FaultKind::DE);
    uint8_t al = uint8_t(c.reg[EAX]);
    uint8_t q = al / base, r = al % base;
    SetReg<uint16_t>(c, EAX, uint16_t(q << 8 | r));
    SetSzp(c, r);
    Next(c, i);
}

void Aad(Cpu& c, const Insn* i) {
    c.cur_ = i;
    uint8_t al = uint8_t(c.reg[EAX] + GetReg8(c, 4) * uint8_t(i->imm));
    SetReg<uint16_t>(c, EAX, al);
    SetSzp(c, al);
    Next(c, i);
}

}  // namespace

void InstallBcd() {
    SetForm(0x27, One(Daa));
    SetForm(0x2F, One(Das));
    SetForm(0x37, One(Aaa));
    SetForm(0x3F, One(Aaa));
    SetForm(0xD4, One(Aam));
    SetForm(0xD5, One(Aad));
}

}  // namespace cpu
