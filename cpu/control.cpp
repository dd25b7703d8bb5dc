// Jumps, calls and returns, near and far; IRET; Jcc, SETcc, LOOP and JCXZ;
// the INC/DEC/CALL/JMP/PUSH groups FE and FF. The decoder gives a relative
// jump its target, wrapped to the operand size. Jumps, calls and returns
// end their block; Jcc, LOOP and JCXZ go on in it when not taken. The
// stack pointer moves last, after every access that can fault.
#include <utility>

#include "cpu/alu.h"
#include "cpu/blocks.h"

namespace cpu {

namespace {

// A conditional jump goes on in its block when not taken; taken, it gives
// back the budget of the rest of the block. A Jcc's target was checked
// against the limit as it was decoded (JccPastLimit), the others' here.
inline void Leave(Cpu& c, const Insn* i, uint32_t target) {
    c.budget_ += i->left - 1u;
    Settle(c, i);
    GotoFixed(c, i, target);
}
inline void Branch(Cpu& c, const Insn* i, uint32_t target) {
    if (target > c.seg[CS].limit) RaiseAt(c, i, FaultKind::GP, target, 0);
    Leave(c, i, target);
}

// A Jcc taken for the LEAVES-th time: a look at its sides, then the branch
// (out of line, so that no Jcc saves registers for it).
[[gnu::noinline]] void RetraceAndLeave(Cpu& c, const Insn* i) {
    Retrace(c, i);
    Leave(c, i, i->imm);
}
// One its block could follow either way (LEARNS) counts the times it
// leaves the block and goes on in it, for the side its block follows.
template <int CC, bool LEARNS = true> void Jcc(Cpu& c, const Insn* i) {
    if (Cond<CC>(c)) {
        if (LEARNS && ++i->exits == LEAVES) return RetraceAndLeave(c, i);
        Leave(c, i, i->imm);
    } else {
        if (LEARNS) i->stays++;
        Next(c, i);
    }
}
template <int CC> Exec PlainJcc() { return Jcc<CC, false>; }

}  // namespace

void JccLeaves(Cpu& c, const Insn* jcc) {
    if ((jcc->turnable || jcc->inverted) && ++jcc->exits == LEAVES) return RetraceAndLeave(c, jcc);
    Leave(c, jcc, jcc->imm);
}

namespace {

const Exec PLAIN_JCC[16] = {PlainJcc<0>(),  PlainJcc<1>(),  PlainJcc<2>(),  PlainJcc<3>(),
                            PlainJcc<4>(),  PlainJcc<5>(),  PlainJcc<6>(),  PlainJcc<7>(),
                            PlainJcc<8>(),  PlainJcc<9>(),  PlainJcc<10>(), PlainJcc<11>(),
                            PlainJcc<12>(), PlainJcc<13>(), PlainJcc<14>(), PlainJcc<15>()};

bool Condition(const Cpu& c, int cc) {
    switch (cc) {
    case 0: return Cond<0>(c);
    case 1: return Cond<1>(c);
    case 2: return Cond<2>(c);
    case 3: return Cond<3>(c);
    case 4: return Cond<4>(c);
    case 5: return Cond<5>(c);
    case 6: return Cond<6>(c);
    case 7: return Cond<7>(c);
    case 8: return Cond<8>(c);
    case 9: return Cond<9>(c);
    case 10: return Cond<10>(c);
    case 11: return Cond<11>(c);
    case 12: return Cond<12>(c);
    case 13: return Cond<13>(c);
    case 14: return Cond<14>(c);
    default: return Cond<15>(c);
    }
}

// A Jcc whose target is past the code segment's limit: taken, #GP.
void PastLimit(Cpu& c, const Insn* i) {
    if (Condition(c, i->op & 15)) RaiseAt(c, i, FaultKind::GP, i->imm, 0);
    Next(c, i);
}

struct Setcc {
    template <bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        SetE<uint8_t, M>(c, i, EaOf<M>(c, i), Condition(c, i->op & 15) ? 1 : 0);
        Next(c, i);
    }
};

template <int CC> void InstallCondition() {
    SetForm(uint16_t(0x70 + CC), One(Jcc<CC>));
    SetForm(uint16_t(0x180 + CC), One(Jcc<CC>));
    SetForm(uint16_t(0x190 + CC), ModrmOnly<Setcc>());
}
template <int... CC> void InstallConditions(std::integer_sequence<int, CC...>) {
    int all[] = {(InstallCondition<CC>(), 0)...};
    (void)all;
}

void Jmp(Cpu& c, const Insn* i) { JumpTo(c, i, i->imm); }

// The target checked first, then the return address pushed.
template <typename T> void CallTo(Cpu& c, const Insn* i, uint32_t target) {
    if (target > c.seg[CS].limit) RaiseAt(c, i, FaultKind::GP, target, 0);
    Push<T>(c, T(i->next));
    Goto(c, target);
}
template <typename T> [[gnu::noinline, gnu::cold]] void CallNearSlow(Cpu& c, const Insn* i) {
    c.cur_ = i;
    CallTo<T>(c, i, i->imm);
}
struct CallNear {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        uint32_t target = i->imm;
        if (target > c.seg[CS].limit) RaiseAt(c, i, FaultKind::GP, target, 0);
        uint32_t mask = c.seg[SS].offsetMask, esp = c.reg[ESP];
        uint32_t sp = (esp - sizeof(T)) & mask;
        if (!TryWrite<T>(c, SS, sp, T(i->next))) return CallNearSlow<T>(c, i);
        c.reg[ESP] = (esp & ~mask) | sp;
        GotoFixed(c, i, target);
    }
};

