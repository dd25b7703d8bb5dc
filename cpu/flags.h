// The arithmetic flags, kept lazily: the last result that sets them
// (sign-extended to 32 bits) and a word of the carries they need, so an
// instruction stores two words and a reader derives one flag from them.
//
//   flagResult_  the result, sign-extended: ZF is result == 0, SF its sign
//   flagAux_     bit 31 CF; bit 30 CF ^ OF; bit 3 AF; bits 8-15 a byte
//                XORed into the result's low byte for PF; bit 0 XORed
//                into SF (so any combination of flags can be stored)
//
// CF, AF and OF come from the carry (or borrow) out of each bit: CF is the
// one out of the top bit, AF the one out of bit 3, and OF the top bit's
// carry in against its carry out.
#pragma once

#include "cpu/cpu.h"

namespace cpu {

const uint32_t ARITH_FLAGS = CF | PF | AF | ZF | SF | OF;

const uint32_t LAZY_CF = 1u << 31;
const uint32_t LAZY_PO = 1u << 30;  // CF ^ OF
const uint32_t LAZY_AF = 1u << 3;

template <typename T> struct Bits;
template <> struct Bits<uint8_t> { static const int n = 8; typedef int8_t S; };
template <> struct Bits<uint16_t> { static const int n = 16; typedef int16_t S; };
template <> struct Bits<uint32_t> { static const int n = 32; typedef int32_t S; };

template <typename T> inline bool Sign(T v) { return (v >> (Bits<T>::n - 1)) & 1; }
template <typename T> inline uint32_t SignExtend(T v) { return uint32_t(int32_t(typename Bits<T>::S(v))); }

// An even number of bits set in the low byte.
inline bool Parity(uint32_t v) { return !__builtin_parity(v & 0xFF); }

// The carries out of T's two top bits, moved to bits 31 and 30, with AF.
template <typename T> inline uint32_t CarryBits(uint32_t carries) {
    return ((carries << (32 - Bits<T>::n)) & (LAZY_CF | LAZY_PO)) | (carries & LAZY_AF);
}

inline void SetLazy(Cpu& c, uint32_t result, uint32_t aux) {
    c.flagResult_ = result;
    c.flagAux_ = aux;
}

inline bool GetCF(const Cpu& c) { return c.flagAux_ >> 31; }
inline bool GetOF(const Cpu& c) { return ((c.flagAux_ >> 31) ^ (c.flagAux_ >> 30)) & 1; }
inline bool GetZF(const Cpu& c) { return c.flagResult_ == 0; }
inline bool GetSF(const Cpu& c) { return ((c.flagResult_ >> 31) ^ c.flagAux_) & 1; }
inline bool GetAF(const Cpu& c) { return (c.flagAux_ >> 3) & 1; }
inline bool GetPF(const Cpu& c) { return Parity(c.flagResult_ ^ (c.flagAux_ >> 8)); }

// The six flags as EFLAGS bits.
inline uint32_t ArithFlags(const Cpu& c) {
    return uint32_t(GetCF(c)) | uint32_t(GetPF(c)) << 2 | uint32_t(GetAF(c)) << 4 | uint32_t(GetZF(c)) << 6 |
           uint32_t(GetSF(c)) << 7 | uint32_t(GetOF(c)) << 11;
}

// Stores the six flags from EFLAGS bits: a result of 0 or 100h for ZF, and
// the deltas for SF and PF.
inline void SetArithFlags(Cpu& c, uint32_t f) {
    uint32_t cf = f & CF, of = (f >> 11) & 1;
    c.flagResult_ = (f & ZF) ? 0 : 0x100;
    c.flagAux_ = cf << 31 | (cf ^ of) << 30 | (f & AF ? LAZY_AF : 0) | (f & PF ? 0 : 1u << 8) | ((f >> 7) & 1);
}

// EFLAGS whole: the lazy six over the rest.
inline uint32_t Flags(const Cpu& c) { return (c.eflags & ~ARITH_FLAGS) | ArithFlags(c); }
inline void SetFlags(Cpu& c, uint32_t f) {
    c.eflags = f;
    SetArithFlags(c, f);
}

// One or more of the six set or cleared, the others kept.
inline void SetFlag(Cpu& c, uint32_t flag, bool on) {
    uint32_t f = ArithFlags(c);
    SetArithFlags(c, on ? (f | flag) : (f & ~flag));
}
inline void SetCF(Cpu& c, bool cf) {
    uint32_t of = GetOF(c);
    c.flagAux_ = (c.flagAux_ & ~(LAZY_CF | LAZY_PO)) | uint32_t(cf) << 31 | (uint32_t(cf) ^ of) << 30;
}
inline void SetCFOF(Cpu& c, bool cf, bool of) {
    c.flagAux_ = (c.flagAux_ & ~(LAZY_CF | LAZY_PO)) | uint32_t(cf) << 31 | uint32_t(cf ^ of) << 30;
}

// A result with its SF, ZF and PF, CF and OF as given, AF clear (shifts,
// multiplications).
template <typename T> inline void SetResultCFOF(Cpu& c, T r, bool cf, bool of) {
    SetLazy(c, SignExtend(r), uint32_t(cf) << 31 | uint32_t(cf ^ of) << 30);
}

// The carry (or borrow) into each bit is a ^ b ^ the sum, computed wider
// than T so that the one out of its top is there too; those out of each
// bit are the ones into the next, one place down.
template <typename T> struct Wide { typedef uint32_t W; };  // room for the carry out of T's top
template <> struct Wide<uint32_t> { typedef uint64_t W; };
template <typename T> inline T AddFlags(Cpu& c, T a, T b, uint32_t carry) {
    typedef typename Wide<T>::W W;
    W sum = W(a) + b + carry;
    uint32_t carries = uint32_t((W(a) ^ b ^ sum) >> 1);
    SetLazy(c, SignExtend(T(sum)), CarryBits<T>(carries));
    return T(sum);
}

// An operand added to itself (ADD r, r; ADC r, r): its carries are its bits.
template <typename T> inline T DoubleFlags(Cpu& c, T a, uint32_t carry) {
    T r = T(a + a + carry);
    SetLazy(c, SignExtend(r), CarryBits<T>(a));
    return r;
}

template <typename T> inline T SubFlags(Cpu& c, T a, T b, uint32_t borrow) {
    typedef typename Wide<T>::W W;
    W difference = W(a) - b - borrow;
    uint32_t borrows = uint32_t((W(a) ^ b ^ difference) >> 1);
    SetLazy(c, SignExtend(T(difference)), CarryBits<T>(borrows));
    return T(difference);
}

// AND, OR, XOR, TEST: CF, OF and AF clear.
template <typename T> inline T LogicFlags(Cpu& c, T r) {
    SetLazy(c, SignExtend(r), 0);
    return r;
}

// INC and DEC keep CF. OF: the result crossed from the top positive value
// to the lowest negative one, or back; AF: the low nibble wrapped.
template <typename T> inline T IncDec(Cpu& c, T a, bool dec) {
    const T top = T(T(1) << (Bits<T>::n - 1));
    T r = T(dec ? a - 1 : a + 1);
    uint32_t cf = c.flagAux_ & LAZY_CF;
    uint32_t of = dec ? r == T(top - 1) : r == top;
    uint32_t af = (r & 0xF) == (dec ? 0xFu : 0u);
    SetLazy(c, SignExtend(r), cf | (cf ^ of << 31) >> 1 | af << 3);
    return r;
}

// The 16 conditions of Jcc and SETcc.
template <int CC> inline bool Cond(const Cpu& c) {
    bool r;
    switch (CC >> 1) {
    case 0: r = GetOF(c); break;
    case 1: r = GetCF(c); break;
    case 2: r = GetZF(c); break;
    case 3: r = GetCF(c) || GetZF(c); break;
    case 4: r = GetSF(c); break;
    case 5: r = GetPF(c); break;
    case 6: r = GetSF(c) != GetOF(c); break;
    default: r = GetZF(c) || GetSF(c) != GetOF(c); break;
    }
    return (CC & 1) ? !r : r;
}

}  // namespace cpu
