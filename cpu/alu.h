// The arithmetic and logic operations by width, with their flags.
#pragma once

#include "cpu/exec.h"

namespace cpu {

enum AluOp { ADD, OR, ADC, SBB, AND, SUB, XOR, CMP };

template <int OP, typename T> inline T Alu(Cpu& c, T a, T b) {
    switch (OP) {
    case ADD: return AddFlags<T>(c, a, b, 0);
    case OR: return LogicFlags<T>(c, T(a | b));
    case ADC: return AddFlags<T>(c, a, b, GetCF(c));
    case SBB: return SubFlags<T>(c, a, b, GetCF(c));
    case AND: return LogicFlags<T>(c, T(a & b));
    case SUB: return SubFlags<T>(c, a, b, 0);
    case XOR: return LogicFlags<T>(c, T(a ^ b));
    default: SubFlags<T>(c, a, b, 0); return a;  // CMP
    }
}

// The operation picked as the instruction runs, for the rarer forms.
template <typename T> inline T AluAny(Cpu& c, int op, T a, T b) {
    switch (op) {
    case ADD: return Alu<ADD, T>(c, a, b);
    case OR: return Alu<OR, T>(c, a, b);
    case ADC: return Alu<ADC, T>(c, a, b);
    case SBB: return Alu<SBB, T>(c, a, b);
    case AND: return Alu<AND, T>(c, a, b);
    case SUB: return Alu<SUB, T>(c, a, b);
    case XOR: return Alu<XOR, T>(c, a, b);
    default: return Alu<CMP, T>(c, a, b);
    }
}

}  // namespace cpu
