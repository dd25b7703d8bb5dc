// Decoded blocks as traces of the code: running on through CALL, RET and
// JMP, following the side a Jcc mostly takes, a flag-setting instruction
// fused with its Jcc. Each program runs whole (its blocks as long as they
// get), one step at a time (blocks of one instruction: no trace, no fusion)
// and in slices of 1 to 7 steps, and must end alike and as written out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "cpu/blocks.h"
#include "tests/cpu/flat.h"

namespace {

using namespace cputest;
using cpu::FaultKind;
using cpu::Stop;

using cpu::EAX;
using cpu::EBX;
using cpu::ECX;
using cpu::EDX;
using cpu::ESP;

const uint32_t CODE = 0x8000;
const uint32_t STACK = 0xE000;

typedef std::vector<std::pair<int, uint32_t>> Regs;

struct Program {
    const char* name;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> code;  // bytes at offsets from CODE; the rest HLT
    Regs in;
    uint32_t flagsIn;
    FaultKind end;  // how it ends: #GP at a HLT is the clean end
    uint32_t at;    // and where, from CODE
    Regs out;       // registers after
    std::function<void(Flat&)> prepare = nullptr;
};

struct Ending {
    Stop stop;
    FaultKind fault;
    uint32_t eip, eflags;
    uint32_t reg[8];
    uint64_t steps;
    std::vector<uint8_t> mem;
};

// Runs p in slices the function gives (the whole budget at once with none).
Ending RunIn(const Program& p, std::function<uint64_t()> slice) {
    Flat f(true);
    std::fill(f.mem.begin() + CODE, f.mem.begin() + CODE + 0x1000, 0xF4);
    for (const auto& piece : p.code) std::memcpy(&f.mem[CODE + piece.first], piece.second.data(), piece.second.size());
    f.c.eip = CODE;
    f.c.reg[ESP] = STACK;
    for (const auto& r : p.in) f.c.reg[r.first] = r.second;
    f.c.eflags = p.flagsIn;
    if (p.prepare) p.prepare(f);
    Stop s = Stop::Budget;
    uint64_t spent = 0;
    while (s == Stop::Budget && spent < 100000) {
        uint64_t n = slice ? slice() : 100000;
        s = f.c.Run(n);
        spent += n;
    }
    Ending e{s, f.c.LastFault().kind, f.c.eip, f.c.eflags, {}, f.c.Steps(), f.mem};
    std::memcpy(e.reg, f.c.reg, sizeof e.reg);
    return e;
}

void Check(const Program& p) {
    SCOPED_TRACE(p.name);
    uint64_t r = 12345;
    const std::pair<const char*, std::function<uint64_t()>> ways[] = {
        {"whole", nullptr},
        {"stepped", [] { return uint64_t(1); }},
        {"sliced", [&r] {
             r = r * 6364136223846793005ull + 1442695040888963407ull;
             return 1 + (r >> 33) % 7;
         }},
    };
    Ending whole = RunIn(p, nullptr);
    EXPECT_EQ(whole.stop, Stop::Faulted);
    EXPECT_EQ(whole.fault, p.end) << cpu::FaultName(whole.fault);
    EXPECT_EQ(whole.eip, CODE + p.at);
    for (const auto& o : p.out) EXPECT_EQ(whole.reg[o.first], o.second) << "register " << o.first;
    for (const auto& w : ways) {
        SCOPED_TRACE(w.first);
        Ending e = RunIn(p, w.second);
        EXPECT_EQ(e.fault, whole.fault);
        EXPECT_EQ(e.eip, whole.eip);
        EXPECT_EQ(e.eflags, whole.eflags) << std::hex << e.eflags << " " << whole.eflags;
        for (int k = 0; k < 8; k++) EXPECT_EQ(e.reg[k], whole.reg[k]) << "register " << k;
        EXPECT_EQ(e.steps, whole.steps);
        EXPECT_TRUE(e.mem == whole.mem);
    }
}

typedef std::vector<uint8_t> Bytes;

TEST(Traces, CallsReturnsAndJumpsRunThroughAsTheCodeDoes) {
    const Program programs[] = {
        {"CALL f; INC EAX. f: INC EBX; RET",
         {{0x00, {0xE8, 0x06, 0, 0, 0, 0x40}}, {0x0B, {0x43, 0xC3}}}, {}, 0x202, FaultKind::GP, 6,
         {{EAX, 1}, {EBX, 1}, {ESP, STACK}}},
        {"a callee that moves its return address on: the RET leaves for it",
         {{0x00, {0xE8, 0x06, 0, 0, 0, 0x40, 0x41}}, {0x0B, {0x83, 0x04, 0x24, 0x01, 0xC3}}}, {}, 0x202,
         FaultKind::GP, 7, {{EAX, 0}, {ECX, 1}, {ESP, STACK}}},
        {"a callee that pops its return address and jumps past it",
         {{0x00, {0xE8, 0x06, 0, 0, 0, 0x40}}, {0x0B, {0x5A, 0x83, 0xC2, 0x01, 0xFF, 0xE2}}}, {}, 0x202,
         FaultKind::GP, 6, {{EAX, 0}, {EDX, CODE + 6}, {ESP, STACK}}},
        {"a 16-bit RET after a 32-bit CALL pops two bytes", {{0x00, {0xE8, 0x06, 0, 0, 0, 0x40}}, {0x0B, {0x66, 0xC3}}},
         {}, 0x202, FaultKind::GP, 6, {{EAX, 1}, {ESP, STACK - 2}}},
        {"RET 4 releases the parameter",
         {{0x00, {0x6A, 0x07, 0xE8, 0x04, 0, 0, 0, 0x40}}, {0x0B, {0x8B, 0x4C, 0x24, 0x04, 0xC2, 0x04, 0x00}}}, {},
         0x202, FaultKind::GP, 8, {{EAX, 1}, {ECX, 7}, {ESP, STACK}}},
        {"six calls deep, more than a block runs through",
         {{0x00, {0xE8, 0x0B, 0, 0, 0}},
          {0x10, {0x40, 0xE8, 0x0A, 0, 0, 0, 0xC3}},
          {0x20, {0x40, 0xE8, 0x0A, 0, 0, 0, 0xC3}},
          {0x30, {0x40, 0xE8, 0x0A, 0, 0, 0, 0xC3}},
          {0x40, {0x40, 0xE8, 0x0A, 0, 0, 0, 0xC3}},
          {0x50, {0x40, 0xE8, 0x0A, 0, 0, 0, 0xC3}},
          {0x60, {0x40, 0xC3}}},
         {}, 0x202, FaultKind::GP, 5, {{EAX, 6}, {ESP, STACK}}},
        {"a write into the callee the block ran through: the second call runs the new byte",
         {{0x00, {0xE8, 0x1B, 0, 0, 0, 0xC6, 0x05, 0x20, 0x80, 0, 0, 0x48, 0xE8, 0x0F, 0, 0, 0}}, {0x20, {0x40, 0xC3}}},
         {}, 0x202, FaultKind::GP, 0x11, {{EAX, 0}, {ESP, STACK}}},
        {"a fault in the callee names its instruction, the CALL done",
         {{0x00, {0x40, 0xE8, 0x0A, 0, 0, 0}}, {0x10, {0x8B, 0x03}}}, {{EBX, 0xFFFE}}, 0x202, FaultKind::GP, 0x10,
         {{EAX, 1}, {ESP, STACK - 4}}},
        {"a CALL to a target past the limit faults at the CALL, nothing pushed",
         {{0x00, {0x40, 0xE8, 0x00, 0x00, 0x01, 0x00}}}, {}, 0x202, FaultKind::GP, 1, {{EAX, 1}, {ESP, STACK}}},
        // CMP EAX, EAX; JZ t; JMP s; HLT; s: INC ECX; HLT; t: INC EAX
        {"a Jcc leaving before a jump the block runs through gives back that jump's step",
         {{0x00, {0x39, 0xC0, 0x74, 0x05, 0xEB, 0x01, 0xF4, 0x41, 0xF4, 0x40}}}, {}, 0x202, FaultKind::GP, 0x0A,
         {{EAX, 1}, {ECX, 0}}},
        // MOV ECX, 5; l: CALL f; DEC ECX; JNZ l. f: INC EAX; JMP r; r: RET
        {"a loop through a call, its callee's jump run through",
         {{0x00, {0xB9, 0x05, 0, 0, 0, 0xE8, 0x06, 0, 0, 0, 0x49, 0x75, 0xF8}}, {0x10, {0x40, 0xEB, 0x01}},
          {0x14, {0xC3}}},
         {}, 0x202, FaultKind::GP, 0x0D, {{EAX, 5}, {ECX, 0}, {ESP, STACK}}},
    };
    for (const Program& p : programs) Check(p);
}

// A CALL whose callee keeps ESP and memory leaves ESP until the block
// leaves (its RET no instruction): every way out of the callee finds ESP
// as the CALL left it, one deeper call further down, and a callee that
// reads ESP or writes memory runs as written.
TEST(Traces, ADeferredCallMovesESPWhereTheBlockLeaves) {
    auto stack16 = [](Flat& f) {
        f.ldt[3] = cpu::Descriptor::Make(0, 0xFFFF, 0xF3, false);
        ASSERT_TRUE(f.c.LoadSegment(cpu::SS, STACK_SEL));
    };
    // CALL f; HLT. f: TEST ECX, ECX; JNZ out; INC EBX; RET. out: MOV EDX, ESP
    const Bytes call = {0xE8, 0x0B, 0, 0, 0, 0xF4};
    const Bytes leaf = {0x85, 0xC9, 0x75, 0x04, 0x43, 0xC3, 0xF4, 0xF4, 0x89, 0xE2};
    const Program programs[] = {
        {"a Jcc out of the callee", {{0x00, call}, {0x10, leaf}}, {{ECX, 1}}, 0x202, FaultKind::GP, 0x1A,
         {{EDX, STACK - 4}, {ESP, STACK - 4}, {EBX, 0}}},
        {"the callee back", {{0x00, call}, {0x10, leaf}}, {}, 0x202, FaultKind::GP, 0x05,
         {{EDX, 0}, {ESP, STACK}, {EBX, 1}}},
        {"a 16-bit stack: out of the callee SP wrapped, ESP's upper half kept", {{0x00, call}, {0x10, leaf}},
         {{ECX, 1}, {ESP, 0xABCD0000}}, 0x202, FaultKind::GP, 0x1A, {{EDX, 0xABCDFFFC}, {ESP, 0xABCDFFFC}},
         stack16},
        {"a 16-bit stack: the callee back", {{0x00, call}, {0x10, leaf}}, {{ESP, 0xABCD0000}}, 0x202,
         FaultKind::GP, 0x05, {{ESP, 0xABCD0000}, {EBX, 1}}, stack16},
        // MOV ECX, 200; l: CALL f; DEC ECX; JNZ l. f: CMP ECX, 1; JNZ r; MOV EDX, ESP; HLT; r: RET
        {"out of the callee by the fall-through of a Jcc the block follows to its target",
         {{0x00, {0xB9, 0xC8, 0, 0, 0, 0xE8, 0x06, 0, 0, 0, 0x49, 0x75, 0xF8}},
          {0x10, {0x83, 0xF9, 0x01, 0x75, 0x03, 0x89, 0xE2, 0xF4, 0xC3}}},
         {}, 0x202, FaultKind::GP, 0x17, {{EDX, STACK - 4}, {ECX, 1}, {ESP, STACK - 4}}},
        {"a fault of a read in the callee", {{0x00, call}, {0x10, {0x8B, 0x03, 0xC3}}}, {{EBX, 0xFFFE}}, 0x202,
         FaultKind::GP, 0x10, {{ESP, STACK - 4}}},
        {"a divide error in the callee", {{0x00, call}, {0x10, {0xF7, 0xF1, 0xC3}}}, {}, 0x202, FaultKind::DE, 0x10,
         {{ESP, STACK - 4}}},
        // CALL f; HLT. f: INC EAX; CALL g; RET. g: as leaf
        {"two deep, a Jcc out of the inner callee",
         {{0x00, call}, {0x10, {0x40, 0xE8, 0x0A, 0, 0, 0, 0xC3}}, {0x20, leaf}}, {{ECX, 1}}, 0x202,
         FaultKind::GP, 0x2A, {{EDX, STACK - 8}, {ESP, STACK - 8}, {EAX, 1}}},
        {"two deep, both back", {{0x00, call}, {0x10, {0x40, 0xE8, 0x0A, 0, 0, 0, 0xC3}}, {0x20, leaf}}, {}, 0x202,
         FaultKind::GP, 0x05, {{ESP, STACK}, {EAX, 1}, {EBX, 1}}},
        // PUSH 1; PUSH 2; CALL f; MOV EDX, ESP. f: MOV ECX, EAX; RET 8
        {"RET 8 releases the parameters",
         {{0x00, {0x6A, 0x01, 0x6A, 0x02, 0xE8, 0x07, 0, 0, 0, 0x89, 0xE2}}, {0x10, {0x8B, 0xC8, 0xC2, 0x08, 0x00}}},
         {{EAX, 5}}, 0x202, FaultKind::GP, 0x0B, {{EDX, STACK}, {ECX, 5}, {ESP, STACK}}},
        {"a callee that reads ESP", {{0x00, call}, {0x10, {0x89, 0xE0, 0xC3}}}, {}, 0x202, FaultKind::GP, 0x05,
         {{EAX, STACK - 4}, {ESP, STACK}}},
        // f: MOV DWORD [EBX], 8020h; RET. 8020h: INC ECX
        {"a callee that writes over its return address returns there",
         {{0x00, call}, {0x10, {0xC7, 0x03, 0x20, 0x80, 0, 0, 0xC3}}, {0x20, {0x41}}}, {{EBX, STACK - 4}}, 0x202,
         FaultKind::GP, 0x21, {{ECX, 1}, {ESP, STACK}}},
    };
    for (const Program& p : programs) Check(p);
    // The return address is on the stack below ESP whichever way the callee
    // was left.
    for (int k : {0, 1}) {
        Ending e = RunIn(programs[k], nullptr);
        uint32_t slot;
        std::memcpy(&slot, &e.mem[STACK - 4], 4);
        EXPECT_EQ(slot, CODE + 5);
    }
}

// An ALU instruction of registers whose flags the next one (of registers,
// setting all six) overwrites computes none: its result, and the flags
// after, are as the two give one at a time. Where the next one reads CF,
// keeps one, or has a memory operand that can fault, the flags are kept.
TEST(Traces, FlagsTheNextInstructionOverwritesAreNotComputed) {
    using cpu::EDI;
    using cpu::ESI;
    const Program programs[] = {
        {"ADC ECX, ECX; CMP ECX, 2000h", {{0, {0x11, 0xC9, 0x81, 0xF9, 0, 0x20, 0, 0}}}, {{ECX, 0x1000}}, 0x203,
         FaultKind::GP, 8, {{ECX, 0x2001}}},
        {"INC ESI; AND ECX, 0FFFh", {{0, {0x46, 0x81, 0xE1, 0xFF, 0x0F, 0, 0}}}, {{ESI, 0xFFFFFFFF}, {ECX, 0x1234}},
         0x202, FaultKind::GP, 7, {{ESI, 0}, {ECX, 0x234}}},
        {"DEC ECX; XOR EDX, EDX", {{0, {0x49, 0x31, 0xD2}}}, {{ECX, 0}, {EDX, 5}}, 0x202, FaultKind::GP, 3,
         {{ECX, 0xFFFFFFFF}, {EDX, 0}}},
        {"SUB EAX, EDI; CMP ECX, EAX; JBE", {{0, {0x29, 0xF8, 0x39, 0xC1, 0x76, 0x01, 0xF4, 0x40}}},
         {{EAX, 10}, {EDI, 3}, {ECX, 7}}, 0x202, FaultKind::GP, 8, {{EAX, 8}}},
        {"SBB EAX, EBX (reads CF); TEST EAX, EAX", {{0, {0x19, 0xD8, 0x85, 0xC0}}}, {{EAX, 5}, {EBX, 5}}, 0x203,
         FaultKind::GP, 4, {{EAX, 0xFFFFFFFF}}},
        {"ADD EAX, 1 (83); OR EAX, EAX", {{0, {0x83, 0xC0, 0x01, 0x09, 0xC0}}}, {{EAX, 0x7FFFFFFF}}, 0x202,
         FaultKind::GP, 5, {{EAX, 0x80000000}}},
        {"SUB EAX, 5 (2D); CMP AL, 3", {{0, {0x2D, 5, 0, 0, 0, 0x3C, 0x03}}}, {{EAX, 4}}, 0x202, FaultKind::GP, 7,
         {{EAX, 0xFFFFFFFF}}},
        {"ADD EAX, EBX; ADC ECX, EDX: the carry read", {{0, {0x01, 0xD8, 0x11, 0xD1}}},
         {{EAX, 0xFFFFFFFF}, {EBX, 1}, {ECX, 0}, {EDX, 0}}, 0x202, FaultKind::GP, 4, {{EAX, 0}, {ECX, 1}}},
        {"SUB EAX, EBX; INC ECX: CF kept", {{0, {0x29, 0xD8, 0x41}}}, {{EAX, 0}, {EBX, 1}}, 0x202, FaultKind::GP, 3,
         {{EAX, 0xFFFFFFFF}, {ECX, 1}}},
        {"ADD EAX, EBX; CMP ECX, [EDX] past the limit: #GP at the CMP, the ADD's flags",
         {{0, {0x01, 0xD8, 0x3B, 0x0A}}}, {{EAX, 0xFFFFFFFF}, {EBX, 1}, {EDX, 0xFFFE}}, 0x202, FaultKind::GP, 2,
         {{EAX, 0}}},
        {"ADD EAX, EBX; SHL ECX, 1", {{0, {0x01, 0xD8, 0xD1, 0xE1}}}, {{EAX, 0xFFFFFFFF}, {EBX, 1}, {ECX, 1}}, 0x202,
         FaultKind::GP, 4, {{EAX, 0}, {ECX, 2}}},
    };
    for (const Program& p : programs) Check(p);
    Ending e = RunIn(programs[9], nullptr);
    EXPECT_EQ(e.eflags & (cpu::ZF | cpu::CF), cpu::ZF | cpu::CF);
}

// A short REP MOVS or STOS is made at once, as its iterations would make it,
// from a single one (none with ECX 0), over its own source where it runs
// into it, and the next instruction follows.
TEST(Traces, AShortRepeatedMoveIsItsIterations) {
    using cpu::EDI;
    using cpu::ESI;
    auto source = [](Flat& f) {
        for (int k = 0; k < 8; k++) f.mem[0x100 + k] = uint8_t(0xA0 + k);
    };
    const Program programs[] = {
        {"REP MOVSB of one byte; INC EAX", {{0, {0xF3, 0xA4, 0x40}}}, {{ECX, 1}, {ESI, 0x100}, {EDI, 0x200}}, 0x202,
         FaultKind::GP, 3, {{ECX, 0}, {ESI, 0x101}, {EDI, 0x201}, {EAX, 1}}, source},
        {"REP MOVSB with ECX 0", {{0, {0xF3, 0xA4, 0x40}}}, {{ECX, 0}, {ESI, 0x100}, {EDI, 0x200}}, 0x202,
         FaultKind::GP, 3, {{ECX, 0}, {ESI, 0x100}, {EDI, 0x200}, {EAX, 1}}, source},
        {"REP MOVSB of three bytes one past its source", {{0, {0xF3, 0xA4}}}, {{ECX, 3}, {ESI, 0x100}, {EDI, 0x101}},
         0x202, FaultKind::GP, 2, {{ECX, 0}, {ESI, 0x103}, {EDI, 0x104}}, source},
        {"REP STOSB of one byte", {{0, {0xF3, 0xAA}}}, {{ECX, 1}, {EAX, 0x5A}, {EDI, 0x200}}, 0x202, FaultKind::GP, 2,
         {{ECX, 0}, {EDI, 0x201}}},
        {"REP MOVSD of one dword", {{0, {0xF3, 0xA5}}}, {{ECX, 1}, {ESI, 0x100}, {EDI, 0x200}}, 0x202, FaultKind::GP,
         2, {{ECX, 0}, {ESI, 0x104}, {EDI, 0x204}}, source},
    };
    // (Run one step at a time, each iteration of a REP is a step of its own.)
    for (const Program& p : programs)
        if (p.name != programs[2].name) Check(p);
    Ending e = RunIn(programs[2], nullptr);
    EXPECT_EQ(e.eip, CODE + 2);
    EXPECT_EQ(e.reg[ESI], 0x103u);
    EXPECT_EQ(e.reg[EDI], 0x104u);
    EXPECT_EQ(e.reg[ECX], 0u);
    EXPECT_EQ(std::vector<uint8_t>(e.mem.begin() + 0x100, e.mem.begin() + 0x105),
              (std::vector<uint8_t>{0xA0, 0xA0, 0xA0, 0xA0, 0xA4}));
    EXPECT_EQ(RunIn(programs[0], nullptr).mem[0x200], 0xA0);
    EXPECT_EQ(RunIn(programs[3], nullptr).mem[0x200], 0x5A);
}

// A REP MOVS or STOS goes on in its block when made at once, and leaves it
// otherwise: by the budget (to be resumed), a long run made in bulk, a
// fault (the iterations before it kept, the rest of the block not counted).
TEST(Traces, ARepeatedMoveInABlock) {
    using cpu::EDI;
    using cpu::ESI;
    // INC EAX; REP MOVSB; INC EBX; REP STOSB; INC EDX; HLT
    const Bytes code = {0x40, 0xF3, 0xA4, 0x43, 0xF3, 0xAA, 0x42, 0xF4};
    Check({"a REP MOVSB and a REP STOSB of one byte each, in one block", {{0, code}},
           {{ECX, 1}, {ESI, 0x100}, {EDI, 0x200}}, 0x202, FaultKind::GP, 7,
           {{EAX, 1}, {EBX, 1}, {EDX, 1}, {ECX, 0}, {ESI, 0x101}, {EDI, 0x201}}});

    Flat f(true);
    f.Code(CODE, {0x40, 0xF3, 0xA4, 0x43, 0xF4});  // INC EAX; REP MOVSB; INC EBX; HLT
    f.c.reg[ECX] = 3;
    f.c.reg[ESI] = 0x100;
    f.c.reg[EDI] = 0x200;
    EXPECT_EQ(f.c.Run(2), Stop::Budget);  // the INC, one iteration
    EXPECT_EQ(f.c.eip, CODE + 1);
    EXPECT_EQ(f.c.reg[ECX], 2u);
    EXPECT_EQ(f.c.Steps(), 2u);
    EXPECT_EQ(f.c.Run(100), Stop::Faulted);
    EXPECT_EQ(f.c.eip, CODE + 4);
    EXPECT_EQ(f.c.reg[ECX], 0u);
    EXPECT_EQ(f.c.reg[EDI], 0x203u);
    EXPECT_EQ(f.c.reg[EBX], 1u);
    EXPECT_EQ(f.c.Steps(), 4u);  // and the REP resumed, and the INC

    f.c.eip = CODE;  // the budget of the rest of the block back where it stops: it goes on
    f.c.reg[ECX] = 3;
    f.c.reg[EBX] = 0;
    EXPECT_EQ(f.c.Run(4), Stop::Budget);
    EXPECT_EQ(f.c.eip, CODE + 3);
    EXPECT_EQ(f.c.reg[ECX], 0u);
    EXPECT_EQ(f.c.reg[EBX], 0u);
    EXPECT_EQ(f.c.Steps(), 8u);

    f.c.eip = CODE;  // 300 bytes, made in bulk
    f.c.reg[ECX] = 300;
    f.c.reg[EBX] = 0;
    for (int k = 0; k < 300; k++) f.mem[0x1000 + k] = uint8_t(k);
    f.c.reg[ESI] = 0x1000;
    f.c.reg[EDI] = 0x2000;
    EXPECT_EQ(f.c.Run(1000), Stop::Faulted);
    EXPECT_EQ(f.c.eip, CODE + 4);
    EXPECT_EQ(f.c.reg[EBX], 1u);
    EXPECT_EQ(f.c.reg[EDI], 0x2000u + 300);
    EXPECT_EQ(f.mem[0x2000 + 299], uint8_t(299));
    EXPECT_EQ(f.c.Steps(), 11u);

    f.c.eip = CODE;  // past the limit in its third iteration
    f.c.reg[ECX] = 3;
    f.c.reg[EBX] = 0;
    f.c.reg[ESI] = 0x100;
    f.c.reg[EDI] = 0xFFFE;
    EXPECT_EQ(f.c.Run(1000), Stop::Faulted);
    EXPECT_EQ(f.c.LastFault().kind, FaultKind::GP);
    EXPECT_EQ(f.c.eip, CODE + 1);
    EXPECT_EQ(f.c.reg[ECX], 1u);
    EXPECT_EQ(f.c.reg[EDI], 0x10000u);
    EXPECT_EQ(f.c.reg[EBX], 0u);
    EXPECT_EQ(f.c.Steps(), 12u);  // the INC alone
}

// A jump a block runs through has no instruction of its own, but it is a
// step of the budget as any instruction.
TEST(Traces, AJumpRunThroughIsAStep) {
    Flat f(true);
    f.Code(CODE, {0xEB, 0x02, 0xF4, 0xF4, 0xEB, 0x02, 0xF4, 0xF4, 0x40, 0xF4});  // JMP; JMP; INC EAX; HLT
    EXPECT_EQ(f.c.Run(2), Stop::Budget);
    EXPECT_EQ(f.c.eip, CODE + 8);
    EXPECT_EQ(f.c.reg[EAX], 0u);
    EXPECT_EQ(f.c.Steps(), 2u);
    f.c.eip = CODE;
    EXPECT_EQ(f.c.Run(3), Stop::Budget);
    EXPECT_EQ(f.c.eip, CODE + 9);
    EXPECT_EQ(f.c.reg[EAX], 1u);
    EXPECT_EQ(f.c.Steps(), 5u);
}

// The steps of the longest live block that starts at offset.
uint32_t LongestBlockAt(Flat& f, uint32_t offset) {
    const cpu::CodeCache& cc = *f.c.code_;
    uint32_t longest = 0;
    for (int k = 0; k < cc.blockCount; k++) {
        const cpu::Block& b = cc.blocks[k];
        if (b.live && uint32_t(b.key) == offset && b.count > longest) longest = b.count;
    }
    return longest;
}

// A loop whose JMP, or whose Jcc mostly taken, goes back to its block's
// start runs on in the block, its body there again and again (the block
// two passes long at least): it ends, counts and faults as the loop does.
TEST(Traces, ALoopBackToItsBlocksStartRunsOnInIt) {
    const Program programs[] = {
        // l: INC EAX; CMP EAX, 100; JZ out; JMP l; out: HLT
        {"a JMP back to the start", {{0x00, {0x40, 0x83, 0xF8, 0x64, 0x74, 0x02, 0xEB, 0xF8}}}, {}, 0x202,
         FaultKind::GP, 8, {{EAX, 100}}},
        // MOV ECX, 1000; l: INC EAX; DEC ECX; JNZ l
        {"a Jcc back to the start", {{0x00, {0xB9, 0xE8, 0x03, 0, 0, 0x40, 0x49, 0x75, 0xFC}}}, {}, 0x202,
         FaultKind::GP, 9, {{EAX, 1000}, {ECX, 0}}},
        // l: MOV EBX, [EAX]; ADD EAX, 1000h; JMP l: past the limit, at the MOV
        {"a fault in a later pass", {{0x00, {0x8B, 0x18, 0x05, 0x00, 0x10, 0, 0, 0xEB, 0xF7}}}, {{EBX, 7}}, 0x202,
         FaultKind::GP, 0, {{EAX, 0x10000}, {EBX, 0}}},
    };
    for (const Program& p : programs) Check(p);

    struct Loop {
        const char* name;
        Bytes code;
        uint32_t start, body;  // the loop's offset and its steps in one pass
    };
    const Loop loops[] = {
        {"JMP", {0x40, 0x83, 0xF8, 0x64, 0x74, 0x02, 0xEB, 0xF8, 0xF4}, 0, 4},
        {"Jcc", {0xB9, 0xE8, 0x03, 0, 0, 0x40, 0x49, 0x75, 0xFC, 0xF4}, 5, 3},
    };
    for (const Loop& l : loops) {
        SCOPED_TRACE(l.name);
        Flat f(true);
        f.Code(CODE, l.code);
        f.c.Run(100000);
        EXPECT_GE(LongestBlockAt(f, CODE + l.start), 2 * l.body);
    }
}

// Whether some live block of the code holds a Jcc that follows its target.
bool FollowsATarget(Flat& f) {
    const cpu::CodeCache& cc = *f.c.code_;
    for (int k = 0; k < cc.blockCount; k++) {
        const cpu::Block& b = cc.blocks[k];
        for (uint32_t j = 0; b.live && j < b.size; j++)
            if (b.insns[j].inverted) return true;
    }
    return false;
}

// A Jcc taken far more often than not has its block decoded again to go on
// at its target (leaving for the fall-through); one that changes its mind
// changes its block back. The counts come out as the loops make them.
TEST(Traces, ABlockFollowsTheSideItsJccMostlyTakes) {
    const Program programs[] = {
        // MOV ECX, 1000; l: TEST CL, 7; JNZ s; INC EBX; s: INC EAX; DEC ECX; JNZ l
        {"taken seven times in eight",
         {{0x00, {0xB9, 0xE8, 0x03, 0, 0, 0xF6, 0xC1, 0x07, 0x75, 0x01, 0x43, 0x40, 0x49, 0x75, 0xF6}}}, {}, 0x202,
         FaultKind::GP, 0x0F, {{EAX, 1000}, {EBX, 125}, {ECX, 0}}},
        // MOV ECX, 200; l: CMP ECX, 100; JA s; INC EBX; s: INC EAX; DEC ECX; JNZ l
        {"taken for the first hundred, then not (a fused CMP and JA)",
         {{0x00, {0xB9, 0xC8, 0, 0, 0, 0x81, 0xF9, 0x64, 0, 0, 0, 0x77, 0x01, 0x43, 0x40, 0x49, 0x75, 0xF3}}}, {},
         0x202, FaultKind::GP, 0x12, {{EAX, 200}, {EBX, 100}, {ECX, 0}}},
    };
    for (const Program& p : programs) Check(p);

    Flat f(true);
    f.Code(CODE, {0xB9, 0xE8, 0x03, 0, 0, 0xF6, 0xC1, 0x07, 0x75, 0x01, 0x43, 0x40, 0x49, 0x75, 0xF6, 0xF4});
    f.c.Run(100000);
    EXPECT_EQ(f.c.eip, CODE + 0x0F);
    EXPECT_TRUE(FollowsATarget(f));
}

// Each kind of flag-setting instruction fused with a Jcc after it, the Jcc
// taken or not: SETUP; Jcc +3; MOV DL, 1; HLT; MOV DL, 2; HLT. The flags
// after are the instruction's (checked against the run one step at a time).
TEST(Fused, AFlagSetterAndItsJccRunAsOne) {
    struct Case {
        const char* name;
        Bytes setter;
        uint8_t jcc;
        Regs in;
        bool taken;
        Regs out;
    };
    const Case cases[] = {
        {"CMP EAX, ECX; JB", {0x39, 0xC8}, 0x72, {{EAX, 5}, {ECX, 7}}, true, {}},
        {"CMP EAX, ECX; JAE", {0x39, 0xC8}, 0x73, {{EAX, 5}, {ECX, 7}}, false, {}},
        {"CMP EAX, ECX; JL", {0x39, 0xC8}, 0x7C, {{EAX, 5}, {ECX, 7}}, true, {}},
        {"CMP EAX, ECX; JG", {0x39, 0xC8}, 0x7F, {{EAX, 5}, {ECX, 7}}, false, {}},
        {"CMP EAX, ECX; JBE", {0x39, 0xC8}, 0x76, {{EAX, 7}, {ECX, 7}}, true, {}},
        {"CMP ECX, EAX (3B); JA", {0x3B, 0xC8}, 0x77, {{EAX, 5}, {ECX, 7}}, true, {}},
        {"CMP ECX, EAX (3B); JLE", {0x3B, 0xC8}, 0x7E, {{EAX, 5}, {ECX, 7}}, false, {}},
        {"CMP EAX, 5 (83); JZ", {0x83, 0xF8, 0x05}, 0x74, {{EAX, 5}}, true, {}},
        {"CMP EAX, 5 (83); JNZ", {0x83, 0xF8, 0x05}, 0x75, {{EAX, 5}}, false, {}},
        {"CMP EAX, 80000000h (3D); JL", {0x3D, 0, 0, 0, 0x80}, 0x7C, {{EAX, 0}}, false, {}},
        {"CMP EAX, 80000000h (3D); JG", {0x3D, 0, 0, 0, 0x80}, 0x7F, {{EAX, 0}}, true, {}},
        {"CMP EAX, 80000000h (3D); JB", {0x3D, 0, 0, 0, 0x80}, 0x72, {{EAX, 0}}, true, {}},
        {"CMP ECX, [EBX]; JZ", {0x3B, 0x0B}, 0x74, {{ECX, 9}, {EBX, 0x100}}, true, {}},
        {"CMP ECX, [EBX]; JGE, a 0F 8x Jcc", {0x3B, 0x0B}, 0x8D, {{ECX, 8}, {EBX, 0x100}}, false, {}},
        {"CMP ECX, [EBX+4]; JB", {0x3B, 0x4B, 0x04}, 0x72, {{ECX, 8}, {EBX, 0xFC}}, true, {}},
        {"CMP ECX, [EBX+EAX*2]; JZ", {0x3B, 0x0C, 0x43}, 0x74, {{ECX, 9}, {EBX, 0xF0}, {EAX, 8}}, true, {}},
        {"CMP ECX, ES:[EBX]; JNZ", {0x26, 0x3B, 0x0B}, 0x75, {{ECX, 9}, {EBX, 0x100}}, false, {}},
        {"CMP ECX, [EBP] (SS); JA", {0x3B, 0x4D, 0x00}, 0x77, {{ECX, 10}, {cpu::EBP, 0x100}}, true, {}},
        {"ADD EAX, EAX; JZ", {0x01, 0xC0}, 0x74, {{EAX, 0x80000000}}, true, {{EAX, 0}}},
        {"ADD EAX, EAX; JB", {0x01, 0xC0}, 0x72, {{EAX, 0x80000000}}, true, {{EAX, 0}}},
        {"ADD EAX, ECX (03); JNZ", {0x03, 0xC1}, 0x75, {{EAX, 1}, {ECX, 2}}, true, {{EAX, 3}, {ECX, 2}}},
        {"ADD EAX, EAX; JL, SF and OF both set", {0x01, 0xC0}, 0x7C, {{EAX, 0x40000000}}, false, {{EAX, 0x80000000}}},
        {"ADD EAX, EAX; JG, SF and OF both set", {0x01, 0xC0}, 0x7F, {{EAX, 0x40000000}}, true, {{EAX, 0x80000000}}},
        {"ADD ECX, ECX (03); JBE, CF", {0x03, 0xC9}, 0x76, {{ECX, 0xC0000000}}, true, {{ECX, 0x80000000}}},
        {"ADD ECX, ECX (03); JA", {0x03, 0xC9}, 0x77, {{ECX, 0x20000000}}, true, {{ECX, 0x40000000}}},
        {"SUB ECX, 1 (83); JZ", {0x83, 0xE9, 0x01}, 0x74, {{ECX, 1}}, true, {{ECX, 0}}},
        {"SUB EAX, 1 (2D); JB", {0x2D, 0x01, 0, 0, 0}, 0x72, {{EAX, 0}}, true, {{EAX, 0xFFFFFFFF}}},
        {"TEST EAX, EAX; JZ", {0x85, 0xC0}, 0x74, {{EAX, 0}}, true, {}},
        {"TEST EAX, EAX; JNZ", {0x85, 0xC0}, 0x75, {{EAX, 0}}, false, {}},
        {"DEC ECX; JNZ", {0x49}, 0x75, {{ECX, 1}}, false, {{ECX, 0}}},
        {"INC EAX; JZ, CF kept", {0x40}, 0x74, {{EAX, 0xFFFFFFFF}}, true, {{EAX, 0}}},
        {"CMP EAX, ECX; JS (not fused)", {0x39, 0xC8}, 0x78, {{EAX, 5}, {ECX, 7}}, true, {}},
        {"CMP AX, CX; JB (16 bits: not fused)", {0x66, 0x39, 0xC8}, 0x72, {{EAX, 0x10005}, {ECX, 7}}, true, {}},
    };
    for (const Case& t : cases) {
        Bytes code = t.setter;
        if (t.jcc >= 0x80) {
            code.insert(code.end(), {0x0F, t.jcc, 0x03, 0, 0, 0});
        } else {
            code.insert(code.end(), {t.jcc, 0x03});
        }
        size_t jccEnd = code.size();
        code.insert(code.end(), {0xB2, 0x01, 0xF4, 0xB2, 0x02, 0xF4});
        Regs out = t.out;
        out.push_back({EDX, t.taken ? 2u : 1u});
        Program p{t.name, {{0, code}}, t.in, 0x203, FaultKind::GP, uint32_t(jccEnd + (t.taken ? 5 : 2)), out,
                  [](Flat& f) { std::memcpy(&f.mem[0x100], "\x09\0\0\0", 4); }};
        Check(p);
    }
}

// The fused pair faults as the two would: at the CMP, its memory operand
// past the limit (nothing done); at the Jcc, its target past the limit
// (the CMP's flags set); and off the fast path (a segment over two
// regions) the CMP runs alone.
TEST(Fused, FaultsAndTheSlowPathAreTheTwoInstructions) {
    const uint32_t HIGH = 0x10000;
    static std::vector<uint8_t> high(0x1000);
    auto twoRegions = [](Flat& f) {
        ASSERT_TRUE(f.c.Map(HIGH, 0x1000, high.data(), cpu::MAP_READ | cpu::MAP_WRITE));
        std::memcpy(&high[0], "\x09\0\0\0", 4);
        f.ldt[2] = cpu::Descriptor::Make(0, HIGH + 0xFFF, 0xF3, true);
        ASSERT_TRUE(f.c.LoadSegment(cpu::DS, DATA_SEL));
    };
    auto shortCode = [](Flat& f) {
        f.ldt[1] = cpu::Descriptor::Make(0, CODE + 0x20, 0xFB, true);
        ASSERT_TRUE(f.c.LoadSegment(cpu::CS, CODE_SEL));
    };
    const Program programs[] = {
        {"CMP ECX, [EBX] past DS's limit: #GP at the CMP", {{0, {0x3B, 0x0B, 0x74, 0x03, 0xB2, 0x01}}},
         {{EBX, 0xFFFE}, {ECX, 9}}, 0x202, FaultKind::GP, 0, {{EDX, 0}}},
        {"CMP ECX, 9; JZ past CS's limit: #GP at the JZ, the flags the CMP's",
         {{0, {0x83, 0xF9, 0x09, 0x74, 0x40}}}, {{ECX, 9}}, 0x202, FaultKind::GP, 3, {}, shortCode},
        {"CMP ECX, 9; JNZ past CS's limit, not taken: it goes on", {{0, {0x83, 0xF9, 0x09, 0x75, 0x40, 0x41}}},
         {{ECX, 9}}, 0x202, FaultKind::GP, 6, {{ECX, 10}}, shortCode},
        {"a JZ past CS's limit after a MOV, taken: #GP at the JZ", {{0, {0x89, 0xC1, 0x74, 0x40}}}, {{EAX, 3}},
         0x242, FaultKind::GP, 2, {{ECX, 3}}, shortCode},
        {"a JZ past CS's limit after a MOV, not taken", {{0, {0x89, 0xC1, 0x74, 0x40, 0x41}}}, {{EAX, 3}}, 0x202,
         FaultKind::GP, 5, {{ECX, 4}}, shortCode},
        {"CMP ECX, [EBX] with DS over two regions: the CMP alone, then the JZ",
         {{0, {0x3B, 0x0B, 0x74, 0x03, 0xB2, 0x01, 0xF4, 0xB2, 0x02}}}, {{EBX, HIGH}, {ECX, 9}}, 0x202, FaultKind::GP,
         9, {{EDX, 2}}, twoRegions},
    };
    for (const Program& p : programs) Check(p);
    Ending e = RunIn(programs[1], nullptr);
    EXPECT_EQ(e.eflags & (cpu::ZF | cpu::CF), cpu::ZF);
    EXPECT_EQ(RunIn(programs[3], nullptr).reg[ECX], 3u);
}

}  // namespace
