// A 386 protected-mode interpreter for user-mode (CPL 3) integer code.
//
// The caller maps host memory into a 32-bit linear space, supplies a local
// descriptor table in the 386's 8-byte format and registers a return point;
// run() executes until the code lands on that point, faults, or spends its
// step budget. Every memory access goes through the segment's type and limit
// checks and then the region map: the limits are the sandbox. A faulting
// instruction leaves the registers and flags as they were before it: each
// instruction writes its registers and the flags only after its last
// access that can fault.
//
// Code is decoded once into blocks (traces of up to 32 steps that run on
// through direct jumps and calls and through the returns to those calls,
// and end at any other jump, call or return; a conditional jump goes on at
// the side it has mostly taken), kept by the code segment and offset they
// start at, and run in place. Bytes of a block that change are noticed: a
// write by the code into a block in writable memory drops it, and a change
// by the host between runs is found when the block is next entered in the
// run.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

namespace cpu {

struct Insn;
struct CodeCache;

enum Reg { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI };
enum SegReg { ES, CS, SS, DS, FS, GS };

// EFLAGS bits.
const uint32_t CF = 1u << 0;
const uint32_t PF = 1u << 2;
const uint32_t AF = 1u << 4;
const uint32_t ZF = 1u << 6;
const uint32_t SF = 1u << 7;
const uint32_t TF = 1u << 8;
const uint32_t IF = 1u << 9;
const uint32_t DF = 1u << 10;
const uint32_t OF = 1u << 11;
const uint32_t NT = 1u << 14;
// The bits POPF may change at CPL 3 with IOPL 0: all but IOPL and IF (RF
// and VM are never POPF's; a 386 has no bits above VM).
const uint32_t USER_FLAGS = CF | PF | AF | ZF | SF | TF | DF | OF | NT;

enum class FaultKind : uint8_t {
    None,
    DE,  // divide error
    DB,  // single-step trap (TF was set at the start of an instruction)
    BR,  // BOUND range exceeded
    UD,  // invalid opcode
    NM,  // coprocessor instruction, no coprocessor
    TS,  // invalid task state (IRET with NT: the host's task has no back link)
    NP,  // segment not present
    SS,  // stack segment fault
    GP,  // general protection (limits, types, privileged instructions)
    PF,  // unmapped or write-protected linear address
};
const char* FaultName(FaultKind kind);  // "#GP", ...
int FaultVector(FaultKind kind);       // 13 for #GP, ...; -1 for None
// A trap (#DB) is reported after its instruction has completed.
inline bool IsTrap(FaultKind kind) { return kind == FaultKind::DB; }

struct Fault {
    FaultKind kind = FaultKind::None;
    uint16_t cs = 0;       // CS:EIP of the faulting instruction (of the next
    uint32_t eip = 0;      // one after a trap), as the 386 would push it
    uint32_t address = 0;  // #PF: the linear address; limit faults: the offset
    uint16_t code = 0;     // the error code the CPU would push (a selector, or 0)
};

enum class Stop : uint8_t { Returned, Faulted, Budget };

// One segment register's descriptor cache, in 64 bytes.
struct Segment {
    // A read (a write) of size bytes at off is allowed when
    // uint32_t(off - lo) + size - 1 <= readSpan (writeSpan); a span of -1
    // allows none.
    int64_t readSpan = -1, writeSpan = -1;
    // The same for the accesses one region holds whole, at host address
    // bias + offset (derived by the loader from the above and the regions;
    // a region that may be written but not read has no fast writes, so that
    // a fast write is a fast read too).
    int64_t fastReadSpan = -1, fastWriteSpan = -1;
    uintptr_t bias = 0;
    uint32_t base = 0;
    uint32_t limit = 0;  // byte limit, granularity applied
    uint32_t lo = 1, hi = 0;  // valid offsets, lo..hi
    uint32_t offsetMask = 0xFFFF;  // a stack's: FFFF for SP, FFFFFFFF for ESP (the B bit)
    uint16_t selector = 0;
    uint8_t access = 0;  // descriptor byte 5
    bool big : 1;        // D/B bit
    bool readable : 1, writable : 1, executable : 1;
    // Its fast writes may reach the host bytes of decoded code (derived as
    // the code is decoded, and again when a run or a host's push starts, as
    // a host may put back a segment it saved).
    bool nearCode : 1;
    Segment() : big(false), readable(false), writable(false), executable(false), nearCode(true) {}
};

// An 8-byte 386 descriptor.
struct Descriptor {
    uint8_t bytes[8];
    uint32_t Base() const;
    uint32_t Limit() const;  // granularity applied
    uint8_t Access() const { return bytes[5]; }
    bool Big() const { return (bytes[6] & 0x40) != 0; }
    static Descriptor Make(uint32_t base, uint32_t limit, uint8_t access, bool big);
};

// What SLDT, STR, SGDT, SIDT and SMSW store: the host's system registers.
// The tables themselves are the host's and stay out of the code's reach.
const uint16_t MSW_PE = 0x0001;  // protected mode
const uint16_t MSW_EM = 0x0004;  // no coprocessor: ESC instructions raise #NM
struct SystemRegisters {
    uint16_t ldtr = 0;  // the local table's selector in the global table
    uint16_t tr = 0;    // the task register
    uint32_t gdtBase = 0;
    uint16_t gdtLimit = 0;
    uint32_t idtBase = 0;
    uint16_t idtLimit = 0;
    uint16_t msw = MSW_PE | MSW_EM;  // MP, TS and ET clear
};

const uint8_t MAP_READ = 1;
const uint8_t MAP_WRITE = 2;

class Cpu {
public:
    Cpu();
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // Linear space: host memory mapped at a linear address. Regions must not
    // overlap, nor two regions share host bytes (the code's writes into its
    // own code are found by host address); a later map of the same linear
    // address replaces the earlier one.
    bool Map(uint32_t linear, uint32_t size, uint8_t* host, uint8_t permissions);
    void Unmap(uint32_t linear);

