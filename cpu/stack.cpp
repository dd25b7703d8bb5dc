// PUSH and POP of registers, immediates, memory and segment registers,
// PUSHA/POPA, PUSHF/POPF, ENTER and LEAVE. The stack's width is the SS
// descriptor's B bit; the operand size is the instruction's. The stack
// pointer moves after every access that can fault.
#include "cpu/exec.h"

namespace cpu {

namespace {

template <typename T> [[gnu::noinline, gnu::cold]] void PushRegSlow(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Push<T>(c, GetReg<T>(c, i->op & 7));
    Next(c, i);
}
struct PushReg {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        uint32_t mask = c.seg[SS].offsetMask, esp = c.reg[ESP];
        uint32_t sp = (esp - sizeof(T)) & mask;
        if (!TryWrite<T>(c, SS, sp, GetReg<T>(c, i->op & 7))) return PushRegSlow<T>(c, i);
        c.reg[ESP] = (esp & ~mask) | sp;
        Next(c, i);
    }
};
template <typename T> [[gnu::noinline, gnu::cold]] void PopRegSlow(Cpu& c, const Insn* i) {
    c.cur_ = i;
    T v = Pop<T>(c);
    SetReg<T>(c, i->op & 7, v);
    Next(c, i);
}
struct PopReg {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        uint32_t mask = c.seg[SS].offsetMask, esp = c.reg[ESP];
        uint32_t sp = esp & mask;
        T v;
        if (!TryRead<T>(c, SS, sp, &v)) return PopRegSlow<T>(c, i);
        c.reg[ESP] = (esp & ~mask) | ((sp + sizeof(T)) & mask);
        SetReg<T>(c, i->op & 7, v);
        Next(c, i);
    }
};
struct PushI {  // the decoder sign-extends 6A's byte
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        Push<T>(c, T(i->imm));
        Next(c, i);
    }
};

// POP Ev: an address based on ESP is taken after the pop.
struct PopE {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t sp = StackPointer(c);
        T v = Read<T>(c, SS, sp);
        if (M) {
            uint32_t ea = Ea(c, i);
            if (i->espBase) ea = EaPlus(i, ea, sizeof(T));
            Write<T>(c, i->segment, ea, v);
            SetStackPointer(c, sp + sizeof(T));
        } else {
            SetStackPointer(c, sp + sizeof(T));
            SetReg<T>(c, i->rm, v);
        }
        Next(c, i);
    }
};

int SegOf(uint16_t op) {
    switch (op) {
    case 0x06: case 0x07: return ES;
    case 0x0E: return CS;
    case 0x16: case 0x17: return SS;
    case 0x1E: case 0x1F: return DS;
    case 0x1A0: case 0x1A1: return FS;
    default: return GS;
    }
}

struct PushSeg {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        Push<T>(c, T(c.seg[SegOf(i->op)].selector));
        Next(c, i);
    }
};
// The stack pointer moves by the size of the stack the selector came from,
// after the new segment is in (a fault leaves it as it was).
struct PopSeg {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        const int SEG = SegOf(i->op);
        uint32_t sp = StackPointer(c);
        uint16_t sel = uint16_t(Read<T>(c, SS, sp));
        uint32_t mask = c.seg[SS].offsetMask;
        uint32_t esp = (c.reg[ESP] & ~mask) | ((sp + sizeof(T)) & mask);
        LoadDataSegment(c, SEG, sel);
        c.reg[ESP] = esp;
        if (SEG == SS) c.noTrap_ = true;
        Next(c, i);
    }
};

struct Pusha {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t sp = StackPointer(c);
        for (int r = EAX; r <= EDI; r++)
            Write<T>(c, SS, StackWrap(c, sp - uint32_t(r + 1) * sizeof(T)), T(c.reg[r]));
        SetStackPointer(c, sp - 8 * sizeof(T));
        Next(c, i);
    }
};
// All eight read before any is written, so a fault on the way changes none.
struct Popa {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        T v[8];
        for (int r = EDI; r >= EAX; r--) v[r] = PeekStack<T>(c, uint32_t(EDI - r) * sizeof(T));
        for (int r = EAX; r <= EDI; r++)
            if (r != ESP) SetReg<T>(c, r, v[r]);
        SetStackPointer(c, StackPointer(c) + 8 * sizeof(T));
        Next(c, i);
    }
};

struct Pushf {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        Push<T>(c, T(Flags(c) & 0x00FCFFFFu));
        Next(c, i);
    }
};
// Ends the block: TF may be set.
struct Popf {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t v = Pop<T>(c);
        SetFlags(c, (Flags(c) & ~USER_FLAGS) | (v & USER_FLAGS) | 2);
        c.attention_ |= Cpu::POPPED_FLAGS;
        c.eip = i->next;
    }
};

struct Enter {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t size = i->imm & 0xFFFF;
        int level = i->imm2 & 31;
        uint32_t sp = StackPointer(c);
        auto push = [&](uint32_t v) {
            sp = StackWrap(c, sp - sizeof(T));
            Write<T>(c, SS, sp, T(v));
        };
        push(c.reg[EBP]);
        uint32_t frame = sp;
        uint32_t bp = StackWrap(c, c.reg[EBP]);
        if (level > 0) {
            for (int k = 1; k < level; k++) {
                bp = StackWrap(c, bp - sizeof(T));
                push(Read<T>(c, SS, bp));
            }
            push(frame);
        }
        // Reserve the locals: the new top of stack must be writable.
        uint32_t top = StackWrap(c, sp - size);
        if (size) CheckLimit(c, SS, top, 1);
        SetReg<T>(c, EBP, T(frame));
        SetStackPointer(c, top);
        Next(c, i);
    }
};

struct Leave {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t bp = StackWrap(c, c.reg[EBP]);
        T v = Read<T>(c, SS, bp);
        SetStackPointer(c, bp + sizeof(T));
        SetReg<T>(c, EBP, v);
        Next(c, i);
    }
};

void Invalid(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Raise(c, FaultKind::UD);
}

}  // namespace

void InstallStack() {
    for (int k = 0; k < 8; k++) {
        SetForm(uint16_t(0x50 + k), SizedOnly<PushReg>());
        SetForm(uint16_t(0x58 + k), SizedOnly<PopReg>());
    }
    SetForm(0x68, SizedOnly<PushI>());
    SetForm(0x6A, SizedOnly<PushI>());
    SetGroupForm(0x8F, 0, Sized<PopE>());
    for (int r = 1; r < 8; r++) SetGroupForm(0x8F, r, Ending(One(Invalid)));
    for (int op : {0x06, 0x0E, 0x16, 0x1E, 0x1A0, 0x1A8}) SetForm(uint16_t(op), SizedOnly<PushSeg>());
    for (int op : {0x07, 0x17, 0x1F, 0x1A1, 0x1A9}) SetForm(uint16_t(op), SizedOnly<PopSeg>());
    SetForm(0x60, SizedOnly<Pusha>());
    SetForm(0x61, SizedOnly<Popa>());
    SetForm(0x9C, SizedOnly<Pushf>());
    SetForm(0x9D, Ending(SizedOnly<Popf>()));
    SetForm(0xC8, SizedOnly<Enter>());
    SetForm(0xC9, SizedOnly<Leave>());
}

}  // namespace cpu