template <typename T, bool RELEASE> [[gnu::noinline, gnu::cold]] void RetNearSlow(Cpu& c, const Insn* i) {
    c.cur_ = i;
    uint32_t sp = StackPointer(c);
    uint32_t target = Read<T>(c, SS, sp);
    if (target > c.seg[CS].limit) RaiseAt(c, i, FaultKind::GP, target, 0);
    SetStackPointer(c, sp + sizeof(T) + (RELEASE ? (i->imm & 0xFFFF) : 0));
    Goto(c, target);
}
template <bool RELEASE> struct RetNear {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        uint32_t mask = c.seg[SS].offsetMask, esp = c.reg[ESP];
        uint32_t sp = esp & mask;
        T target;
        if (!TryRead<T>(c, SS, sp, &target)) return RetNearSlow<T, RELEASE>(c, i);
        if (target > c.seg[CS].limit) RaiseAt(c, i, FaultKind::GP, target, 0);
        c.reg[ESP] = (esp & ~mask) | ((sp + sizeof(T) + (RELEASE ? (i->imm & 0xFFFF) : 0)) & mask);
        Goto(c, target);
    }
};

// In a block that runs through the CALL: the return address pushed, the
// target (checked against the limit by the decoder) next in the block.
template <typename T> [[gnu::noinline, gnu::cold]] void CallInBlockSlow(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Push<T>(c, T(i->next));
    Next(c, i);
}
struct CallInBlockRun {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        uint32_t mask = c.seg[SS].offsetMask, esp = c.reg[ESP];
        uint32_t sp = (esp - sizeof(T)) & mask;
        if (!TryWrite<T>(c, SS, sp, T(i->next))) return CallInBlockSlow<T>(c, i);
        c.reg[ESP] = (esp & ~mask) | sp;
        Next(c, i);
    }
};

// A deferred CALL (blocks.h): the return address written, ESP left.
template <typename T> [[gnu::noinline, gnu::cold]] void DeferredCallSlow(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Write<T>(c, SS, StackWrap(c, c.reg[ESP] - i->imm2), T(i->next));
    Next(c, i);
}
struct DeferredCallRun {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        uint32_t sp = (c.reg[ESP] - i->imm2) & c.seg[SS].offsetMask;
        if (!TryWrite<T>(c, SS, sp, T(i->next))) return DeferredCallSlow<T>(c, i);
        Next(c, i);
    }
};
// The RET n of a deferred CALL: ESP up by n.
void DeferredRelease(Cpu& c, const Insn* i) {
    uint32_t mask = c.seg[SS].offsetMask, esp = c.reg[ESP];
    c.reg[ESP] = (esp & ~mask) | ((esp + (i->imm & 0xFFFF)) & mask);
    Next(c, i);
}

