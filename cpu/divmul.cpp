// Group 3 (TEST, NOT, NEG, MUL, IMUL, DIV, IDIV) and the two- and
// three-operand IMUL. Division by zero or a quotient too large is #DE.
#include <limits>

#include "cpu/alu.h"

namespace cpu {

namespace {

// SF, ZF and PF of the low half; CF and OF for a product that does not
// fit it; AF clear.
template <typename T> void SetMulFlags(Cpu& c, T low, bool overflow) { SetResultCFOF<T>(c, low, overflow, overflow); }

// AL, AX or EAX times the operand into AX, DX:AX or EDX:EAX.
template <typename T> void SetProduct(Cpu& c, uint64_t p) {
    const int w = Bits<T>::n;
    if (w == 8) {
        SetReg<uint16_t>(c, EAX, uint16_t(p));
    } else {
        SetReg<T>(c, EAX, T(p));
        SetReg<T>(c, EDX, T(p >> w));
    }
}

template <typename T> void Mul(Cpu& c, T src) {
    uint64_t p = uint64_t(GetReg<T>(c, EAX)) * src;
    SetProduct<T>(c, p);
    SetMulFlags<T>(c, T(p), T(p >> Bits<T>::n) != 0);
}

template <typename T> void Imul1(Cpu& c, T src) {
    typedef typename Bits<T>::S S;
    int64_t p = int64_t(S(GetReg<T>(c, EAX))) * int64_t(S(src));
    SetProduct<T>(c, uint64_t(p));
    SetMulFlags<T>(c, T(p), p != int64_t(S(T(p))));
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
    if (w == 8) {
        SetReg<uint16_t>(c, EAX, uint16_t((r << 8) | q));
    } else {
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
    if (w == 8) {
        SetReg<uint16_t>(c, EAX, uint16_t((uint16_t(uint8_t(r)) << 8) | uint8_t(q)));
    } else {
        SetReg<T>(c, EAX, T(q));
        SetReg<T>(c, EDX, T(r));
    }
}

enum { TEST, TEST_ALIAS, NOT, NEG, MUL, IMUL, DIV, IDIV };

struct Group3 {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t ea = EaOf<M>(c, i);
        T v = i->reg == NOT || i->reg == NEG ? GetModifyE<T, M>(c, i, ea) : GetE<T, M>(c, i, ea);
        switch (i->reg) {
        case TEST:
        case TEST_ALIAS: LogicFlags<T>(c, T(v & T(i->imm))); break;
        case NOT: SetE<T, M>(c, i, ea, T(~v)); break;
        case NEG: SetE<T, M>(c, i, ea, SubFlags<T>(c, 0, v, 0)); break;
        case MUL: Mul<T>(c, v); break;
        case IMUL: Imul1<T>(c, v); break;
        case DIV: Div<T>(c, v); break;
        default: Idiv<T>(c, v); break;
        }
        Next(c, i);
    }
};

struct ImulGE {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        SetReg<T>(c, i->reg, ImulTrunc<T>(c, GetReg<T>(c, i->reg), GetE<T, M>(c, i, EaOf<M>(c, i))));
        Next(c, i);
    }
};
// 69 and 6B: the decoder sign-extends 6B's byte.
struct ImulGEI {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        SetReg<T>(c, i->reg, ImulTrunc<T>(c, GetE<T, M>(c, i, EaOf<M>(c, i)), T(i->imm)));
        Next(c, i);
    }
};

}  // namespace

void InstallDivMul() {
    SetForm(0xF6, Byte<Group3>());
    SetForm(0xF7, Sized<Group3>());
    SetForm(0x1AF, Sized<ImulGE>());
    SetForm(0x69, Sized<ImulGEI>());
    SetForm(0x6B, Sized<ImulGEI>());
}

}  // namespace cpu
