// The exchanges: XCHG of a register with a register or memory, XADD and
// CMPXCHG (the 486's, which borrowed code may use). Each writes its memory
// operand before its registers, and XADD and CMPXCHG check that write
// before they set the flags, so a fault leaves the registers, the flags and
// the memory as they were. XCHG takes the fast path of its operand, or runs
// again on the full one (Slow).
#include "cpu/alu.h"

namespace cpu {

namespace {

struct XchgEG {
    template <typename T, bool M> [[gnu::noinline, gnu::cold]] static void Slow(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t ea = EaOf<M>(c, i);
        T a = GetE<T, M>(c, i, ea);
        SetE<T, M>(c, i, ea, GetReg<T>(c, i->reg));
        SetReg<T>(c, i->reg, a);
        Next(c, i);
    }
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        uint32_t ea = EaOf<M>(c, i);
        T a;
        if (!TryModifyE<T, M>(c, i, ea, &a)) return Slow<T, M>(c, i);
        PutE<T, M>(c, i, ea, GetReg<T>(c, i->reg));
        SetReg<T>(c, i->reg, a);
        Next(c, i);
    }
};
// XCHG of the two bytes of one register (AL with AH, ...): its low word
// swapped, one write.
void XchgHalves(Cpu& c, const Insn* i) {
    uint32_t v = c.reg[i->rm & 3];
    c.reg[i->rm & 3] = (v & 0xFFFF0000u) | (v << 8 & 0xFF00u) | (v >> 8 & 0xFFu);
    Next(c, i);
}
Exec PickXchgByte(const Insn& i, bool* ends) {
    *ends = false;
    if (!i.mem && (i.rm ^ i.reg) == 4) return XchgHalves;
    return i.mem ? XchgEG::Run<uint8_t, true> : XchgEG::Run<uint8_t, false>;
}
struct XchgEaxReg {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        int r = i->op & 7;
        T t = GetReg<T>(c, EAX);
        SetReg<T>(c, EAX, GetReg<T>(c, r));
        SetReg<T>(c, r, t);
        Next(c, i);
    }
};

// The register takes the old destination; with both operands one register,
// the sum is what stays. To memory the register is written after the store.
struct Xadd {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t ea = EaOf<M>(c, i);
        T d = GetModifyE<T, M>(c, i, ea);
        T s = GetReg<T>(c, i->reg);
        T sum = AddFlags<T>(c, d, s, 0);
        if (M) {
            SetE<T, M>(c, i, ea, sum);
            SetReg<T>(c, i->reg, d);
        } else {
            SetReg<T>(c, i->reg, d);
            SetE<T, M>(c, i, ea, sum);
        }
        Next(c, i);
    }
};

struct Cmpxchg {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t ea = EaOf<M>(c, i);
        T d = GetModifyE<T, M>(c, i, ea);
        T a = GetReg<T>(c, EAX);
        SubFlags<T>(c, a, d, 0);
        if (a == d) {
            SetE<T, M>(c, i, ea, GetReg<T>(c, i->reg));
        } else {
            if (M) SetE<T, M>(c, i, ea, d);  // the 486 writes the old value back
            SetReg<T>(c, EAX, d);
        }
        Next(c, i);
    }
};

}  // namespace

void InstallExchange() {
    SetForm(0x86, Picked(PickXchgByte));
    SetForm(0x87, Sized<XchgEG>());
    for (int k = 0x91; k <= 0x97; k++) SetForm(uint16_t(k), SizedOnly<XchgEaxReg>());
    SetForm(0x1C0, Byte<Xadd>());
    SetForm(0x1C1, Sized<Xadd>());
    SetForm(0x1B0, Byte<Cmpxchg>());
    SetForm(0x1B1, Sized<Cmpxchg>());
}

}  // namespace cpu