// A RET in a block that ran through its CALL: to the CALL's next
// instruction (imm2, within the limit) it goes on in the block; anywhere
// else it leaves the block as a RET does, giving back the budget of the
// rest.
template <typename T, bool RELEASE> void ReturnFrom(Cpu& c, const Insn* i, uint32_t sp, uint32_t target) {
    if (target == i->imm2) {
        SetStackPointer(c, sp + sizeof(T) + (RELEASE ? (i->imm & 0xFFFF) : 0));
        return Next(c, i);
    }
    if (target > c.seg[CS].limit) RaiseAt(c, i, FaultKind::GP, target, 0);
    c.budget_ += i->left - 1u;
    SetStackPointer(c, sp + sizeof(T) + (RELEASE ? (i->imm & 0xFFFF) : 0));
    Goto(c, target);
}
template <typename T, bool RELEASE> [[gnu::noinline, gnu::cold]] void ReturnInBlockSlow(Cpu& c, const Insn* i) {
    c.cur_ = i;
    uint32_t sp = StackPointer(c);
    ReturnFrom<T, RELEASE>(c, i, sp, Read<T>(c, SS, sp));
}
template <bool RELEASE> struct ReturnInBlockRun {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        uint32_t mask = c.seg[SS].offsetMask, esp = c.reg[ESP];
        uint32_t sp = esp & mask;
        T target;
        if (!TryRead<T>(c, SS, sp, &target)) return ReturnInBlockSlow<T, RELEASE>(c, i);
        if (target != i->imm2) return ReturnFrom<T, RELEASE>(c, i, sp, target);
        c.reg[ESP] = (esp & ~mask) | ((sp + sizeof(T) + (RELEASE ? (i->imm & 0xFFFF) : 0)) & mask);
        Next(c, i);
    }
};

// A 32-bit RET in a block, fused with the Jcc after it (a callee that
// answers in the flags): back to the CALL's next instruction it goes on to
// the branch; anywhere else it runs as the RET alone, and the Jcc after it
// as itself.
template <int CC> void ReturnThenJcc(Cpu& c, const Insn* i) {
    uint32_t mask = c.seg[SS].offsetMask, esp = c.reg[ESP];
    uint32_t sp = esp & mask;
    uint32_t target;
    if (!TryRead<uint32_t>(c, SS, sp, &target) || target != i->imm2)
        return ReturnInBlockRun<false>::Run<uint32_t>(c, i);
    c.reg[ESP] = (esp & ~mask) | ((sp + 4) & mask);
    const Insn* j = i + 1;
    if (Cond<CC>(c)) return JccLeaves(c, j);
    j->stays++;
    Next(c, j);
}

// The return address goes below CS, both written before the stack pointer
// moves; the target was checked before either.
template <typename T> void FarCall(Cpu& c, const Insn* i, uint16_t selector, uint32_t offset) {
    offset = T(offset);
    CheckFarTarget(c, selector, offset, false);
    uint32_t sp = StackPointer(c);
    uint32_t high = StackWrap(c, sp - sizeof(T)), low = StackWrap(c, sp - 2 * sizeof(T));
    Write<T>(c, SS, high, T(c.seg[CS].selector));
    Write<T>(c, SS, low, T(i->next));
    SetStackPointer(c, low);
    FarTransfer(c, selector, offset, false);
}
template <typename T> void FarJump(Cpu& c, uint16_t selector, uint32_t offset) {
    FarTransfer(c, selector, T(offset), false);
}

struct CallFarPtr {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        FarCall<T>(c, i, uint16_t(i->imm2), i->imm);
    }
};
struct JmpFarPtr {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        FarJump<T>(c, uint16_t(i->imm2), i->imm);
    }
};

template <bool RELEASE> struct RetFar {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t offset = PeekStack<T>(c, 0);
        uint16_t selector = PeekStack<uint16_t>(c, sizeof(T));
        FarTransfer(c, selector, offset, true);
        SetStackPointer(c, StackPointer(c) + 2 * sizeof(T) + (RELEASE ? (i->imm & 0xFFFF) : 0));
    }
};

