// MOV in all forms, MOVZX/MOVSX, LEA, the far pointer loads, BSWAP, XLAT,
// the conversions and LAHF/SAHF.
#include <type_traits>

#include "cpu/alu.h"

namespace cpu {

namespace {

// A memory operand takes its fast path, or the instruction runs again on
// the full one (Slow).
struct MovEG {
    template <typename T, bool M> [[gnu::noinline, gnu::cold]] static void Slow(Cpu& c, const Insn* i) {
        c.cur_ = i;
        SetE<T, M>(c, i, EaOf<M>(c, i), GetReg<T>(c, i->reg));
        Next(c, i);
    }
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        if (!TrySetE<T, M>(c, i, EaOf<M>(c, i), GetReg<T>(c, i->reg))) return Slow<T, M>(c, i);
        Next(c, i);
    }
};
struct MovGE {
    template <typename T, bool M> [[gnu::noinline, gnu::cold]] static void Slow(Cpu& c, const Insn* i) {
        c.cur_ = i;
        SetReg<T>(c, i->reg, GetE<T, M>(c, i, EaOf<M>(c, i)));
        Next(c, i);
    }
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        T v;
        if (!TryGetE<T, M>(c, i, EaOf<M>(c, i), &v)) return Slow<T, M>(c, i);
        SetReg<T>(c, i->reg, v);
        Next(c, i);
    }
};
// MOV Ev, Sw: a word to memory; to a register, zero-extended with a 32-bit
// operand size.
struct MovESw {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        if (i->reg > GS) Raise(c, FaultKind::UD);
        uint16_t v = c.seg[i->reg].selector;
        if (M) Write<uint16_t>(c, i->segment, Ea(c, i), v);
        else SetReg<T>(c, i->rm, T(v));
        Next(c, i);
    }
};
struct MovSwE {
    template <bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        if (i->reg > GS || i->reg == CS) Raise(c, FaultKind::UD);
        LoadDataSegment(c, i->reg, GetE<uint16_t, M>(c, i, EaOf<M>(c, i)));
        if (i->reg == SS) c.noTrap_ = true;
        Next(c, i);
    }
};
struct Lea {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        if (!M) Raise(c, FaultKind::UD);
        SetReg<T>(c, i->reg, T(Ea(c, i)));
        Next(c, i);
    }
};
// A0-A3: the offset is the immediate.
struct MovAMoffs {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        SetReg<T>(c, EAX, Read<T>(c, i->segment, i->imm));
        Next(c, i);
    }
};
struct MovMoffsA {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        Write<T>(c, i->segment, i->imm, GetReg<T>(c, EAX));
        Next(c, i);
    }
};
struct MovRegI {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        SetReg<T>(c, i->op & 7, T(i->imm));
        Next(c, i);
    }
};
// C6 /0, C7 /0.
struct MovEI {
    template <typename T, bool M> [[gnu::noinline, gnu::cold]] static void Slow(Cpu& c, const Insn* i) {
        c.cur_ = i;
        SetE<T, M>(c, i, EaOf<M>(c, i), T(i->imm));
        Next(c, i);
    }
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        if (!TrySetE<T, M>(c, i, EaOf<M>(c, i), T(i->imm))) return Slow<T, M>(c, i);
        Next(c, i);
    }
};

// MOVZX, MOVSX: from a byte or a word (S) to the operand size (T).
template <typename S, bool SIGNED> struct Extend {
    template <typename T, bool M> [[gnu::noinline, gnu::cold]] static void Slow(Cpu& c, const Insn* i) {
        c.cur_ = i;
        S v = GetE<S, M>(c, i, EaOf<M>(c, i));
        SetReg<T>(c, i->reg, SIGNED ? T(int32_t(typename Bits<S>::S(v))) : T(v));
        Next(c, i);
    }
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        S v;
        if (!TryGetE<S, M>(c, i, EaOf<M>(c, i), &v)) return Slow<T, M>(c, i);
        SetReg<T>(c, i->reg, SIGNED ? T(int32_t(typename Bits<S>::S(v))) : T(v));
        Next(c, i);
    }
};

// LDS, LES, LSS, LFS, LGS: offset then selector from memory.
struct LoadFarPointer {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        if (!M) Raise(c, FaultKind::UD);
        int seg = i->op == 0xC4 ? ES : i->op == 0xC5 ? DS : i->op == 0x1B2 ? SS : i->op == 0x1B4 ? FS : GS;
        uint32_t ea = Ea(c, i);
        T off = Read<T>(c, i->segment, ea);
        uint16_t sel = Read<uint16_t>(c, i->segment, EaPlus(i, ea, sizeof(T)));
        LoadDataSegment(c, seg, sel);
        SetReg<T>(c, i->reg, off);
        Next(c, i);
    }
};

