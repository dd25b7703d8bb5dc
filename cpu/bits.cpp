// BT, BTS, BTR, BTC (register and immediate bit offsets), BSF and BSR.
#include "cpu/exec.h"

namespace cpu {

namespace {

enum { BT, BTS, BTR, BTC };

template <typename T> void BitOp(Cpu& c, Insn& i, int op, uint32_t offset, bool fromRegister) {
    const int w = Bits<T>::n;
    Insn at = i;
    if (i.mem && fromRegister) {
        // A register bit offset is signed and may reach beyond the operand.
        int32_t index = w == 32 ? int32_t(offset) >> 5 : int32_t(int16_t(offset)) >> 4;
        at.ea = EaPlus(i, uint32_t(index) * uint32_t(sizeof(T)));
    }
    unsigned bit = offset & (w - 1);
    T v = op == BT ? GetE<T>(c, at) : GetModify<T>(c, at);
    T m = T(T(1) << bit);
    SetFlag(c, CF, (v & m) != 0);
    switch (op) {
    case BT: return;
    case BTS: v |= m; break;
    case BTR: v &= T(~m); break;
    default: v ^= m; break;
    }
    SetE<T>(c, at, v);
}

void BitReg(Cpu& c, Insn& i) {
    int op = (i.op >> 3) & 3;  // A3 BT, AB BTS, B3 BTR, BB BTC
    if (i.o32) BitOp<uint32_t>(c, i, op, c.reg[i.reg], true);
    else BitOp<uint16_t>(c, i, op, c.reg[i.reg] & 0xFFFF, true);
}
void BitImm(Cpu& c, Insn& i) {
    if (i.reg < 4) Raise(c, FaultKind::UD);
    if (i.o32) BitOp<uint32_t>(c, i, i.reg - 4, i.imm & 0xFF, false);
    else BitOp<uint16_t>(c, i, i.reg - 4, i.imm & 0xFF, false);
}

void BitScan(Cpu& c, Insn& i) {
    uint32_t v = i.o32 ? GetE<uint32_t>(c, i) : GetE<uint16_t>(c, i);
    if (v == 0) {
        c.eflags |= ZF;  // the destination keeps its value
        return;
    }
    c.eflags &= ~ZF;
    uint32_t index = i.op == 0x1BC ? uint32_t(__builtin_ctz(v)) : uint32_t(31 - __builtin_clz(v));
    if (i.o32) c.reg[i.reg] = index;
    else SetReg<uint16_t>(c, i.reg, uint16_t(index));
}

}  // namespace

void InstallBits(Handler* t) {
    t[0x1A3] = t[0x1AB] = t[0x1B3] = t[0x1BB] = BitReg;
    t[0x1BA] = BitImm;
    t[0x1BC] = t[0x1BD] = BitScan;
}

}  // namespace cpu