// IRET at CPL 3: with NT, a return to the task that nested this one, which
// the host's task has not (its back link is null: #TS(0)); otherwise a far
// return to the same level that also pops the flags as POPF does (IOPL and
// IF stay; RF has nothing to do without debug registers; VM is CPL 0's).
struct Iret {
    template <typename T> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        if (c.eflags & NT) Raise(c, FaultKind::TS, 0, 0);
        uint32_t offset = PeekStack<T>(c, 0);
        uint16_t selector = PeekStack<uint16_t>(c, sizeof(T));
        uint32_t flags = PeekStack<T>(c, 2 * sizeof(T));
        FarTransfer(c, selector, offset, true);
        SetFlags(c, (Flags(c) & ~USER_FLAGS) | (flags & USER_FLAGS) | 2);
        c.attention_ |= Cpu::POPPED_FLAGS;
        SetStackPointer(c, StackPointer(c) + 3 * sizeof(T));
    }
};

// LOOP, LOOPE, LOOPNE: the count is written after the jump, which may fault.
template <int KIND> struct Loop {  // E0 LOOPNE, E1 LOOPE, E2 LOOP
    template <bool A32> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t count = A32 ? c.reg[ECX] - 1 : ((c.reg[ECX] - 1) & 0xFFFF);
        bool go = count != 0;
        if (KIND == 0) go = go && !GetZF(c);
        if (KIND == 1) go = go && GetZF(c);
        if (go && i->imm > c.seg[CS].limit) RaiseAt(c, i, FaultKind::GP, i->imm, 0);
        if (A32) c.reg[ECX] = count;
        else SetReg<uint16_t>(c, ECX, uint16_t(count));
        if (go) Branch(c, i, i->imm);
        else Next(c, i);
    }
};
struct Jcxz {
    template <bool A32> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t count = A32 ? c.reg[ECX] : (c.reg[ECX] & 0xFFFF);
        if (count == 0) Branch(c, i, i->imm);
        else Next(c, i);
    }
};
// By address size rather than operand size.
template <class F> Exec ByAddressSize(const Insn& i, bool* ends) {
    *ends = false;
    return i.a32 ? F::template Run<true> : F::template Run<false>;
}

template <bool DEC> struct IncDecE {
    template <typename T, bool M> [[gnu::noinline, gnu::cold]] static void Slow(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t ea = EaOf<M>(c, i);
        SetE<T, M>(c, i, ea, IncDec<T>(c, GetModifyE<T, M>(c, i, ea), DEC));
        Next(c, i);
    }
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        uint32_t ea = EaOf<M>(c, i);
        T v;
        if (!TryModifyE<T, M>(c, i, ea, &v)) return Slow<T, M>(c, i);
        PutE<T, M>(c, i, ea, IncDec<T>(c, v, DEC));
        Next(c, i);
    }
};
struct CallE {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        CallTo<T>(c, i, GetE<T, M>(c, i, EaOf<M>(c, i)));
    }
};
struct JmpE {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        uint32_t target = GetE<T, M>(c, i, EaOf<M>(c, i));
        if (target > c.seg[CS].limit) RaiseAt(c, i, FaultKind::GP, target, 0);
        Goto(c, target);
    }
};
struct PushE {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        Push<T>(c, GetE<T, M>(c, i, EaOf<M>(c, i)));
        Next(c, i);
    }
};
// CALL FAR and JMP FAR through memory: offset, then selector.
template <bool CALL> struct FarE {
    template <typename T, bool M> static void Run(Cpu& c, const Insn* i) {
        c.cur_ = i;
        if (!M) Raise(c, FaultKind::UD);
        uint32_t ea = Ea(c, i);
        uint32_t offset = Read<T>(c, i->segment, ea);
        uint16_t selector = Read<uint16_t>(c, i->segment, EaPlus(i, ea, sizeof(T)));
        if (CALL) FarCall<T>(c, i, selector, offset);
        else FarJump<T>(c, selector, offset);
    }
};

void Invalid(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Raise(c, FaultKind::UD);
}

}  // namespace

