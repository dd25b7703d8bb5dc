// Internals shared by the instruction files: the decoded instruction record,
// operand access, memory access through the segments, the fault signal.
#pragma once

#include <cstring>
#include <initializer_list>

#include "cpu/cpu.h"

namespace cpu {

// Thrown by an access or an instruction that faults; run() catches it.
struct FaultSignal {};

[[noreturn]] void Raise(Cpu& c, FaultKind kind, uint32_t address = 0, uint16_t code = 0);

// One decoded instruction. Decoding computes the effective offset at once,
// since the instruction runs right after it is decoded.
struct Insn {
    uint32_t start;  // offset of the first byte (prefixes included)
    uint32_t next;   // offset after the last byte
    uint32_t ea;     // effective offset of a memory operand
    uint32_t imm;
    uint32_t imm2;   // far pointer selector, ENTER's level
    uint16_t op;     // 0x000-0x0FF one byte, 0x100-0x1FF after 0F
    uint8_t mod, reg, rm;
    uint8_t segment;  // segment of the memory operand (override or default)
    uint8_t rep;      // 0, 0xF2 (REPNE), 0xF3 (REP/REPE)
    bool o32, a32;
    bool mem;         // the ModRM operand is memory
    bool espBase;     // its address is based on ESP (POP computes it after the pop)
};

typedef void (*Handler)(Cpu& c, Insn& i);
extern Handler handlers[512];

void Decode(Cpu& c, Insn& i);
void InstallAlu(Handler* t);
void InstallMoves(Handler* t);
void InstallStack(Handler* t);
void InstallControl(Handler* t);
void InstallStrings(Handler* t);
void InstallShifts(Handler* t);
void InstallBits(Handler* t);
void InstallDivMul(Handler* t);
void InstallBcd(Handler* t);
void InstallSystem(Handler* t);

// ------------------------------------------------------------ flags

inline bool Parity(uint32_t v) {
    return !__builtin_parity(v & 0xFF);
}

template <typename T> struct Bits;
template <> struct Bits<uint8_t> { static const int n = 8; typedef int8_t S; };
template <> struct Bits<uint16_t> { static const int n = 16; typedef int16_t S; };
template <> struct Bits<uint32_t> { static const int n = 32; typedef int32_t S; };

template <typename T> inline bool Sign(T v) { return (v >> (Bits<T>::n - 1)) & 1; }

inline void SetFlag(Cpu& c, uint32_t flag, bool on) {
    c.eflags = on ? (c.eflags | flag) : (c.eflags & ~flag);
}
inline bool Flag(const Cpu& c, uint32_t flag) { return (c.eflags & flag) != 0; }

// SF, ZF and PF of a result, as flag bits.
template <typename T> inline uint32_t SZP(T r) {
    return (uint32_t(Sign(r)) << 7) | (uint32_t(r == 0) << 6) | (uint32_t(Parity(r)) << 2);
}
template <typename T> inline void SetSZP(Cpu& c, T r) { c.eflags = (c.eflags & ~(SF | ZF | PF)) | SZP(r); }

bool Condition(const Cpu& c, int cc);  // the 16 Jcc/SETcc conditions

// ------------------------------------------------------------ memory

uint8_t* Translate(Cpu& c, uint32_t linear, uint32_t size, bool write);
void SlowRead(Cpu& c, uint32_t linear, void* out, uint32_t size);
void SlowWrite(Cpu& c, uint32_t linear, const void* in, uint32_t size);
void ProbeWrite(Cpu& c, uint32_t linear, uint32_t size);  // the #PF SlowWrite would raise, if any

inline void CheckLimit(Cpu& c, int s, uint32_t off, uint32_t size) {
    const Segment& g = c.seg[s];
    if (off < g.lo || uint64_t(off) + size - 1 > g.hi)
        Raise(c, s == SS ? FaultKind::SS : FaultKind::GP, off, 0);
}

template <typename T> inline T Read(Cpu& c, int s, uint32_t off) {
    const Segment& g = c.seg[s];
    if (!g.readable) Raise(c, s == SS ? FaultKind::SS : FaultKind::GP, off, 0);
    CheckLimit(c, s, off, sizeof(T));
    T v;
    if (g.fastRead) {
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(g.readBias + off), sizeof(T));
        return v;
    }
    uint32_t lin = g.base + off;
    const Cpu::Region* r = c.lastRegion_;
    if (r && lin - r->linear <= r->size - sizeof(T) && r->size >= sizeof(T) && (r->perms & MAP_READ)) {
        std::memcpy(&v, r->host + (lin - r->linear), sizeof(T));
    } else {
        SlowRead(c, lin, &v, sizeof(T));
    }
    return v;
}

