// Shifts and rotates by 1, CL and an immediate (RCL/RCR included), SHLD and
// SHRD. The count is taken modulo 32; a count of 0 changes nothing. The
// decoder gives D0 and D1 an immediate count of 1.
#include "cpu/exec.h"

namespace cpu {

namespace {

enum { ROL, ROR, RCL, RCR, SHL, SHR, SAL, SAR };

template <typename T> bool Msb(uint32_t v) { return (v >> (Bits<T>::n - 1)) & 1; }

// n is the count modulo 32, not 0; gives the result, sets the flags.
template <int OP, typename T> inline T Shift(Cpu& c, T a, unsigned n) {
    const unsigned w = Bits<T>::n;
    const uint32_t m = T(~T(0));
    uint32_t r;
    bool cf;
    switch (OP) {
    case ROL:
        n %= w;
        r = n ? (((uint32_t(a) << n) | (uint32_t(a) >> (w - n))) & m) : a;
        cf = r & 1;
        SetCFOF(c, cf, Msb<T>(r) != cf);
        return T(r);
    case ROR:
        n %= w;
        r = n ? (((uint32_t(a) >> n) | (uint32_t(a) << (w - n))) & m) : a;
        cf = Msb<T>(r);
        SetCFOF(c, cf, Msb<T>(r) != Msb<T>(r << 1));
        return T(r);
    case RCL: {
        n %= (w + 1);
        if (n == 0) return a;
        uint64_t v = (uint64_t(GetCF(c)) << w) | a;
        uint64_t vm = (uint64_t(1) << (w + 1)) - 1;
        v = ((v << n) | (v >> (w + 1 - n))) & vm;
        r = uint32_t(v) & m;
        cf = (v >> w) & 1;
        SetCFOF(c, cf, Msb<T>(r) != cf);
        return T(r);
    }
    case RCR: {
        n %= (w + 1);
        if (n == 0) return a;
        bool carry = GetCF(c);
        uint64_t v = (uint64_t(carry) << w) | a;
        uint64_t vm = (uint64_t(1) << (w + 1)) - 1;
        bool of = Msb<T>(a) != carry;
        v = ((v >> n) | (v << (w + 1 - n))) & vm;
        r = uint32_t(v) & m;
        cf = (v >> w) & 1;
        SetCFOF(c, cf, of);
        return T(r);
    }
    case SHL:
    case SAL: {
        uint64_t v = uint64_t(a) << n;
        r = uint32_t(v) & m;
        cf = (v >> w) & 1;
        SetResultCFOF<T>(c, T(r), cf, Msb<T>(r) != cf);
        return T(r);
    }
    case SHR:
        cf = n <= w ? ((a >> (n - 1)) & 1) : false;
        r = n < w ? (uint32_t(a) >> n) : 0;
        SetResultCFOF<T>(c, T(r), cf, Msb<T>(a));
        return T(r);
    default: {  // SAR
        int32_t v = int32_t(uint32_t(a) << (32 - w)) >> (32 - w);
        if (n >= w) {
            r = v < 0 ? m : 0;
            cf = v < 0;
        } else {
            r = uint32_t(v >> n) & m;
            cf = (v >> (n - 1)) & 1;
        }
        SetResultCFOF<T>(c, T(r), cf, false);
        return T(r);
    }
    }
}

// Any operation, picked as the instruction runs.
template <typename T> T ShiftAny(Cpu& c, int op, T a, unsigned n) {
    switch (op) {
    case ROL: return Shift<ROL, T>(c, a, n);
    case ROR: return Shift<ROR, T>(c, a, n);
    case RCL: return Shift<RCL, T>(c, a, n);
    case RCR: return Shift<RCR, T>(c, a, n);
    case SHL: return Shift<SHL, T>(c, a, n);
    case SHR: return Shift<SHR, T>(c, a, n);
    case SAL: return Shift<SAL, T>(c, a, n);
    default: return Shift<SAR, T>(c, a, n);
    }
}

// A register by an immediate count (by 1 included), a handler for each
// operation.
template <int OP> struct ShiftRegI {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        unsigned n = i->imm & 31;
        if (n) SetReg<T>(c, i->rm, Shift<OP, T>(c, GetReg<T>(c, i->rm), n));
        Next(c, i);
    }
};

// The rest: memory, or a count in CL. The operand is read whatever the
// count; it is written (and first checked for the write) only when the
// count is not 0.
struct ShiftE {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        unsigned n = (i->op == 0xD2 || i->op == 0xD3 ? c.reg[ECX] : i->imm) & 31;
        uint32_t ea = EaOf<M>(c, i);
        if (n == 0) {
            GetE<T, M>(c, i, ea);
        } else {
            T a = GetModifyE<T, M>(c, i, ea);
            SetE<T, M>(c, i, ea, ShiftAny<T>(c, i->reg, a, n));
        }
        Next(c, i);
    }
};

template <int OP> void InstallOp() {
    Form b = Byte<ShiftE>(), v = Sized<ShiftE>();
    for (int op : {0xD2, 0xD3}) SetGroupForm(uint16_t(op), OP, op == 0xD2 ? b : v);
    b.h[0][0] = b.h[1][0] = ShiftRegI<OP>::template Run<uint8_t>;
    v.h[0][0] = ShiftRegI<OP>::template Run<uint16_t>;
    v.h[1][0] = ShiftRegI<OP>::template Run<uint32_t>;
    for (int op : {0xC0, 0xD0}) SetGroupForm(uint16_t(op), OP, b);
    for (int op : {0xC1, 0xD1}) SetGroupForm(uint16_t(op), OP, v);
}

// SHLD/SHRD: the 16-bit forms shift the 32-bit pair dest:src (counts above
// 16 give what the 386 leaves, an undefined result).
struct DoubleShift {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        bool left = i->op < 0x1A8, cl = (i->op & 1) != 0;  // A4, A5 SHLD; AC, AD SHRD; A5, AD by CL
        unsigned n = (cl ? c.reg[ECX] : i->imm) & 31;
        uint32_t ea = EaOf<M>(c, i);
        if (n == 0) {
            GetE<T, M>(c, i, ea);
            return Next(c, i);
        }
        uint32_t a = GetModifyE<T, M>(c, i, ea);
        uint32_t b = GetReg<T>(c, i->reg);
        uint32_t r;
        bool cf;
        if (sizeof(T) == 4) {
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
        SetResultCFOF<T>(c, T(r), cf, Msb<T>(r) != Msb<T>(a));
        SetE<T, M>(c, i, ea, T(r));
        Next(c, i);
    }
};

}  // namespace

void InstallShifts() {
    InstallOp<ROL>();
    InstallOp<ROR>();
    InstallOp<RCL>();
    InstallOp<RCR>();
    InstallOp<SHL>();
    InstallOp<SHR>();
    InstallOp<SAL>();
    InstallOp<SAR>();
    for (int op : {0x1A4, 0x1A5, 0x1AC, 0x1AD}) SetForm(uint16_t(op), Sized<DoubleShift>());
}

}  // namespace cpu
