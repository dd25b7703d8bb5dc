// Group 3 (TEST, NOT, NEG, MUL, IMUL, DIV, IDIV) and the two- and
// three-operand IMUL. Division by zero or a quotient too large is #DE.
#include <limits>

#include "cpu/alu.h"

namespace cpu {

namespace {

template <typename T> void SetMulFlags(Cpu& c, T low, bool overflow) {
    SetSZP<T>(c, low);
    uint32_t f = c.eflags & ~(CF | OF | AF);
    if (overflow) f |= CF | OF;
    c.eflags = f;
}

template <typename T> void Mul(Cpu& c, T src) {
    const int w = Bits<T>::n;
    uint64_t p = uint64_t(GetReg<T>(c, EAX)) * src;
    T lo = T(p), hi = T(p >> w);
    if (w == 8) SetReg<uint16_t>(c, EAX, uint16_t(p));
    else {
        SetReg<T>(c, EAX, lo);
        SetReg<T>(c, EDX, hi);
    }
    SetMulFlags<T>(c, lo, hi != 0);
}

template <typename T> void Imul1(Cpu& c, T src) {
    typedef typename Bits<T>::S S;
    const int w = Bits<T>::n;
    int64_t p = int64_t(S(GetReg<T>(c, EAX))) * int64_t(S(src));
    T lo = T(p), hi = T(uint64_t(p) >> w);
    if (w == 8) SetReg<uint16_t>(c, EAX, uint16_t(p));
    else {
        SetReg<T>(c, EAX, lo);
        SetReg<T>(c, EDX, hi);
    }
    SetMulFlags<T>(c, lo, p != int64_t(S(lo)));
}

template <typename T> T ImulTrunc(Cpu& c, T a, T b) {
    typedef typename Bits<T>::S S;
    int64_t p = int64_t(S(a)) * int64_t(S(b));
    T lo = T(p);
    SetMulFlags<T>(c, lo, p != int64_t(S(lo)));
    return lo;
}

template <typename T> void Div(Cpu& c, T src) {
    const int w = Bits<T>::n;
    if (src == 0) Raise(c, FaultKind::DE);
    uint64_t n = w == 8 ? (c.reg[EAX] & 0xFFFF) : ((uint64_t(GetReg<T>(c, EDX)) << w) | GetReg<T>(c, EAX));
    uint64_t q = n / src, r = n % src;
    if (q > std::numeric_limits<T>::max()) Raise(c, FaultKind::DE);
    if (w == 8) SetReg<uint16_t>(c, EAX, uint16_t((r << 8) | q));
    else {
        SetReg<T>(c, EAX, T(q));
        SetReg<T>(c, EDX, T(r));
    }
}

template <typename T> void Idiv(Cpu& c, T src) {
    typedef typename Bits<T>::S S;
    const int w = Bits<T>::n;
    int64_t d = S(src);
    if (d == 0) Raise(c, FaultKind::DE);
    uint64_t raw = w == 8 ? (c.reg[EAX] & 0xFFFF) : ((uint64_t(GetReg<T>(c, EDX)) << w) | GetReg<T>(c, EAX));
    int64_t n = w == 8 ? int64_t(int16_t(raw)) : (w == 16 ? int64_t(int32_t(raw)) : int64_t(raw));
    if (n == std::numeric_limits<int64_t>::min() && d == -1) Raise(c, FaultKind::DE);
    int64_t q = n / d, r = n % d;
    if (q > std::numeric_limits<S>::max() || q < std::numeric_limits<S>::min()) Raise(c, FaultKind::DE);
    if (w == 8) SetReg<uint16_t>(c, EAX, uint16_t((uint16_t(uint8_t(r)) << 8) | uint8_t(q)));
    else {
        SetReg<T>(c, EAX, T(q));
        SetReg<T>(c, EDX, T(r));
    }
}

template <typename T> void Group3T(Cpu& c, Insn& i) {
    T v = i.reg == 2 || i.reg == 3 ? GetModify<T>(c, i) : GetE<T>(c, i);
    switch (i.reg) {
    case 0:
    case 1: LogicFlags<T>(c, T(v & T(i.imm))); return;
    case 2: SetE<T>(c, i, T(~v)); return;
    case 3: SetE<T>(c, i, SubFlags<T>(c, 0, v, 0)); return;
    case 4: Mul<T>(c, v); return;
    case 5: Imul1<T>(c, v); return;
    case 6: Div<T>(c, v); return;
    default: Idiv<T>(c, v); return;
    }
}
void Group3Eb(Cpu& c, Insn& i) { Group3T<uint8_t>(c, i); }
void Group3Ev(Cpu& c, Insn& i) { i.o32 ? Group3T<uint32_t>(c, i) : Group3T<uint16_t>(c, i); }

void ImulGvEv(Cpu& c, Insn& i) {
    if (i.o32) c.reg[i.reg] = ImulTrunc<uint32_t>(c, c.reg[i.reg], GetE<uint32_t>(c, i));
    else SetReg<uint16_t>(c, i.reg, ImulTrunc<uint16_t>(c, uint16_t(c.reg[i.reg]), GetE<uint16_t>(c, i)));
}
void ImulGvEvI(Cpu& c, Insn& i) {
    uint32_t imm = i.op == 0x6B ? uint32_t(int32_t(int8_t(i.imm))) : i.imm;
    if (i.o32) c.reg[i.reg] = ImulTrunc<uint32_t>(c, GetE<uint32_t>(c, i), imm);
    else SetReg<uint16_t>(c, i.reg, ImulTrunc<uint16_t>(c, GetE<uint16_t>(c, i), uint16_t(imm)));
}

}  // namespace

void InstallDivMul(Handler* t) {
    t[0xF6] = Group3Eb;
    t[0xF7] = Group3Ev;
    t[0x1AF] = ImulGvEv;
    t[0x69] = t[0x6B] = ImulGvEvI;
}

}  // namespace cpu