template <typename T> inline void Write(Cpu& c, int s, uint32_t off, T v) {
    const Segment& g = c.seg[s];
    if (!g.writable) Raise(c, s == SS ? FaultKind::SS : FaultKind::GP, off, 0);
    CheckLimit(c, s, off, sizeof(T));
    if (g.fastWrite) {
        std::memcpy(reinterpret_cast<uint8_t*>(g.writeBias + off), &v, sizeof(T));
        return;
    }
    uint32_t lin = g.base + off;
    const Cpu::Region* r = c.lastRegion_;
    if (r && lin - r->linear <= r->size - sizeof(T) && r->size >= sizeof(T) && (r->perms & MAP_WRITE)) {
        std::memcpy(r->host + (lin - r->linear), &v, sizeof(T));
    } else {
        SlowWrite(c, lin, &v, sizeof(T));
    }
}

// ------------------------------------------------------------ registers

inline uint8_t GetReg8(const Cpu& c, int r) {
    return r < 4 ? uint8_t(c.reg[r]) : uint8_t(c.reg[r - 4] >> 8);
}
inline void SetReg8(Cpu& c, int r, uint8_t v) {
    if (r < 4) c.reg[r] = (c.reg[r] & ~0xFFu) | v;
    else c.reg[r - 4] = (c.reg[r - 4] & ~0xFF00u) | (uint32_t(v) << 8);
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

// The ModRM r/m operand.
template <typename T> inline T GetE(Cpu& c, const Insn& i) {
    return i.mem ? Read<T>(c, i.segment, i.ea) : GetReg<T>(c, i.rm);
}
template <typename T> inline void SetE(Cpu& c, const Insn& i, T v) {
    if (i.mem) Write<T>(c, i.segment, i.ea, v);
    else SetReg<T>(c, i.rm, v);
}
// Checks a write of size bytes at off as Write would make it, without
// making it.
inline void CheckWrite(Cpu& c, int s, uint32_t off, uint32_t size) {
    const Segment& g = c.seg[s];
    if (!g.writable) Raise(c, s == SS ? FaultKind::SS : FaultKind::GP, off, 0);
    CheckLimit(c, s, off, size);
    if (!g.fastWrite) ProbeWrite(c, g.base + off, size);
}

// The destination of a read-modify-write: read as a read, then checked as
// its write will be, so that nothing can fault once the flags are computed.
template <typename T> inline T GetModify(Cpu& c, const Insn& i) {
    if (!i.mem) return GetReg<T>(c, i.rm);
    T v = Read<T>(c, i.segment, i.ea);
    CheckWrite(c, i.segment, i.ea, sizeof(T));
    return v;
}

// Offset of a memory operand plus delta, wrapped to the address size.
inline uint32_t EaPlus(const Insn& i, uint32_t delta) {
    uint32_t a = i.ea + delta;
    return i.a32 ? a : (a & 0xFFFF);
}

// ------------------------------------------------------------ stack

inline uint32_t StackPointer(const Cpu& c) {
    return c.seg[SS].big ? c.reg[ESP] : (c.reg[ESP] & 0xFFFF);
}
inline void SetStackPointer(Cpu& c, uint32_t sp) {
    if (c.seg[SS].big) c.reg[ESP] = sp;
    else c.reg[ESP] = (c.reg[ESP] & 0xFFFF0000u) | (sp & 0xFFFF);
}
inline uint32_t StackWrap(const Cpu& c, uint32_t sp) {
    return c.seg[SS].big ? sp : (sp & 0xFFFF);
}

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

inline void PushV(Cpu& c, const Insn& i, uint32_t v) {
    if (i.o32) Push<uint32_t>(c, v);
    else Push<uint16_t>(c, uint16_t(v));
}
inline uint32_t PopV(Cpu& c, const Insn& i) {
    return i.o32 ? Pop<uint32_t>(c) : Pop<uint16_t>(c);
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
