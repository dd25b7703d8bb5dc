// BT, BTS, BTR, BTC (register and immediate bit offsets), BSF and BSR.
#include "cpu/exec.h"

namespace cpu {

namespace {

enum { BT, BTS, BTR, BTC };

template <int OP, typename T, bool M> void BitOp(Cpu& c, const Insn* i, uint32_t offset, bool fromRegister) {
    const int w = Bits<T>::n;
    uint32_t ea = EaOf<M>(c, i);
    if (M && fromRegister) {
        // A register bit offset is signed and may reach beyond the operand.
        int32_t index = w == 32 ? int32_t(offset) >> 5 : int32_t(int16_t(offset)) >> 4;
        ea = EaPlus(i, ea, uint32_t(index) * uint32_t(sizeof(T)));
    }
    unsigned bit = offset & (w - 1);
    T v = OP == BT ? GetE<T, M>(c, i, ea) : GetModifyE<T, M>(c, i, ea);
    T m = T(T(1) << bit);
    SetCF(c, (v & m) != 0);
    switch (OP) {
    case BT: return;
    case BTS: v |= m; break;
    case BTR: v &= T(~m); break;
    default: v ^= m; break;
    }
    SetE<T, M>(c, i, ea, v);
}

template <int OP> struct BitReg {  // A3 BT, AB BTS, B3 BTR, BB BTC
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        BitOp<OP, T, M>(c, i, GetReg<T>(c, i->reg), true);
        Next(c, i);
    }
};
template <int OP> struct BitImm {  // BA /4-/7
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        BitOp<OP, T, M>(c, i, i->imm & 0xFF, false);
        Next(c, i);
    }
};

template <bool FORWARD> struct BitScan {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        uint32_t v = GetE<T, M>(c, i, EaOf<M>(c, i));
        if (v == 0) {
            SetFlag(c, ZF, true);  // the destination keeps its value
        } else {
            SetFlag(c, ZF, false);
            SetReg<T>(c, i->reg, T(FORWARD ? __builtin_ctz(v) : 31 - __builtin_clz(v)));
        }
        Next(c, i);
    }
};

void Invalid(Cpu& c, const Insn*) { Raise(c, FaultKind::UD); }

}  // namespace

void InstallBits() {
    SetForm(0x1A3, Sized<BitReg<BT>>());
    SetForm(0x1AB, Sized<BitReg<BTS>>());
    SetForm(0x1B3, Sized<BitReg<BTR>>());
    SetForm(0x1BB, Sized<BitReg<BTC>>());
    for (int r = 0; r < 4; r++) SetGroupForm(0x1BA, r, Ending(One(Invalid)));
    SetGroupForm(0x1BA, 4, Sized<BitImm<BT>>());
    SetGroupForm(0x1BA, 5, Sized<BitImm<BTS>>());
    SetGroupForm(0x1BA, 6, Sized<BitImm<BTR>>());
    SetGroupForm(0x1BA, 7, Sized<BitImm<BTC>>());
    SetForm(0x1BC, Sized<BitScan<true>>());
    SetForm(0x1BD, Sized<BitScan<false>>());
}

}  // namespace cpu
