// Shifts and rotates by 1, CL and an immediate (RCL/RCR included), SHLD and
// SHRD. The count is taken modulo 32; a count of 0 changes nothing.
#include "cpu/exec.h"

namespace cpu {

namespace {

enum { ROL, ROR, RCL, RCR, SHL, SHR, SAL, SAR };

uint32_t Mask(int w) { return w == 32 ? 0xFFFFFFFFu : ((1u << w) - 1); }
bool Msb(uint32_t v, int w) { return (v >> (w - 1)) & 1; }

void SetSZPw(Cpu& c, uint32_t r, int w) {
    if (w == 8) SetSZP<uint8_t>(c, uint8_t(r));
    else if (w == 16) SetSZP<uint16_t>(c, uint16_t(r));
    else SetSZP<uint32_t>(c, r);
}

void SetCO(Cpu& c, bool cf, bool of) {
    uint32_t f = c.eflags & ~(CF | OF);
    if (cf) f |= CF;
    if (of) f |= OF;
    c.eflags = f;
}

// a is w bits wide; gives the result, sets the flags.
uint32_t Shift(Cpu& c, int op, uint32_t a, unsigned count, int w) {
    unsigned n = count & 31;
    if (n == 0) return a;
    uint32_t m = Mask(w);
    uint32_t r;
    bool cf;
    switch (op) {
    case ROL:
        n %= w;
        r = n ? (((a << n) | (a >> (w - n))) & m) : a;
        cf = r & 1;
        SetCO(c, cf, Msb(r, w) != cf);
        return r;
    case ROR:
        n %= w;
        r = n ? (((a >> n) | (a << (w - n))) & m) : a;
        cf = Msb(r, w);
        SetCO(c, cf, Msb(r, w) != Msb(r << 1, w));
        return r;
    case RCL: {
        n %= (w + 1);
        if (n == 0) return a;
        uint64_t v = (uint64_t(c.eflags & CF) << w) | a;
        uint64_t vm = (uint64_t(1) << (w + 1)) - 1;
        v = ((v << n) | (v >> (w + 1 - n))) & vm;
        r = uint32_t(v) & m;
        cf = (v >> w) & 1;
        SetCO(c, cf, Msb(r, w) != cf);
        return r;
    }
    case RCR: {
        n %= (w + 1);
        if (n == 0) return a;
        uint64_t v = (uint64_t(c.eflags & CF) << w) | a;
        uint64_t vm = (uint64_t(1) << (w + 1)) - 1;
        bool of = Msb(a, w) != bool(c.eflags & CF);
        v = ((v >> n) | (v << (w + 1 - n))) & vm;
        r = uint32_t(v) & m;
        cf = (v >> w) & 1;
        SetCO(c, cf, of);
        return r;
    }
    case SHL:
    case SAL: {
        uint64_t v = uint64_t(a) << n;
        r = uint32_t(v) & m;
        cf = (v >> w) & 1;
        SetSZPw(c, r, w);
        SetCO(c, cf, Msb(r, w) != cf);
        c.eflags &= ~AF;
        return r;
    }
    case SHR:
        cf = n <= unsigned(w) ? ((a >> (n - 1)) & 1) : false;
        r = n < unsigned(w) ? (a >> n) : 0;
        SetSZPw(c, r, w);
        SetCO(c, cf, Msb(a, w));
        c.eflags &= ~AF;
        return r;
    default: {  // SAR
        int32_t v = int32_t(a << (32 - w)) >> (32 - w);
        if (n >= unsigned(w)) {
            r = v < 0 ? m : 0;
            cf = v < 0;
        } else {
            r = uint32_t(v >> n) & m;
            cf = (v >> (n - 1)) & 1;
        }
        SetSZPw(c, r, w);
        SetCO(c, cf, false);
        c.eflags &= ~AF;
        return r;
    }
    }
}

unsigned CountOf(Cpu& c, const Insn& i) {
    switch (i.op) {
    case 0xC0: case 0xC1: return i.imm & 0xFF;
    case 0xD0: case 0xD1: return 1;
    default: return c.reg[ECX] & 0xFF;
    }
}

// The operand is read whatever the count; it is written (and first checked
// for the write) only when the count is not 0.
template <typename T> void ShiftE(Cpu& c, Insn& i) {
    unsigned n = CountOf(c, i);
    T a = (n & 31) ? GetModify<T>(c, i) : GetE<T>(c, i);
    if (n & 31) SetE<T>(c, i, T(Shift(c, i.reg, a, n, Bits<T>::n)));
}
void ShiftEb(Cpu& c, Insn& i) { ShiftE<uint8_t>(c, i); }
void ShiftEv(Cpu& c, Insn& i) { i.o32 ? ShiftE<uint32_t>(c, i) : ShiftE<uint16_t>(c, i); }

// SHLD/SHRD: the 16-bit forms shift the 32-bit pair dest:src (counts above
// 16 give what the 386 leaves, an undefined result).
void DoubleShift(Cpu& c, Insn& i, bool left) {
    unsigned n = (i.op == 0x1A4 || i.op == 0x1AC ? i.imm : c.reg[ECX]) & 31;
    int w = i.o32 ? 32 : 16;
    uint32_t a = n == 0 ? (i.o32 ? GetE<uint32_t>(c, i) : GetE<uint16_t>(c, i))
                        : (i.o32 ? GetModify<uint32_t>(c, i) : GetModify<uint16_t>(c, i));
    if (n == 0) return;
    uint32_t b = i.o32 ? c.reg[i.reg] : (c.reg[i.reg] & 0xFFFF);
    uint32_t r;
    bool cf;
    if (w == 32) {
        if (left) {
            r = (a << n) | (b >> (32 - n));
            cf = (a >> (32 - n)) & 1;
        } else {
            r = (a >> n) | (b << (32 - n));
            cf = (a >> (n - 1)) & 1;
        }
    } else {
        if (left) {
            uint64_t v = (uint64_t(a) << 32) | (uint64_t(b) << 16) | a;
            uint64_t s = v << n;
            r = uint32_t(s >> 32) & 0xFFFF;
            cf = (s >> 48) & 1;
        } else {
            uint64_t v = (uint64_t(b) << 32) | (uint64_t(b) << 16) | a;
            uint64_t s = v >> (n - 1);
            cf = s & 1;
            r = uint32_t(s >> 1) & 0xFFFF;
        }
    }
    SetSZPw(c, r, w);
    SetCO(c, cf, Msb(r, w) != Msb(a, w));
    c.eflags &= ~AF;
    if (i.o32) SetE<uint32_t>(c, i, r);
    else SetE<uint16_t>(c, i, uint16_t(r));
}
void Shld(Cpu& c, Insn& i) { DoubleShift(c, i, true); }
void Shrd(Cpu& c, Insn& i) { DoubleShift(c, i, false); }

}  // namespace

void InstallShifts(Handler* t) {
    t[0xC0] = t[0xD0] = t[0xD2] = ShiftEb;
    t[0xC1] = t[0xD1] = t[0xD3] = ShiftEv;
    t[0x1A4] = t[0x1A5] = Shld;
    t[0x1AC] = t[0x1AD] = Shrd;
}

}  // namespace cpu