Exec CallInBlock(const Insn& call) {
    return call.o32 ? CallInBlockRun::Run<uint32_t> : CallInBlockRun::Run<uint16_t>;
}
Exec ReturnFusedWithJcc(const Insn& ret, int cc) {
    if (ret.op != 0xC3 || !ret.o32 || ret.exec != ReturnInBlockRun<false>::Run<uint32_t>) return nullptr;
    switch (cc) {
    case 2: return ReturnThenJcc<2>;
    case 3: return ReturnThenJcc<3>;
    case 4: return ReturnThenJcc<4>;
    case 5: return ReturnThenJcc<5>;
    case 6: return ReturnThenJcc<6>;
    case 7: return ReturnThenJcc<7>;
    case 12: return ReturnThenJcc<12>;
    case 13: return ReturnThenJcc<13>;
    case 14: return ReturnThenJcc<14>;
    case 15: return ReturnThenJcc<15>;
    default: return nullptr;
    }
}
Exec ReturnInBlock(const Insn& ret) {
    if (ret.op == 0xC2) return ret.o32 ? ReturnInBlockRun<true>::Run<uint32_t> : ReturnInBlockRun<true>::Run<uint16_t>;
    return ret.o32 ? ReturnInBlockRun<false>::Run<uint32_t> : ReturnInBlockRun<false>::Run<uint16_t>;
}
Exec DeferredCall(const Insn& call) {
    return call.o32 ? DeferredCallRun::Run<uint32_t> : DeferredCallRun::Run<uint16_t>;
}
Exec DeferredReturn(const Insn&) { return DeferredRelease; }
void JumpInBlock(Cpu& c, const Insn* i) { Next(c, i); }
Exec UnturnedJcc(const Insn& jcc) { return PLAIN_JCC[jcc.op & 15]; }
Exec JccPastLimit() { return PastLimit; }
Exec InvertedJcc(const Insn& jcc) {
    Insn opposite = jcc;
    opposite.op ^= 1;
    bool ends;
    return PickHandler(opposite, &ends);
}

void InstallControl() {
    InstallConditions(std::make_integer_sequence<int, 16>());
    SetForm(0xEB, Ending(One(Jmp)));
    SetForm(0xE9, Ending(One(Jmp)));
    SetForm(0xE8, Ending(SizedOnly<CallNear>()));
    SetForm(0xC3, Ending(SizedOnly<RetNear<false>>()));
    SetForm(0xC2, Ending(SizedOnly<RetNear<true>>()));
    SetForm(0xCB, Ending(SizedOnly<RetFar<false>>()));
    SetForm(0xCA, Ending(SizedOnly<RetFar<true>>()));
    SetForm(0xCF, Ending(SizedOnly<Iret>()));
    SetForm(0x9A, Ending(SizedOnly<CallFarPtr>()));
    SetForm(0xEA, Ending(SizedOnly<JmpFarPtr>()));
    SetForm(0xE0, Picked(ByAddressSize<Loop<0>>));
    SetForm(0xE1, Picked(ByAddressSize<Loop<1>>));
    SetForm(0xE2, Picked(ByAddressSize<Loop<2>>));
    SetForm(0xE3, Picked(ByAddressSize<Jcxz>));
    SetGroupForm(0xFE, 0, Byte<IncDecE<false>>());
    SetGroupForm(0xFE, 1, Byte<IncDecE<true>>());
    for (int r = 2; r < 8; r++) SetGroupForm(0xFE, r, Ending(One(Invalid)));
    SetGroupForm(0xFF, 0, Sized<IncDecE<false>>());
    SetGroupForm(0xFF, 1, Sized<IncDecE<true>>());
    SetGroupForm(0xFF, 2, Ending(Sized<CallE>()));
    SetGroupForm(0xFF, 3, Ending(Sized<FarE<true>>()));
    SetGroupForm(0xFF, 4, Ending(Sized<JmpE>()));
    SetGroupForm(0xFF, 5, Ending(Sized<FarE<false>>()));
    SetGroupForm(0xFF, 6, Sized<PushE>());
    SetGroupForm(0xFF, 7, Ending(One(Invalid)));
}

}  // namespace cpu