struct Bswap {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        int r = i->op & 7;
        if (sizeof(T) == 4) c.reg[r] = __builtin_bswap32(c.reg[r]);
        else SetReg<uint16_t>(c, r, 0);  // 16-bit BSWAP is undefined; the 486 clears the word
        Next(c, i);
    }
};

void Xlat(Cpu& c, const Insn* i) {
    c.cur_ = i;
    uint32_t off = (c.reg[EBX] + (c.reg[EAX] & 0xFF)) & i->addrMask;
    SetReg8(c, EAX, Read<uint8_t>(c, i->segment, off));
    Next(c, i);
}

struct Cbw {  // CBW, CWDE
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        typedef typename std::conditional<sizeof(T) == 4, uint16_t, uint8_t>::type H;
        SetReg<T>(c, EAX, T(int32_t(typename Bits<H>::S(GetReg<H>(c, EAX)))));
        Next(c, i);
    }
};
struct Cwd {  // CWD, CDQ
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        SetReg<T>(c, EDX, Sign(GetReg<T>(c, EAX)) ? T(~T(0)) : T(0));
        Next(c, i);
    }
};
void Lahf(Cpu& c, const Insn* i) {
    SetReg8(c, 4, uint8_t((ArithFlags(c) & (SF | ZF | AF | PF | CF)) | 2));
    Next(c, i);
}
void Sahf(Cpu& c, const Insn* i) {
    uint32_t mask = SF | ZF | AF | PF | CF;
    SetArithFlags(c, (ArithFlags(c) & ~mask) | (GetReg8(c, 4) & mask));
    Next(c, i);
}
void Salc(Cpu& c, const Insn* i) {
    SetReg8(c, EAX, GetCF(c) ? 0xFF : 0);
    Next(c, i);
}
void Nop(Cpu& c, const Insn* i) { Next(c, i); }
void Invalid(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Raise(c, FaultKind::UD);
}

}  // namespace

void InstallMoves() {
    SetForm(0x88, Byte<MovEG>());
    SetForm(0x89, Sized<MovEG>());
    SetForm(0x8A, Byte<MovGE>());
    SetForm(0x8B, Sized<MovGE>());
    SetForm(0x8C, Sized<MovESw>());
    SetForm(0x8D, Sized<Lea>());
    SetForm(0x8E, ModrmOnly<MovSwE>());
    SetForm(0xA0, One(MovAMoffs::Run<uint8_t>));
    SetForm(0xA1, SizedOnly<MovAMoffs>());
    SetForm(0xA2, One(MovMoffsA::Run<uint8_t>));
    SetForm(0xA3, SizedOnly<MovMoffsA>());
    for (int k = 0; k < 8; k++) {
        SetForm(uint16_t(0xB0 + k), One(MovRegI::Run<uint8_t>));
        SetForm(uint16_t(0xB8 + k), SizedOnly<MovRegI>());
        SetForm(uint16_t(0x1C8 + k), SizedOnly<Bswap>());
    }
    // C6 and C7 are MOV only with a reg field of 0.
    SetGroupForm(0xC6, 0, Byte<MovEI>());
    SetGroupForm(0xC7, 0, Sized<MovEI>());
    for (int r = 1; r < 8; r++) {
        SetGroupForm(0xC6, r, Ending(One(Invalid)));
        SetGroupForm(0xC7, r, Ending(One(Invalid)));
    }
    SetForm(0x1B6, Sized<Extend<uint8_t, false>>());
    SetForm(0x1B7, Sized<Extend<uint16_t, false>>());
    SetForm(0x1BE, Sized<Extend<uint8_t, true>>());
    SetForm(0x1BF, Sized<Extend<uint16_t, true>>());
    for (int op : {0xC4, 0xC5, 0x1B2, 0x1B4, 0x1B5}) SetForm(uint16_t(op), Sized<LoadFarPointer>());
    SetForm(0x90, One(Nop));
    SetForm(0xD7, One(Xlat));
    SetForm(0x98, SizedOnly<Cbw>());
    SetForm(0x99, SizedOnly<Cwd>());
    SetForm(0x9F, One(Lahf));
    SetForm(0x9E, One(Sahf));
    SetForm(0xD6, One(Salc));
    SetForm(0x9B, One(Nop));  // WAIT: no coprocessor, nothing pending
}

}  // namespace cpu
