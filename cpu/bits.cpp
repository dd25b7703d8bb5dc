// BT, BTS, BTR, BTC (register and immediate bit offsets), BSF and BSR.
#include "cpu/exec.h"

namespace cpu {

namespace {

enum { BT, BTS, BTR, BTC };

// BT, BTS, BTR, BTC with the bit offset from a register (0F A3, AB, B3,
// BB) or an immediate (0F BA /4-/7).
struct BitOp {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        const int w = Bits<T>::n;
        bool fromRegister = i->op != 0x1BA;
        int op = fromRegister ? (i->op >> 3) & 3 : i->reg - 4;
        uint32_t offset = fromRegister ? GetReg<T>(c, i->reg) : i->imm & 0xFF;
        uint32_t ea = EaOf<M>(c, i);
        if (M && fromRegister) {
            // A register bit offset is signed and may reach beyond the operand.
            int32_t index = w == 32 ? int32_t(offset) >> 5 : int32_t(int16_t(offset)) >> 4;
            ea = EaPlus(i, ea, uint32_t(index) * uint32_t(sizeof(T)));
        }
        unsigned bit = offset & (w - 1);
        T v = op == BT ? GetE<T, M>(c, i, ea) : GetModifyE<T, M>(c, i, ea);
        T m = T(T(1) << bit);
        SetCF(c, (v & m) != 0);
        if (op != BT) SetE<T, M>(c, i, ea, op == BTS ? T(v | m) : op == BTR ? T(v & T(~m)) : T(v ^ m));
        Next(c, i);
    }
};

struct BitScan {  // 0F BC BSF, 0F BD BSR
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t v = GetE<T, M>(c, i, EaOf<M>(c, i));
        if (v == 0) {
            SetFlag(c, ZF, true);  // the destination keeps its value
        } else {
            SetFlag(c, ZF, false);
            SetReg<T>(c, i->reg, T(i->op == 0x1BC ? __builtin_ctz(v) : 31 - __builtin_clz(v)));
        }
        Next(c, i);
    }
};

void Invalid(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Raise(c, FaultKind::UD);
}

}  // namespace

void InstallBits() {
    for (int op : {0x1A3, 0x1AB, 0x1B3, 0x1BB}) SetForm(uint16_t(op), Sized<BitOp>());
    for (int r = 0; r < 4; r++) SetGroupForm(0x1BA, r, Ending(One(Invalid)));
    for (int r = 4; r < 8; r++) SetGroupForm(0x1BA, r, Sized<BitOp>());
    SetForm(0x1BC, Sized<BitScan>());
    SetForm(0x1BD, Sized<BitScan>());
}

}  // namespace cpu
