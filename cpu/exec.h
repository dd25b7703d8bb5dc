// Internals shared by the instruction files: the decoded instruction and
// its handler, the forms the decoder picks handlers from, operand access,
// memory access through the segments, the stack, the fault signal.
#pragma once

#include <cstring>
#include <initializer_list>

#include "cpu/cpu.h"
#include "cpu/flags.h"

namespace cpu {

// An access or an instruction that faults sets LastFault() and jumps to
// the catcher (Cpu::catcher_) with CAUGHT_FAULT: the code it leaves holds
// nothing that would need undoing. Each catcher is a function that calls
// setjmp itself, sets catcher_ to its buffer while it runs and puts the
// outer one back on either way.
const int CAUGHT_FAULT = 1;
const int CAUGHT_CROSSING = 2;  // the decoder's: the bytes run into another region
[[noreturn]] void Raise(Cpu& c, FaultKind kind, uint32_t address = 0, uint16_t code = 0);
// The instruction that faults is c.cur_: a handler that may fault sets it
// to itself first (the fast handlers, which cannot, leave it), or raises
// by RaiseAt.
[[noreturn]] inline void RaiseAt(Cpu& c, const Insn* i, FaultKind kind, uint32_t address = 0, uint16_t code = 0) {
    c.cur_ = i;
    Raise(c, kind, address, code);
}

// A handler runs its instruction and then the next one of the block
// (Next), or ends the block: it sets EIP and returns to the run loop.
typedef void (*Exec)(Cpu& c, const Insn* i);

struct Block;

// One decoded instruction of a block, a cache line. Its memory operand's
// offset is
// ((reg[base] & baseMask) + (reg[index] << scale & indexMask) + disp) & addrMask,
// computed each time it runs (reg[base] + disp alone for the commonest form).
struct alignas(64) Insn {
    Exec exec;
    uint32_t start;  // offset of the first byte (prefixes included)
    uint32_t next;   // offset after the last byte
    uint32_t imm;    // the immediate; a near jump's target
    uint32_t imm2;   // far pointer selector, ENTER's level
    uint32_t disp;
    uint32_t baseMask, indexMask, addrMask;
    uint16_t op;  // 0x000-0x0FF one byte, 0x100-0x1FF after 0F
    uint8_t mod : 2;
    // The stack bytes that CALLs of its block hold back from ESP as it
    // starts (blocks.h): ESP is that much lower at an exit from here.
    uint8_t deferred : 6;
    uint8_t reg, rm;
    uint8_t base, index, scale;
    uint8_t segment;  // segment of the memory operand (override or default)
    uint8_t rep;      // 0, 0xF2 (REPNE), 0xF3 (REP/REPE)
    uint8_t left;     // instructions from this one to the end of its block
    FaultKind fault;  // what an instruction that cannot be decoded raises
    bool o32 : 1, a32 : 1;
    bool mem : 1;       // the ModRM operand is memory
    bool espBase : 1;   // its address is based on ESP (POP takes it after the pop)
    bool inverted : 1;  // a Jcc its block follows to its target: it leaves for imm, the fall-through
    bool turnable : 1;  // a Jcc its block could follow to its target
    bool based : 1;     // its memory operand's offset is reg[base] + disp (32-bit, no index)
    // A Jcc's counts, since it was decoded or last looked at: the times it
    // left its block, the times it went on in it (wrapping: a rare wrong
    // count costs a block decoded again).
    mutable uint8_t exits;
    mutable uint16_t stays;
    mutable const Block* link;  // the block its fixed target last led to
};

static_assert(sizeof(Insn) == 64, "an instruction is a cache line");

// Runs the next instruction of the block. (The empty asm has the compiler
// step the pointer in its register and jump through memory, two host
// instructions, rather than load the handler first.)
inline void Next(Cpu& c, const Insn* i) {
    const Insn* n = i + 1;
    asm("" : "+r"(n));
    n->exec(c, n);
}

// The handlers of one form, by operand size and by the kind of the ModRM
// operand; the decoder picks one. A form that ends its block (a jump, or
// what may change CS, TF or the budget) sets EIP itself.
struct Form {
    Exec h[2][2];  // [o32][mem]
    bool ends;
    // Or a choice of its own (by address size, by REP prefix...).
    Exec (*pick)(const Insn& i, bool* ends);
};
inline Form Ending(Form f) {
    f.ends = true;
    return f;
}
void SetForm(uint16_t op, const Form& f);
// A group opcode: the ModRM reg field picks the form.
void SetGroupForm(uint16_t op, int reg, const Form& f);
// The handler for a decoded instruction; ends tells whether it ends the block.
Exec PickHandler(const Insn& i, bool* ends);

inline Form One(Exec h) { return Form{{{h, h}, {h, h}}, false, nullptr}; }
inline Form Picked(Exec (*pick)(const Insn&, bool*)) { return Form{{{}, {}}, false, pick}; }
// F::Run<T, MEM> for 16- and 32-bit operands, register and memory.
template <class F> Form Sized() {
    return Form{{{F::template Run<uint16_t, false>, F::template Run<uint16_t, true>},
                 {F::template Run<uint32_t, false>, F::template Run<uint32_t, true>}},
                false, nullptr};
}
// F::Run<uint8_t, MEM>.
template <class F> Form Byte() {
    return Form{{{F::template Run<uint8_t, false>, F::template Run<uint8_t, true>},
                 {F::template Run<uint8_t, false>, F::template Run<uint8_t, true>}},
                false, nullptr};
}
// F::Run<T> for 16- and 32-bit operands, no ModRM operand.
template <class F> Form SizedOnly() {
    return Form{{{F::template Run<uint16_t>, F::template Run<uint16_t>},
                 {F::template Run<uint32_t>, F::template Run<uint32_t>}},
                false, nullptr};
}
// F::Run<MEM>, for what has no operand size.
template <class F> Form ModrmOnly() {
    return Form{{{F::template Run<false>, F::template Run<true>}, {F::template Run<false>, F::template Run<true>}},
                false, nullptr};
}

// Each file's forms, set once before the first decode: cold code, built
// for size.
[[gnu::cold]] void InstallAlu();
[[gnu::cold]] void InstallMoves();
[[gnu::cold]] void InstallExchange();
[[gnu::cold]] void InstallStack();
[[gnu::cold]] void InstallControl();
[[gnu::cold]] void InstallStrings();
[[gnu::cold]] void InstallShifts();
[[gnu::cold]] void InstallBits();
[[gnu::cold]] void InstallDivMul();
[[gnu::cold]] void InstallBcd();
[[gnu::cold]] void InstallSystem();

// One instruction at CS:EIP, decoded as a block would hold it; EIP moves
// past it. False, with LastFault() set, when its fetch or decoding faults
// (for tests).
bool Decode(Cpu& c, Insn& i);

// ------------------------------------------------------------ memory

// #GP(0), or #SS(0) for SS: a limit or a type the access does not fit.
[[noreturn]] void SegmentFault(Cpu& c, int s, uint32_t off);

void SlowRead(Cpu& c, uint32_t linear, void* out, uint32_t size);
void SlowWrite(Cpu& c, uint32_t linear, const void* in, uint32_t size);

inline bool Fits(uint32_t off, uint32_t lo, int64_t span, uint32_t size) {
    return int64_t(uint32_t(off - lo)) + int64_t(size - 1) <= span;
}

// The limit alone, whatever the type.
inline void CheckLimit(Cpu& c, int s, uint32_t off, uint32_t size) {
    const Segment& g = c.seg[s];
    if (off < g.lo || uint64_t(off) + size - 1 > g.hi) SegmentFault(c, s, off);
}

// A write of host bytes into decoded code drops the blocks there.
inline bool IntoCode(const Cpu& c, uintptr_t p, uint32_t size) { return p < c.codeHi_ && p + size > c.codeLo_; }
inline void NoteWrite(Cpu& c, uintptr_t p, uint32_t size) {
    if (IntoCode(c, p, size)) c.CodeWritten(p, size);
}

// The accesses past the fast path, out of line: the segment's type and
// limit (a fault), then the region map.
template <typename T> T ReadChecked(Cpu& c, int s, uint32_t off);
template <typename T> void WriteChecked(Cpu& c, int s, uint32_t off, T v);
void CheckWriteChecked(Cpu& c, int s, uint32_t off, uint32_t size);

// The fast paths alone: a read (a write) that one region holds and that
// touches no decoded code, or false. A handler whose fast path says no runs
// its instruction again on the full path, which faults where the access
// does; nothing of the instruction may be done before them.
template <typename T> inline bool TryRead(Cpu& c, int s, uint32_t off, T* v) {
    const Segment& g = c.seg[s];
    if (!Fits(off, g.lo, g.fastReadSpan, sizeof(T))) return false;
    std::memcpy(v, reinterpret_cast<const void*>(g.bias + off), sizeof(T));
    return true;
}
template <typename T> inline bool TryWrite(Cpu& c, int s, uint32_t off, T v) {
    const Segment& g = c.seg[s];
    uintptr_t p = g.bias + off;
    if (!Fits(off, g.lo, g.fastWriteSpan, sizeof(T)) || (g.nearCode && IntoCode(c, p, sizeof(T)))) return false;
    std::memcpy(reinterpret_cast<void*>(p), &v, sizeof(T));
    return true;
}

template <typename T> inline T Read(Cpu& c, int s, uint32_t off) {
    T v;
    if (TryRead<T>(c, s, off, &v)) return v;
    return ReadChecked<T>(c, s, off);
}
template <typename T> inline void Write(Cpu& c, int s, uint32_t off, T v) {
    if (!TryWrite<T>(c, s, off, v)) WriteChecked<T>(c, s, off, v);
}

// Checks a write of size bytes at off as Write would make it, without
// making it.
inline void CheckWrite(Cpu& c, int s, uint32_t off, uint32_t size) {
    const Segment& g = c.seg[s];
    if (!Fits(off, g.lo, g.fastWriteSpan, size)) CheckWriteChecked(c, s, off, size);
}

// The destination of a read-modify-write: read as a read, then checked as
// its write will be, so that nothing can fault once the flags are computed.
template <typename T> inline T ReadModify(Cpu& c, int s, uint32_t off) {
    T v = Read<T>(c, s, off);
    CheckWrite(c, s, off, sizeof(T));
    return v;
}

// ------------------------------------------------------------ registers

inline uint8_t GetReg8(const Cpu& c, int r) { return uint8_t(c.reg[r & 3] >> ((r & 4) << 1)); }
inline void SetReg8(Cpu& c, int r, uint8_t v) {
    int shift = (r & 4) << 1;
    c.reg[r & 3] = (c.reg[r & 3] & ~(0xFFu << shift)) | uint32_t(v) << shift;
}

template <typename T> inline T GetReg(const Cpu& c, int r);
template <> inline uint8_t GetReg<uint8_t>(const Cpu& c, int r) { return GetReg8(c, r); }
template <> inline uint16_t GetReg<uint16_t>(const Cpu& c, int r) { return uint16_t(c.reg[r]); }
template <> inline uint32_t GetReg<uint32_t>(const Cpu& c, int r) { return c.reg[r]; }

template <typename T> inline void SetReg(Cpu& c, int r, T v);
template <> inline void SetReg<uint8_t>(Cpu& c, int r, uint8_t v) { SetReg8(c, r, v); }
template <> inline void SetReg<uint16_t>(Cpu& c, int r, uint16_t v) {
    c.reg[r] = (c.reg[r] & 0xFFFF0000u) | v;
}
template <> inline void SetReg<uint32_t>(Cpu& c, int r, uint32_t v) { c.reg[r] = v; }

// ------------------------------------------------------------ operands

inline uint32_t Ea(const Cpu& c, const Insn* i) {
    if (i->based) return c.reg[i->base] + i->disp;
    return ((c.reg[i->base] & i->baseMask) + ((c.reg[i->index] << i->scale) & i->indexMask) + i->disp) & i->addrMask;
}
// Offset of a memory operand plus delta, wrapped to the address size.
inline uint32_t EaPlus(const Insn* i, uint32_t ea, uint32_t delta) { return (ea + delta) & i->addrMask; }

// The ModRM r/m operand, M telling whether it is memory (at ea) or a register.
template <typename T, bool M> inline T GetE(Cpu& c, const Insn* i, uint32_t ea) {
    return M ? Read<T>(c, i->segment, ea) : GetReg<T>(c, i->rm);
}
template <typename T, bool M> inline T GetModifyE(Cpu& c, const Insn* i, uint32_t ea) {
    return M ? ReadModify<T>(c, i->segment, ea) : GetReg<T>(c, i->rm);
}
template <typename T, bool M> inline void SetE(Cpu& c, const Insn* i, uint32_t ea, T v) {
    if (M) Write<T>(c, i->segment, ea, v);
    else SetReg<T>(c, i->rm, v);
}
template <bool M> inline uint32_t EaOf(const Cpu& c, const Insn* i) { return M ? Ea(c, i) : 0; }

// The fast paths of the ModRM operand, for a handler that runs its
// instruction again on the full path when they say no (as TryRead and
// TryWrite). TryModifyE reads an operand that PutE then writes unchecked.
template <typename T, bool M> inline bool TryGetE(Cpu& c, const Insn* i, uint32_t ea, T* v) {
    if (M) return TryRead<T>(c, i->segment, ea, v);
    *v = GetReg<T>(c, i->rm);
    return true;
}
template <typename T, bool M> inline bool TrySetE(Cpu& c, const Insn* i, uint32_t ea, T v) {
    if (M) return TryWrite<T>(c, i->segment, ea, v);
    SetReg<T>(c, i->rm, v);
    return true;
}
template <typename T, bool M> inline bool TryModifyE(Cpu& c, const Insn* i, uint32_t ea, T* v) {
    if (!M) {
        *v = GetReg<T>(c, i->rm);
        return true;
    }
    const Segment& g = c.seg[i->segment];
    uintptr_t p = g.bias + ea;
    if (!Fits(ea, g.lo, g.fastWriteSpan, sizeof(T)) || (g.nearCode && IntoCode(c, p, sizeof(T)))) return false;
    std::memcpy(v, reinterpret_cast<const void*>(p), sizeof(T));
    return true;
}
template <typename T, bool M> inline void PutE(Cpu& c, const Insn* i, uint32_t ea, T v) {
    if (M) std::memcpy(reinterpret_cast<void*>(c.seg[i->segment].bias + ea), &v, sizeof(T));
    else SetReg<T>(c, i->rm, v);
}

// ------------------------------------------------------------ stack

inline uint32_t StackPointer(const Cpu& c) { return c.reg[ESP] & c.seg[SS].offsetMask; }
inline void SetStackPointer(Cpu& c, uint32_t sp) {
    uint32_t mask = c.seg[SS].offsetMask;
    c.reg[ESP] = (c.reg[ESP] & ~mask) | (sp & mask);
}
inline uint32_t StackWrap(const Cpu& c, uint32_t sp) { return sp & c.seg[SS].offsetMask; }

template <typename T> inline void Push(Cpu& c, T v) {
    uint32_t sp = StackWrap(c, StackPointer(c) - sizeof(T));
    Write<T>(c, SS, sp, v);
    SetStackPointer(c, sp);
}
template <typename T> inline T Pop(Cpu& c) {
    uint32_t sp = StackPointer(c);
    T v = Read<T>(c, SS, sp);
    SetStackPointer(c, sp + sizeof(T));
    return v;
}
// Reads the stack without moving it: the slot at depth bytes above SP.
template <typename T> inline T PeekStack(Cpu& c, uint32_t depth) {
    return Read<T>(c, SS, StackWrap(c, StackPointer(c) + depth));
}
// ------------------------------------------------------------ segments

// Loads a data or stack segment register (MOV, POP, LDS...); faults as the
// 386 does.
void LoadDataSegment(Cpu& c, int s, uint16_t selector);
// A far JMP/CALL/RETF target: checks the code descriptor and the offset,
// then sets CS:EIP. The return point check happens here.
void FarTransfer(Cpu& c, uint16_t selector, uint32_t offset, bool isReturn);
// The descriptor a selector names, or nullptr (null, global, past the table).
const Descriptor* PeekDescriptor(const Cpu& c, uint16_t selector);
// Checks a far target without loading it (so a CALL can push first).
void CheckFarTarget(Cpu& c, uint16_t selector, uint32_t offset, bool isReturn);

}  // namespace cpu
