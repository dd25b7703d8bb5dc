// The arithmetic and logic operations by width, with their flags.
#pragma once

#include "cpu/exec.h"

namespace cpu {

enum AluOp { ADD, OR, ADC, SBB, AND, SUB, XOR, CMP };

const uint32_t ARITH_FLAGS = CF | PF | AF | ZF | SF | OF;

template <typename T> inline T AddFlags(Cpu& c, T a, T b, uint32_t carry) {
    T r = T(a + b + carry);
    uint32_t cf = (r < a) | (carry & (r == a));
    uint32_t of = Sign(T((a ^ r) & (b ^ r)));
    c.eflags = (c.eflags & ~ARITH_FLAGS) | SZP(r) | cf | (of << 11) | ((a ^ b ^ r) & AF);
    return r;
}

template <typename T> inline T SubFlags(Cpu& c, T a, T b, uint32_t borrow) {
    T r = T(a - b - borrow);
    uint32_t cf = (a < b) | (borrow & (a == b));
    uint32_t of = Sign(T((a ^ b) & (a ^ r)));
    c.eflags = (c.eflags & ~ARITH_FLAGS) | SZP(r) | cf | (of << 11) | ((a ^ b ^ r) & AF);
    return r;
}

template <typename T> inline T LogicFlags(Cpu& c, T r) {
    c.eflags = (c.eflags & ~ARITH_FLAGS) | SZP(r);
    return r;
}

template <typename T> inline T Alu(Cpu& c, int op, T a, T b) {
    switch (op) {
    case ADD: return AddFlags<T>(c, a, b, 0);
    case OR: return LogicFlags<T>(c, T(a | b));
    case ADC: return AddFlags<T>(c, a, b, c.eflags & CF);
    case SBB: return SubFlags<T>(c, a, b, c.eflags & CF);
    case AND: return LogicFlags<T>(c, T(a & b));
    case SUB: return SubFlags<T>(c, a, b, 0);
    case XOR: return LogicFlags<T>(c, T(a ^ b));
    default: SubFlags<T>(c, a, b, 0); return a;  // CMP
    }
}

// INC and DEC keep CF.
template <typename T> inline T IncDec(Cpu& c, T a, bool dec) {
    uint32_t cf = c.eflags & CF;
    T r = dec ? SubFlags<T>(c, a, 1, 0) : AddFlags<T>(c, a, 1, 0);
    c.eflags = (c.eflags & ~CF) | cf;
    return r;
}

}  // namespace cpu
