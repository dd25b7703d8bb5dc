// The 386's corners, one table: what a faulting instruction leaves, POPF and
// the single-step trap, POP SS between stack sizes, INTO, the system
// registers CPL 3 may store, the undefined encodings, LOOP past the limit,
// ARPL's destination and the accessed bit. Each case names the rule of the
// 386 manual it follows; the outcomes are written out.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "tests/cpu/flat.h"

namespace {

using namespace cputest;
using cpu::FaultKind;

const uint32_t CODE = 0x8000;
const uint32_t ROM = 0x20000;  // a read-only page

// Extra descriptors of the fixture.
const uint16_t READ_ONLY_DATA = 0x27;  // LDT 4
const uint16_t STACK16 = 0x2F;         // LDT 5: 16-bit stack, limit FFFF
const uint16_t STACK32 = 0x37;         // LDT 6: 32-bit stack, limit FFFF
const uint16_t UNTOUCHED = 0x3F;       // LDT 7: data, accessed bit clear

typedef std::vector<std::pair<int, uint32_t>> Regs;

struct Case {
    const char* rule;           // the case and the 386's rule
    std::vector<uint8_t> code;  // 32-bit code at CODE; a HLT follows it
    Regs in;                    // registers before (the rest 0, ESP E000)
    uint32_t flagsIn;
    FaultKind end;     // how the run ends: #GP at the HLT is the clean end
    uint32_t at;       // the reported EIP, from CODE
    Regs out;          // registers after
    uint32_t flagsOut;
    std::function<void(Flat&)> prepare = nullptr;
    std::function<void(Flat&)> check = nullptr;
};

uint8_t rom[0x1000];

void Put32(std::vector<uint8_t>& mem, uint32_t at, uint32_t v) { std::memcpy(&mem[at], &v, 4); }
void PutRom32(uint32_t at, uint32_t v) { std::memcpy(&rom[at - ROM], &v, 4); }
uint32_t Rom32(uint32_t at) {
    uint32_t v;
    std::memcpy(&v, &rom[at - ROM], 4);
    return v;
}
std::vector<uint8_t> Bytes(const Flat& f, uint32_t at, size_t n) {
    return std::vector<uint8_t>(f.mem.begin() + at, f.mem.begin() + at + n);
}

void Check(const Case& t) {
    SCOPED_TRACE(t.rule);
    std::memset(rom, 0, sizeof rom);
    Flat f(true, 0xFFFFF);
    f.ldt[4] = cpu::Descriptor::Make(0, 0xFFFF, 0xF1, true);
    f.ldt[5] = cpu::Descriptor::Make(0, 0xFFFF, 0xF3, false);
    f.ldt[6] = cpu::Descriptor::Make(0, 0xFFFF, 0xF3, true);
    f.ldt[7] = cpu::Descriptor::Make(0, 0xFFFF, 0xF2, true);
    ASSERT_TRUE(f.c.Map(ROM, sizeof rom, rom, cpu::MAP_READ));
    f.c.reg[cpu::ESP] = 0xE000;
    for (auto& r : t.in) f.c.reg[r.first] = r.second;
    f.c.eflags = t.flagsIn;
    if (t.prepare) t.prepare(f);
    std::vector<uint8_t> code = t.code;
    code.push_back(0xF4);
    f.Code(CODE, code);
    EXPECT_EQ(f.c.Run(100), cpu::Stop::Faulted);
    EXPECT_EQ(f.c.LastFault().kind, t.end) << cpu::FaultName(f.c.LastFault().kind);
    EXPECT_EQ(f.c.LastFault().eip, CODE + t.at);
    EXPECT_EQ(f.c.eip, CODE + t.at);
    for (auto& r : t.out) EXPECT_EQ(f.c.reg[r.first], r.second) << "register " << r.first;
    EXPECT_EQ(f.c.eflags, t.flagsOut) << std::hex << f.c.eflags;
    if (t.check) t.check(f);
}

using cpu::EAX;
using cpu::EBP;
using cpu::EBX;
using cpu::ECX;
using cpu::EDI;
using cpu::EDX;
using cpu::ESI;
using cpu::ESP;

// 1. A fault leaves the state as it was before the instruction: all faults
//    are restartable, the registers and flags as at its start. A repeated
//    string instruction keeps the iterations before the faulting one.
TEST(Corners, AFaultingInstructionCommitsNothing) {
    const Case cases[] = {
        {"ADD [EBX], EAX to a read-only page: #PF, the flags unchanged", {0x01, 0x03},
         {{EAX, 0xFFFFFFFF}, {EBX, ROM + 0x10}}, 0x202, FaultKind::PF, 0, {{EAX, 0xFFFFFFFF}}, 0x202,
         [](Flat&) { PutRom32(ROM + 0x10, 1); }, [](Flat&) { EXPECT_EQ(Rom32(ROM + 0x10), 1u); }},
        {"NEG BYTE [EBX] through read-only DS: #GP, the flags unchanged", {0xF6, 0x1B}, {{EBX, 0x100}}, 0x202,
         FaultKind::GP, 0, {}, 0x202,
         [](Flat& f) {
             f.mem[0x100] = 1;
             ASSERT_TRUE(f.c.LoadSegment(cpu::DS, READ_ONLY_DATA));
         },
         [](Flat& f) { EXPECT_EQ(f.mem[0x100], 1); }},
        {"SHL DWORD [EBX], CL to a read-only page: CF and OF unchanged", {0xD3, 0x23},
         {{EBX, ROM + 0x10}, {ECX, 1}}, 0x202, FaultKind::PF, 0, {{ECX, 1}}, 0x202,
         [](Flat&) { PutRom32(ROM + 0x10, 0x80000000); }},
        {"INC WORD [EBX] to a read-only page", {0x66, 0xFF, 0x03}, {{EBX, ROM + 0x10}}, 0x203, FaultKind::PF, 0, {},
         0x203, [](Flat&) { PutRom32(ROM + 0x10, 0xFFFF); }},
        {"BTS [EBX], EAX to a read-only page: CF unchanged", {0x0F, 0xAB, 0x03}, {{EBX, ROM + 0x10}}, 0x202,
         FaultKind::PF, 0, {}, 0x202, [](Flat&) { PutRom32(ROM + 0x10, 1); }},
        {"XADD [EBX], ECX to a read-only page: ECX unchanged", {0x0F, 0xC1, 0x0B}, {{EBX, ROM + 0x10}, {ECX, 5}},
         0x202, FaultKind::PF, 0, {{ECX, 5}}, 0x202, [](Flat&) { PutRom32(ROM + 0x10, 1); }},
        {"CMPXCHG [EBX], ECX, unequal, to a read-only page: EAX unchanged", {0x0F, 0xB1, 0x0B},
         {{EAX, 7}, {EBX, ROM + 0x10}, {ECX, 5}}, 0x202, FaultKind::PF, 0, {{EAX, 7}, {ECX, 5}}, 0x202,
         [](Flat&) { PutRom32(ROM + 0x10, 1); }},
        {"POPAD past the stack's limit: #SS, every register unchanged", {0x61},
         {{EAX, 0xA0}, {ECX, 0xC1}, {EDX, 0xD2}, {EBX, 0xB3}, {EBP, 0xB5}, {ESI, 0x56}, {EDI, 0xD7}, {ESP, 0xFFF0}},
         0x202, FaultKind::SS, 0,
         {{EAX, 0xA0}, {ECX, 0xC1}, {EDX, 0xD2}, {EBX, 0xB3}, {ESP, 0xFFF0}, {EBP, 0xB5}, {ESI, 0x56}, {EDI, 0xD7}},
         0x202,
         [](Flat& f) {
             for (uint32_t k = 0; k < 16; k += 4) Put32(f.mem, 0xFFF0 + k, 0x11111111);
             ASSERT_TRUE(f.c.LoadSegment(cpu::SS, STACK32));
         }},
        {"REP MOVSB faulting in its fourth iteration keeps three", {0xF3, 0xA4},
         {{ECX, 10}, {ESI, 0x100}, {EDI, 0xFFFD}}, 0x202, FaultKind::PF, 0,
         {{ECX, 7}, {ESI, 0x103}, {EDI, 0x10000}}, 0x202,
         [](Flat& f) {
             for (int k = 0; k < 4; k++) f.mem[0x100 + k] = uint8_t(k + 1);
         },
         [](Flat& f) {
             EXPECT_EQ(Bytes(f, 0xFFFD, 3), (std::vector<uint8_t>{1, 2, 3}));
             EXPECT_EQ(f.c.LastFault().address, 0x10000u);
         }},
    };
    for (const Case& t : cases) Check(t);
}

// 2. POPF at CPL 3 with IOPL 0 loads every flag but IOPL and IF. The
//    single-step trap comes at the end of an instruction that began with TF
//    set, so not after the POPF that sets it; a MOV or POP to SS holds it
//    back for one instruction; a REP traps after each iteration, its EIP on
//    the REP while iterations remain.
TEST(Corners, PopfLoadsTfAndNtAndTheTrapFollows) {
    const Case cases[] = {
        {"PUSH -1; POPFD; NOP; NOP: TF and NT loaded, IOPL and IF not; #DB after the first NOP",
         {0x6A, 0xFF, 0x9D, 0x90, 0x90}, {}, 0x202, FaultKind::DB, 4, {{ESP, 0xE000}}, 0x4FD7},
        {"the same with a 16-bit POPF", {0x66, 0x6A, 0xFF, 0x66, 0x9D, 0x90, 0x90}, {}, 0x202, FaultKind::DB, 6,
         {{ESP, 0xE000}}, 0x4FD7},
        {"PUSH 0; POPFD: IF stays set", {0x6A, 0x00, 0x9D}, {}, 0xAD7, FaultKind::GP, 3, {}, 0x202},
        {"PUSH 3200h; POPFD: IF stays clear, IOPL stays 0", {0x68, 0x00, 0x32, 0x00, 0x00, 0x9D}, {}, 0x002,
         FaultKind::GP, 6, {}, 0x002},
        {"a POPFD that clears TF traps after itself", {0x6A, 0x00, 0x68, 0x00, 0x01, 0x00, 0x00, 0x9D, 0x9D, 0x90},
         {}, 0x202, FaultKind::DB, 9, {{ESP, 0xE000}}, 0x202},
        {"MOV SS, AX: no trap after it, one after the next instruction",
         {0x68, 0x00, 0x01, 0x00, 0x00, 0x9D, 0x8E, 0xD0, 0x90, 0x90}, {{EAX, STACK_SEL}}, 0x202, FaultKind::DB, 9,
         {}, 0x302},
        {"POP SS likewise", {0x16, 0x68, 0x00, 0x01, 0x00, 0x00, 0x9D, 0x17, 0x90, 0x90}, {}, 0x202, FaultKind::DB, 9,
         {{ESP, 0xE000}}, 0x302},
        {"REP MOVSB with TF: #DB after one iteration, EIP on the REP",
         {0x68, 0x00, 0x01, 0x00, 0x00, 0x9D, 0xF3, 0xA4}, {{ECX, 3}, {ESI, 0x100}, {EDI, 0x200}}, 0x202,
         FaultKind::DB, 6, {{ECX, 2}, {ESI, 0x101}, {EDI, 0x201}}, 0x302},
    };
    for (const Case& t : cases) Check(t);
}

// 3. POP SS takes the selector from the stack it is popped from, so the
//    stack pointer moves by that stack's size (SP or ESP).
TEST(Corners, PopSsMovesTheStackPointerOfTheOldStack) {
    const Case cases[] = {
        {"from a 16-bit stack to a 32-bit one: SP moves, ESP's upper half stays", {0x17},
         {{ESP, 0xABCD0100}}, 0x202, FaultKind::GP, 1, {{ESP, 0xABCD0104}}, 0x202,
         [](Flat& f) {
             Put32(f.mem, 0x100, STACK32);
             ASSERT_TRUE(f.c.LoadSegment(cpu::SS, STACK16));
         },
         [](Flat& f) { EXPECT_EQ(f.c.seg[cpu::SS].selector, STACK32); }},
        {"from a 32-bit stack to a 16-bit one: all of ESP moves", {0x17}, {{ESP, 0xFFFC}}, 0x202, FaultKind::GP, 1,
         {{ESP, 0x10000}}, 0x202,
         [](Flat& f) {
             Put32(f.mem, 0xFFFC, STACK16);
             ASSERT_TRUE(f.c.LoadSegment(cpu::SS, STACK32));
         },
         [](Flat& f) { EXPECT_EQ(f.c.seg[cpu::SS].selector, STACK16); }},
    };
    for (const Case& t : cases) Check(t);
}

// 4. INTO: "IF OF = 1 THEN Interrupt 4", and a software interrupt's gate is
//    checked as INT n's is ("#GP(vector number * 8 + 2 + EXT) if ... the
//    gate's DPL is less than CPL"): the host gives CPL 3 no gate, so with OF
//    set INTO is #GP(22h) at the INTO, nothing pushed; nothing when OF is
//    clear.
TEST(Corners, IntoWithOverflowFaultsAtTheGate) {
    auto code = [](uint16_t want) { return [want](Flat& f) { EXPECT_EQ(f.c.LastFault().code, want); }; };
    const Case cases[] = {
        {"OF clear: nothing", {0xCE}, {}, 0x202, FaultKind::GP, 1, {{ESP, 0xE000}}, 0x202, nullptr, code(0)},
        {"OF set: #GP(22h) at the INTO, ESP and the flags unchanged", {0xCE}, {}, 0xA02, FaultKind::GP, 0,
         {{ESP, 0xE000}}, 0xA02, nullptr, code(0x22)},
        {"OF set by the ADD before it: #GP(22h) at the INTO, the ADD done", {0x01, 0xC8, 0xCE},
         {{EAX, 0x7FFFFFFF}, {ECX, 1}}, 0x202, FaultKind::GP, 2, {{EAX, 0x80000000}}, 0xA96, nullptr, code(0x22)},
        {"INT 4 for comparison: #GP(22h)", {0xCD, 0x04}, {}, 0x202, FaultKind::GP, 0, {{ESP, 0xE000}}, 0x202, nullptr,
         code(0x22)},
    };
    for (const Case& t : cases) Check(t);
}

// 5. SLDT, STR, SGDT, SIDT and SMSW are not privileged. SLDT, STR and SMSW
//    store a word (to a register, its 16 bits); SGDT and SIDT store the
//    limit and then the base, 24 bits of it and a zero byte with a 16-bit
//    operand size. The values are the host's (here set for the test, the
//    MSW left as the processor's: PE and EM, no coprocessor).
TEST(Corners, SystemRegisterStoresAtCpl3) {
    auto host = [](Flat& f) {
        f.c.system.ldtr = 0x0048;
        f.c.system.tr = 0x0050;
        f.c.system.gdtBase = 0x12345678;
        f.c.system.gdtLimit = 0x03FF;
        f.c.system.idtBase = 0x9ABCDEF0;
        f.c.system.idtLimit = 0x07FF;
        std::memset(&f.mem[0x100], 0xEE, 8);
    };
    auto stored = [](std::vector<uint8_t> bytes) {
        return [bytes](Flat& f) { EXPECT_EQ(Bytes(f, 0x100, 8), bytes); };
    };
    const Case cases[] = {
        {"SMSW EAX: PE and EM set, MP, TS, ET clear; the upper half kept", {0x0F, 0x01, 0xE0}, {{EAX, 0xAAAAAAAA}},
         0x202, FaultKind::GP, 3, {{EAX, 0xAAAA0005}}, 0x202, host},
        {"SMSW [EBX]", {0x0F, 0x01, 0x23}, {{EBX, 0x100}}, 0x202, FaultKind::GP, 3, {}, 0x202, host,
         stored({0x05, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE})},
        {"SLDT AX", {0x66, 0x0F, 0x00, 0xC0}, {{EAX, 0xAAAAAAAA}}, 0x202, FaultKind::GP, 4, {{EAX, 0xAAAA0048}}, 0x202,
         host},
        {"SLDT EAX: the word only", {0x0F, 0x00, 0xC0}, {{EAX, 0xAAAAAAAA}}, 0x202, FaultKind::GP, 3,
         {{EAX, 0xAAAA0048}}, 0x202, host},
        {"STR [EBX]", {0x0F, 0x00, 0x0B}, {{EBX, 0x100}}, 0x202, FaultKind::GP, 3, {}, 0x202, host,
         stored({0x50, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE})},
        {"SGDT [EBX]: the limit, all 32 bits of the base", {0x0F, 0x01, 0x03}, {{EBX, 0x100}}, 0x202,
         FaultKind::GP, 3, {}, 0x202, host, stored({0xFF, 0x03, 0x78, 0x56, 0x34, 0x12, 0xEE, 0xEE})},
        {"SGDT with a 16-bit operand: 24 bits of the base and a zero", {0x66, 0x0F, 0x01, 0x03}, {{EBX, 0x100}},
         0x202, FaultKind::GP, 4, {}, 0x202, host, stored({0xFF, 0x03, 0x78, 0x56, 0x34, 0x00, 0xEE, 0xEE})},
        {"SIDT [EBX]", {0x0F, 0x01, 0x0B}, {{EBX, 0x100}}, 0x202, FaultKind::GP, 3, {}, 0x202, host,
         stored({0xFF, 0x07, 0xF0, 0xDE, 0xBC, 0x9A, 0xEE, 0xEE})},
    };
    for (const Case& t : cases) Check(t);
}

// 6. #UD for what the 386 leaves undefined: 0F 00 /6 and /7; 0F 01 /5 and
//    /7, and SGDT, SIDT, LGDT, LIDT with a register operand ("#UD if the
//    destination operand is a register"); 0F 08 and 0F 09 (the 486's INVD
//    and WBINVD, blank in the 386's map); LOCK before anything but BT, BTS,
//    BTR, BTC, XCHG, ADD, OR, ADC, SBB, AND, SUB, XOR, NOT, NEG, INC, DEC
//    with a memory destination (and the 486's XADD and CMPXCHG); 8F, C6 and
//    C7 with a reg field other than 0.
TEST(Corners, UndefinedEncodingsRaiseUd) {
    const std::vector<uint8_t> undefined[] = {
        {0x0F, 0x00, 0x33}, {0x0F, 0x00, 0xF0}, {0x0F, 0x00, 0x3B}, {0x0F, 0x00, 0xF8},  // 0F 00 /6, /7
        {0x0F, 0x01, 0xC0}, {0x0F, 0x01, 0xC8}, {0x0F, 0x01, 0xD0}, {0x0F, 0x01, 0xD8},  // 0F 01 /0-/3, registers
        {0x0F, 0x01, 0x2B}, {0x0F, 0x01, 0xE8}, {0x0F, 0x01, 0x3B}, {0x0F, 0x01, 0xF8},  // 0F 01 /5, /7
        {0x0F, 0x08}, {0x0F, 0x09},      // INVD, WBINVD
        {0x66, 0x0F, 0x09}, {0xF3, 0x0F, 0x08},
        {0xF0, 0x90},                    // LOCK NOP
        {0xF0, 0x01, 0xC3},              // LOCK ADD EBX, EAX: a register destination
        {0xF0, 0x39, 0x03},              // LOCK CMP [EBX], EAX
        {0xF0, 0x03, 0x03},              // LOCK ADD EAX, [EBX]: a register destination
        {0xF0, 0x89, 0x03},              // LOCK MOV [EBX], EAX
        {0xF0, 0xF7, 0x03, 1, 0, 0, 0},  // LOCK TEST [EBX], 1
        {0xF0, 0x83, 0x3B, 0x01},        // LOCK CMP [EBX], 1
        {0xF0, 0xA4},                    // LOCK MOVSB
        {0xF0, 0x91},                    // LOCK XCHG ECX, EAX
        {0x8F, 0x0B}, {0x8F, 0xF8},      // 8F /1, /7
        {0xC6, 0x0B, 0x00}, {0xC6, 0xC8, 0x00}, {0xC7, 0x3B, 0, 0, 0, 0}, {0x66, 0xC7, 0xF8, 0, 0},  // C6, C7 /1, /7
    };
    for (const auto& code : undefined) {
        Check({"undefined", code, {{EBX, 0x100}, {ECX, 0x55}}, 0x202, FaultKind::UD, 0, {{EBX, 0x100}, {ECX, 0x55}},
             0x202});
    }
    auto one = [](Flat& f) { f.mem[0x100] = 1; };
    auto memoryIs = [](uint8_t v) { return [v](Flat& f) { EXPECT_EQ(f.mem[0x100], v); }; };
    const Case lockable[] = {
        {"LOCK ADD [EBX], EAX", {0xF0, 0x01, 0x03}, {{EAX, 1}, {EBX, 0x100}}, 0x202, FaultKind::GP, 3, {}, 0x202, one,
         memoryIs(2)},
        {"LOCK BT [EBX], EAX: on the 386's list", {0xF0, 0x0F, 0xA3, 0x03}, {{EBX, 0x100}}, 0x202, FaultKind::GP, 4,
         {}, 0x203, one, memoryIs(1)},
        {"LOCK BTS [EBX], 1", {0xF0, 0x0F, 0xBA, 0x2B, 0x01}, {{EBX, 0x100}}, 0x202, FaultKind::GP, 5, {}, 0x202, one,
         memoryIs(3)},
        {"LOCK XCHG [EBX], AL", {0xF0, 0x86, 0x03}, {{EAX, 9}, {EBX, 0x100}}, 0x202, FaultKind::GP, 3, {{EAX, 1}},
         0x202, one, memoryIs(9)},
        {"LOCK DEC BYTE [EBX]", {0xF0, 0xFE, 0x0B}, {{EBX, 0x100}}, 0x202, FaultKind::GP, 3, {}, 0x246, one,
         memoryIs(0)},
        {"LOCK NOT BYTE [EBX]", {0xF0, 0xF6, 0x13}, {{EBX, 0x100}}, 0x202, FaultKind::GP, 3, {}, 0x202, one,
         memoryIs(0xFE)},
        {"LOCK XADD [EBX], CL", {0xF0, 0x0F, 0xC0, 0x0B}, {{EBX, 0x100}, {ECX, 2}}, 0x202, FaultKind::GP, 4,
         {{ECX, 1}}, 0x206, one, memoryIs(3)},
        {"MOV BYTE [EBX], 7 (C6 /0)", {0xC6, 0x03, 0x07}, {{EBX, 0x100}}, 0x202, FaultKind::GP, 3, {}, 0x202, one,
         memoryIs(7)},
    };
    for (const Case& t : lockable) Check(t);
}

// 7. LOOP: "#GP(0) if the offset jumped to is beyond the limits of the code
//    segment", and a fault leaves ECX as it was.
TEST(Corners, LoopPastTheLimitFaultsWithEcxUnchanged) {
    auto limit = [](Flat& f) {
        f.ldt[1] = cpu::Descriptor::Make(0, 0x8010, 0xFB, true);
        ASSERT_TRUE(f.c.LoadSegment(cpu::CS, CODE_SEL));
    };
    const Case cases[] = {
        {"LOOP to 8081, the limit 8010: #GP, ECX 5", {0xE2, 0x7F}, {{ECX, 5}}, 0x202, FaultKind::GP, 0, {{ECX, 5}},
         0x202, limit},
        {"LOOPNE taken to 8081: likewise", {0xE0, 0x7F}, {{ECX, 5}}, 0x202, FaultKind::GP, 0, {{ECX, 5}}, 0x202,
         limit},
        {"LOOP with ECX 1 falls through: no fault at the LOOP", {0xE2, 0x7F}, {{ECX, 1}}, 0x202, FaultKind::GP, 2,
         {{ECX, 0}}, 0x202, limit},
    };
    for (const Case& t : cases) Check(t);
}

// 8. ARPL: "#GP(0) if the result is stored in a nonwritable segment": a
//    memory destination is checked as a write (type and limit) whether or
//    not its RPL changes; it is written only when it does, and ZF says so.
TEST(Corners, ArplNeedsAWritableDestination) {
    auto word = [](uint16_t v) { return [v](Flat& f) { f.mem[0x100] = uint8_t(v); f.mem[0x101] = uint8_t(v >> 8); }; };
    auto through = [](uint16_t selector, uint16_t v) {
        return [selector, v](Flat& f) {
            f.mem[0x100] = uint8_t(v);
            f.mem[0x101] = uint8_t(v >> 8);
            ASSERT_TRUE(f.c.LoadSegment(cpu::DS, selector));
        };
    };
    auto wordIs = [](uint16_t v) {
        return [v](Flat& f) { EXPECT_EQ(f.mem[0x100] | f.mem[0x101] << 8, v); };
    };
    const Case cases[] = {
        {"read-only DS, RPL 3 over 1: #GP(0), nothing written, ZF unchanged", {0x63, 0x0B},
         {{EBX, 0x100}, {ECX, 1}}, 0x242, FaultKind::GP, 0, {}, 0x242, through(READ_ONLY_DATA, 0x0013),
         wordIs(0x0013)},
        {"read-only DS, RPL 1 under 3: #GP(0), nothing written", {0x63, 0x0B}, {{EBX, 0x100}, {ECX, 3}}, 0x202,
         FaultKind::GP, 0, {}, 0x202, through(READ_ONLY_DATA, 0x0011), wordIs(0x0011)},
        {"CS (readable code) as the destination: #GP(0)", {0x2E, 0x63, 0x0B}, {{EBX, 0x100}, {ECX, 0}}, 0x202,
         FaultKind::GP, 0, {}, 0x202, word(0x0013), wordIs(0x0013)},
        {"writable DS, RPL 1 under 3: raised, ZF set", {0x63, 0x0B}, {{EBX, 0x100}, {ECX, 3}}, 0x202, FaultKind::GP,
         2, {}, 0x242, word(0x0011), wordIs(0x0013)},
        {"writable DS, RPL 3 over 1: kept, ZF clear", {0x63, 0x0B}, {{EBX, 0x100}, {ECX, 1}}, 0x242, FaultKind::GP,
         2, {}, 0x202, word(0x0013), wordIs(0x0013)},
        {"a register destination: raised", {0x63, 0xCB}, {{EBX, 0xAAAA0011}, {ECX, 3}}, 0x202, FaultKind::GP, 2,
         {{EBX, 0xAAAA0013}}, 0x242},
    };
    for (const Case& t : cases) Check(t);
}

// 9. Loading a segment register sets the accessed bit of its descriptor in
//    the table, where LAR reads it.
TEST(Corners, SegmentLoadsSetTheAccessedBit) {
    auto accessed = [](int index, uint8_t access) {
        return [index, access](Flat& f) { EXPECT_EQ(f.ldt[index].bytes[5], access); };
    };
    auto code = [](Flat& f) { f.ldt[6] = cpu::Descriptor::Make(0, 0xFFFF, 0xFA, true); };
    const Case cases[] = {
        {"LAR; MOV DS; LAR: F2 before, F3 after", {0x0F, 0x02, 0xC3, 0x8E, 0xDB, 0x0F, 0x02, 0xCB},
         {{EBX, UNTOUCHED}}, 0x202, FaultKind::GP, 8, {{EAX, 0x0040F200}, {ECX, 0x0040F300}}, 0x242, nullptr,
         accessed(7, 0xF3)},
        {"MOV SS", {0x8E, 0xD3}, {{EBX, UNTOUCHED}}, 0x202, FaultKind::GP, 2, {}, 0x202, nullptr, accessed(7, 0xF3)},
        {"JMP FAR 37:8007, then LAR of 37: FA became FB",
         {0xEA, 0x07, 0x80, 0x00, 0x00, 0x37, 0x00, 0x0F, 0x02, 0xC3}, {{EBX, 0x37}}, 0x202, FaultKind::GP, 10,
         {{EAX, 0x0040FB00}}, 0x242, code, accessed(6, 0xFB)},
        {"LAR alone leaves it clear", {0x0F, 0x02, 0xC3}, {{EBX, UNTOUCHED}}, 0x202, FaultKind::GP, 3,
         {{EAX, 0x0040F200}}, 0x242, nullptr, accessed(7, 0xF2)},
    };
    for (const Case& t : cases) Check(t);
}

}  // namespace
