// A 32-bit flag-setting instruction of registers (and CMP of a register
// with memory) fused with the Jcc after it in the block: one handler sets
// the flags and takes the branch on them, as the two would. The Jcc keeps
// its own instruction, for its counts and for a fault it raises. (A RET
// the block runs through fuses with its Jcc in control.cpp.)
#include <utility>

#include "cpu/alu.h"
#include "cpu/blocks.h"

namespace cpu {

namespace {

// Each Does its instruction, false when it must run alone (a memory
// operand off its fast path). The register operands are x (base) and y
// (index), as Fuse sets them.
struct CmpRR {
    static bool Do(Cpu& c, const Insn* i) {
        Alu<CMP, uint32_t>(c, c.reg[i->base], c.reg[i->index]);
        return true;
    }
};
struct CmpRI {
    static bool Do(Cpu& c, const Insn* i) {
        Alu<CMP, uint32_t>(c, c.reg[i->base], i->imm);
        return true;
    }
};
struct CmpRM {  // CMP r32, [m]: x is the ModRM reg field
    static bool Do(Cpu& c, const Insn* i) {
        uint32_t b;
        if (!TryRead<uint32_t>(c, i->segment, Ea(c, i), &b)) return false;
        Alu<CMP, uint32_t>(c, c.reg[i->reg], b);
        return true;
    }
};
struct CmpRBased {  // CMP r32, DS:[r32 + disp], the commonest form
    static bool Do(Cpu& c, const Insn* i) {
        uint32_t b;
        if (!TryRead<uint32_t>(c, DS, c.reg[i->base] + i->disp, &b)) return false;
        Alu<CMP, uint32_t>(c, c.reg[i->reg], b);
        return true;
    }
};
struct AddRR {
    static bool Do(Cpu& c, const Insn* i) {
        c.reg[i->base] = Alu<ADD, uint32_t>(c, c.reg[i->base], c.reg[i->index]);
        return true;
    }
};
struct AddSelf {  // ADD r, r
    static bool Do(Cpu& c, const Insn* i) {
        c.reg[i->base] = DoubleFlags<uint32_t>(c, c.reg[i->base], 0);
        return true;
    }
};
struct SubRI {
    static bool Do(Cpu& c, const Insn* i) {
        c.reg[i->base] = Alu<SUB, uint32_t>(c, c.reg[i->base], i->imm);
        return true;
    }
};
struct TestRR {
    static bool Do(Cpu& c, const Insn* i) {
        LogicFlags<uint32_t>(c, c.reg[i->base] & c.reg[i->index]);
        return true;
    }
};
template <bool DEC> struct IncDecR {
    static bool Do(Cpu& c, const Insn* i) {
        c.reg[i->base] = IncDec<uint32_t>(c, c.reg[i->base], DEC);
        return true;
    }
};

// CMP r32, [m] alone on the full path; the Jcc runs next as itself.
[[gnu::noinline]] void CmpRMAlone(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Alu<CMP, uint32_t>(c, c.reg[i->reg], Read<uint32_t>(c, i->segment, Ea(c, i)));
    Next(c, i);
}

template <class S, int CC> void Fused(Cpu& c, const Insn* i) {
    if (!S::Do(c, i)) return CmpRMAlone(c, i);
    const Insn* j = i + 1;
    if (Cond<CC>(c)) return JccLeaves(c, j);
    j->stays++;
    Next(c, j);
}

// The conditions fused: Z, NZ, B, AE, BE, A, L, GE, LE, G (not O, S, P).
template <class S> Exec ForCondition(int cc) {
    switch (cc) {
    case 2: return Fused<S, 2>;
    case 3: return Fused<S, 3>;
    case 4: return Fused<S, 4>;
    case 5: return Fused<S, 5>;
    case 6: return Fused<S, 6>;
    case 7: return Fused<S, 7>;
    case 12: return Fused<S, 12>;
    case 13: return Fused<S, 13>;
    case 14: return Fused<S, 14>;
    case 15: return Fused<S, 15>;
    default: return nullptr;
    }
}

}  // namespace

bool Fuse(Insn& i, const Insn& jcc) {
    if (!i.o32 || i.fault != FaultKind::None) return false;
    int cc = (jcc.op & 15) ^ (jcc.inverted ? 1 : 0);
    if (Exec r = ReturnFusedWithJcc(i, cc)) {
        i.exec = r;
        return true;
    }
    bool group = i.op == 0x81 || i.op == 0x83;
    int x = i.rm, y = i.reg;
    Exec e = nullptr;
    if (i.op == 0x3B && i.mem) {
        e = i.based && i.segment == DS ? ForCondition<CmpRBased>(cc) : ForCondition<CmpRM>(cc);
    } else if (i.mem) {
        return false;
    } else if (i.op == 0x39 || i.op == 0x3B) {
        if (i.op == 0x3B) std::swap(x, y);
        e = ForCondition<CmpRR>(cc);
    } else if ((group && i.reg == CMP) || i.op == 0x3D) {
        if (i.op == 0x3D) x = EAX;
        e = ForCondition<CmpRI>(cc);
    } else if (i.op == 0x01 || i.op == 0x03) {
        if (i.op == 0x03) std::swap(x, y);
        e = x == y ? ForCondition<AddSelf>(cc) : ForCondition<AddRR>(cc);
    } else if ((group && i.reg == SUB) || i.op == 0x2D) {
        if (i.op == 0x2D) x = EAX;
        e = ForCondition<SubRI>(cc);
    } else if (i.op == 0x85) {
        e = ForCondition<TestRR>(cc);
    } else if (i.op >= 0x40 && i.op <= 0x4F) {
        x = i.op & 7;
        e = i.op >= 0x48 ? ForCondition<IncDecR<true>>(cc) : ForCondition<IncDecR<false>>(cc);
    }
    if (!e) return false;
    if (!i.mem) {
        i.base = uint8_t(x);
        i.index = uint8_t(y);
    }
    i.exec = e;
    return true;
}

}  // namespace cpu