    // The local descriptor table: count descriptors of 8 bytes, owned by the
    // caller. Selectors with TI set index it; there is no global table. A
    // segment load sets the accessed bit of its descriptor in the table.
    void SetLdt(Descriptor* table, uint16_t count);

    // Loads a segment register from the table as MOV/POP would (CS as a far
    // jump would); false with LastFault() set when the load faults.
    bool LoadSegment(SegReg seg, uint16_t selector);
    // A far return from run() to this CS:EIP ends the run with Stop::Returned.
    void SetReturnPoint(uint16_t cs, uint32_t eip);

    Stop Run(uint64_t budget);
    const Fault& LastFault() const { return fault_; }
    uint64_t Steps() const { return steps_; }

    // Checked accesses as the code would make them (for hosts and tests).
    bool Push16(uint16_t value);
    bool Push32(uint32_t value);
    bool ReadLinear(uint32_t linear, void* out, uint32_t size);

    uint32_t reg[8] = {};
    uint32_t eip = 0;
    uint32_t eflags = 0x202;
    Segment seg[6];

    // Interpreter internals, public for the instruction files.
    struct Region {
        uint32_t linear;
        uint32_t size;
        uint8_t* host;
        uint8_t perms;
    };
    static const int MAX_REGIONS = 16;
    Region regions_[MAX_REGIONS];
    int regionCount_ = 0;
    const Region* lastRegion_ = nullptr;
    Descriptor* ldt_ = nullptr;
    uint16_t ldtCount_ = 0;
    uint16_t returnCs_ = 0;
    uint32_t returnEip_ = 0;
    bool returnSet_ = false;
    // What the run loop looks at after a block: the return point reached,
    // flags popped (POPF, IRET) that may have set TF, or the rest of the
    // block dropped because the code wrote into it.
    static const uint8_t LANDED = 1, POPPED_FLAGS = 2, STALE = 4;
    uint8_t attention_ = 0;
    Fault fault_;
    // Where a fault goes: the innermost of run(), the host's entry points
    // and the decoder, each of which sets it for as long as it runs.
    std::jmp_buf* catcher_ = nullptr;
    uint64_t steps_ = 0;
    uint64_t budget_ = 0;  // steps left in this run; REP iterations spend it too
    // MOV SS and POP SS: no single-step trap after them.
    bool noTrap_ = false;
    // While Run runs, the arithmetic flags (flags.h); eflags holds the rest.
    uint32_t flagResult_ = 0, flagAux_ = 0;
    // The instruction running, for the fault that may end it.
    const Insn* cur_ = nullptr;
    // The decoded code (blocks.cpp), and the host bytes of blocks in
    // writable memory: a write that touches lo..hi-1 looks for them.
    CodeCache* code_ = nullptr;
    uint32_t context_ = 0;  // the code segment's key among the blocks
    uint32_t slotSalt_ = 0;  // and where its blocks lie in their table
    uint64_t keyBase_ = 0;  // the key of its blocks checked in this run, but for the offset
    uintptr_t codeLo_ = UINTPTR_MAX, codeHi_ = 0;
    // A block goes on to the next without the run loop while the budget
    // stays above floor_; REP iterations past the first, spent from the
    // budget, are no steps.
    uint64_t floor_ = 0;
    uint64_t repeats_ = 0;

    // What SLDT, STR, SGDT, SIDT and SMSW store, for the host to set (last,
    // out of the way of the state every instruction touches).
    SystemRegisters system;

    const Region* FindRegion(uint32_t linear, uint32_t size);
    void Bind(Segment& s);  // recomputes the fast paths of a segment
    void BindAll();
    void WatchCode();  // recomputes nearCode of every segment (codeLo_, codeHi_ changed)
    void CodeWritten(uintptr_t host, uint32_t size);  // drops the blocks there
    void SelectCode();  // the blocks of the code segment in CS now
    bool TrapStep(Stop* stop);
};

}  // namespace cpu
