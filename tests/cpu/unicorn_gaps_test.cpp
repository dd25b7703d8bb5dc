// The interpreter where Unicorn is no 386: hand-written cases for every gap
// of unicorn_gaps.cpp, on the differential machine's layout, each against
// the 386's rule with the outcome written out.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "tests/cpu/differential_machine.h"
#include "tests/cpu/unicorn_gaps.h"

namespace {

using namespace difftest;

typedef std::vector<std::pair<int, uint32_t>> Regs;

const int GP = 13, SS = 12, NM = 7, UD = 6, PF = 14;
const int END = 13;  // the HLT after the code: a clean end

struct Case {
    const char* gap;  // its name in GAPS
    const char* what;
    std::vector<uint8_t> code;  // at CODE, HLT after
    Regs in;
    uint32_t flagsIn;
    int vector;   // how the run ends
    uint32_t at;  // and where
    Regs out;
    uint32_t flagsOut;
    uint16_t cs = Selector(CODE32), ss = Selector(FLAT);
    uint32_t detail = 0;  // #PF: the linear address; #GP: the error code
    std::vector<std::pair<uint32_t, uint8_t>> memory = {};  // bytes after the run
};

uint8_t B(uint32_t v, int k) { return uint8_t(v >> (8 * k)); }

void Check(Machine& m, const Case& t) {
    SCOPED_TRACE(std::string(t.gap) + ": " + t.what);
    Program p;
    p.code = t.code;
    State& s = p.start;
    s.sel[cpu::CS] = t.cs;
    s.sel[cpu::SS] = t.ss;
    s.sel[cpu::DS] = s.sel[cpu::ES] = Selector(FLAT);
    s.sel[cpu::FS] = Selector(DATA16);
    s.sel[cpu::GS] = Selector(READ_ONLY_DATA);
    s.reg[cpu::ESP] = 0xE000;
    for (auto& r : t.in) s.reg[r.first] = r.second;
    s.eflags = t.flagsIn;
    std::vector<uint8_t> mem;
    Ending e = m.RunOurs(p, &mem);
    EXPECT_EQ(e.vector, t.vector);
    EXPECT_EQ(e.state.eip, t.at);
    for (auto& r : t.out) EXPECT_EQ(e.state.reg[r.first], r.second) << "register " << r.first;
    EXPECT_EQ(e.state.eflags, t.flagsOut) << std::hex << e.state.eflags;
    if (t.vector == PF) {
        EXPECT_EQ(e.address, t.detail) << std::hex << e.address;
    }
    if (t.vector == GP) {
        EXPECT_EQ(e.code, t.detail) << std::hex << e.code;
    }
    for (auto& b : t.memory) EXPECT_EQ(mem[b.first], b.second) << "byte " << std::hex << b.first;
}

using cpu::EAX;
using cpu::EBP;
using cpu::EBX;
using cpu::ECX;
using cpu::EDI;
using cpu::EDX;
using cpu::ESI;
using cpu::ESP;

TEST(UnicornGaps, TheInterpreterFollowsTheRuleWhereUnicornDoesNot) {
    const uint16_t fresh = Selector(FRESH_CODE16), only = Selector(EXECUTE_ONLY);
    const Case cases[] = {
        {"segment limits and types", "a dword through 16-bit data at FFFE: #GP", {0x64, 0x8B, 0x03},
         {{EBX, 0xFFFE}}, 0x202, GP, 0, {}, 0x202},
        {"segment limits and types", "a write through read-only data: #GP", {0x65, 0x89, 0x03}, {{EBX, 0x2000}},
         0x202, GP, 0, {}, 0x202},
        {"segment limits and types", "a read through a null ES: #GP", {0x8E, 0xC0, 0x26, 0x8B, 0x03},
         {{EAX, 0}, {EBX, 0x2000}}, 0x202, GP, 2, {}, 0x202},
        {"segment limits and types", "a push past the limit EFFF of the stack: #SS", {0x50}, {{ESP, 0xF004}}, 0x202,
         SS, 0, {{ESP, 0xF004}}, 0x202, Selector(CODE32), Selector(OFFSET_DATA)},
        {"segment limits and types", "a read through execute-only CS: #GP",
         {0xEA, 0x07, 0x00, 0x00, 0x00, B(only, 0), B(only, 1), 0x2E, 0x8B, 0x03}, {{EBX, 0x10}}, 0x202, GP, 7, {},
         0x202},
        {"the CS limit", "a 32-bit JMP in 16-bit code to 12345: #GP", {0x66, 0xE9, 0x3F, 0x23, 0x01, 0x00}, {}, 0x202,
         GP, 0, {}, 0x202, Selector(CODE16), Selector(DATA16)},
        {"the CS limit", "a 32-bit RET in 16-bit code to 12345: #GP, ESP before it",
         {0x66, 0x68, 0x45, 0x23, 0x01, 0x00, 0x66, 0xC3}, {}, 0x202, GP, 6, {{ESP, 0xDFFC}}, 0x202,
         Selector(CODE16), Selector(DATA16)},
        {"I/O at IOPL 0", "IN AL, DX", {0xEC}, {{EAX, 0x11}, {EDX, 0x60}}, 0x202, GP, 0, {{EAX, 0x11}}, 0x202},
        {"I/O at IOPL 0", "OUT 60h, AL", {0xE6, 0x60}, {}, 0x202, GP, 0, {}, 0x202},
        {"I/O at IOPL 0", "INSB", {0x6C}, {{EDI, 0x2000}}, 0x202, GP, 0, {{EDI, 0x2000}}, 0x202},
        {"I/O at IOPL 0", "REP OUTSD", {0xF3, 0x6F}, {{ECX, 3}, {ESI, 0x2000}}, 0x202, GP, 0, {{ECX, 3}}, 0x202},
        {"INT n, INT3 and INTO", "INT 21h: #GP(10Ah) at the INT, nothing pushed", {0xCD, 0x21}, {}, 0x202, GP, 0,
         {{ESP, 0xE000}}, 0x202, Selector(CODE32), Selector(FLAT), 0x10A},
        {"INT n, INT3 and INTO", "INT3: #GP(1Ah)", {0xCC}, {}, 0x202, GP, 0, {{ESP, 0xE000}}, 0x202, Selector(CODE32),
         Selector(FLAT), 0x1A},
        {"INT n, INT3 and INTO", "INTO with OF: #GP(22h) at the INTO, nothing pushed", {0xCE}, {}, 0xA02, GP, 0,
         {{ESP, 0xE000}}, 0xA02, Selector(CODE32), Selector(FLAT), 0x22},
        {"INT n, INT3 and INTO", "INTO in 16-bit code with OF: #GP(22h)", {0xCE}, {}, 0xA02, GP, 0, {{ESP, 0xE000}},
         0xA02, Selector(CODE16), Selector(DATA16), 0x22},
        {"no coprocessor", "FLD1: #NM", {0xD9, 0xE8}, {}, 0x202, NM, 0, {}, 0x202},
        {"no coprocessor", "FNINIT: #NM", {0xDB, 0xE3}, {}, 0x202, NM, 0, {}, 0x202},
        {"no coprocessor", "FLD DWORD [EBX]: #NM before the read", {0xD9, 0x03}, {{EBX, 0x9000}}, 0x202, NM, 0, {},
         0x202},
        {"no coprocessor", "WAIT: nothing", {0x9B}, {}, 0x202, END, 1, {}, 0x202},
        {"F6/F7 /1", "F6 /1: TEST AL, 0Fh with AL 3C", {0xF6, 0xC8, 0x0F}, {{EAX, 0x3C}}, 0xAD3, END, 3,
         {{EAX, 0x3C}}, 0x206},
        {"F6/F7 /1", "F7 /1: TEST ECX, 80000000h with ECX 80000000", {0xF7, 0xC9, 0x00, 0x00, 0x00, 0x80},
         {{ECX, 0x80000000}}, 0x202, END, 6, {}, 0x286},
        {"far CALL or JMP to a register", "FF /3 with EAX", {0xFF, 0xD8}, {}, 0x202, UD, 0, {{ESP, 0xE000}}, 0x202},
        {"far CALL or JMP to a register", "FF /5 with EAX", {0xFF, 0xE8}, {}, 0x202, UD, 0, {}, 0x202},
        {"8F /1-/7", "8F /1 with EAX: ESP as before", {0x8F, 0xC8}, {}, 0x202, UD, 0, {{ESP, 0xE000}}, 0x202},
        {"8F /1-/7", "8F /7 to memory", {0x8F, 0x3B}, {{EBX, 0x2000}}, 0x202, UD, 0, {{ESP, 0xE000}}, 0x202},
        {"later processors' opcodes", "CPUID", {0x0F, 0xA2}, {{EAX, 0}}, 0x202, UD, 0, {{EAX, 0}}, 0x202},
        {"later processors' opcodes", "RDTSC", {0x0F, 0x31}, {}, 0x202, UD, 0, {}, 0x202},
        {"later processors' opcodes", "WRMSR", {0x0F, 0x30}, {}, 0x202, UD, 0, {}, 0x202},
        {"later processors' opcodes", "SYSCALL", {0x0F, 0x05}, {}, 0x202, UD, 0, {}, 0x202},
        {"later processors' opcodes", "INVD", {0x0F, 0x08}, {}, 0x202, UD, 0, {}, 0x202},
        {"later processors' opcodes", "WBINVD", {0x0F, 0x09}, {}, 0x202, UD, 0, {}, 0x202},
        {"later processors' opcodes", "CMOVO EAX, ECX", {0x0F, 0x40, 0xC1}, {{EAX, 1}, {ECX, 2}}, 0xA02, UD, 0,
         {{EAX, 1}}, 0xA02},
        {"later processors' opcodes", "MOVQ MM0, MM1", {0x0F, 0x6F, 0xC1}, {}, 0x202, UD, 0, {}, 0x202},
        {"later processors' opcodes", "MOVUPS XMM0, XMM1", {0x0F, 0x10, 0xC1}, {}, 0x202, UD, 0, {}, 0x202},
        {"later processors' opcodes", "NOP [EAX] (0F 1F /0)", {0x0F, 0x1F, 0x00}, {}, 0x202, UD, 0, {}, 0x202},
        {"later processors' opcodes", "SFENCE", {0x0F, 0xAE, 0xF8}, {}, 0x202, UD, 0, {}, 0x202},
        {"later processors' opcodes", "PADDQ MM0, MM1", {0x0F, 0xD4, 0xC1}, {}, 0x202, UD, 0, {}, 0x202},
        {"test registers", "MOV EAX, TR4", {0x0F, 0x24, 0xE0}, {}, 0x202, GP, 0, {}, 0x202},
        {"test registers", "MOV TR6, EAX", {0x0F, 0x26, 0xF0}, {}, 0x202, GP, 0, {}, 0x202},
        {"SLDT, STR to a 32-bit register", "SLDT EAX: the host's 0028, the upper half stays", {0x0F, 0x00, 0xC0},
         {{EAX, 0xAAAAAAAA}}, 0x202, END, 3, {{EAX, 0xAAAA0028}}, 0x202},
        {"SLDT, STR to a 32-bit register", "STR ECX: the host's 0030", {0x0F, 0x00, 0xC9}, {{ECX, 0x55555555}},
         0x202, END, 3, {{ECX, 0x55550030}}, 0x202},
        {"0F 01 /5, /7 and register forms", "SIDT with ECX", {0x0F, 0x01, 0xC9}, {}, 0x202, UD, 0, {}, 0x202},
        {"0F 01 /5, /7 and register forms", "LIDT with EAX", {0x0F, 0x01, 0xD8}, {}, 0x202, UD, 0, {}, 0x202},
        {"0F 01 /5, /7 and register forms", "0F 01 C1 (a 486 has no VMCALL)", {0x0F, 0x01, 0xC1}, {}, 0x202, UD, 0,
         {}, 0x202},
        {"0F 01 /5, /7 and register forms", "0F 01 F9 (RDTSCP)", {0x0F, 0x01, 0xF9}, {}, 0x202, UD, 0, {}, 0x202},
        {"0F 01 /5, /7 and register forms", "0F 01 /5 to memory", {0x0F, 0x01, 0x2B}, {{EBX, 0x2000}}, 0x202, UD, 0,
         {}, 0x202},
        {"0F 01 /5, /7 and register forms", "0F 01 /7 to memory (INVLPG)", {0x0F, 0x01, 0x3B}, {{EBX, 0x2000}},
         0x202, UD, 0, {}, 0x202},
        {"VEX and RTM encodings", "LDS with a register", {0xC5, 0xC0}, {}, 0x202, UD, 0, {}, 0x202},
        {"VEX and RTM encodings", "LES with a register", {0xC4, 0xC0}, {}, 0x202, UD, 0, {}, 0x202},
        {"VEX and RTM encodings", "C6 F8 00", {0xC6, 0xF8, 0x00}, {}, 0x202, UD, 0, {}, 0x202},
        {"VEX and RTM encodings", "C7 F8 00000000", {0xC7, 0xF8, 0x00, 0x00, 0x00, 0x00}, {}, 0x202, UD, 0, {},
         0x202},
        {"F3 0F BC, F3 0F BD", "REP BSF EAX, ECX with 18h: 3", {0xF3, 0x0F, 0xBC, 0xC1}, {{ECX, 0x18}}, 0x242, END,
         4, {{EAX, 3}}, 0x202},
        {"F3 0F BC, F3 0F BD", "REP BSR EAX, ECX with 18h: 4", {0xF3, 0x0F, 0xBD, 0xC1}, {{ECX, 0x18}}, 0x242, END,
         4, {{EAX, 4}}, 0x202},
        {"F3 0F BC, F3 0F BD", "REP BSF of 0: ZF, EAX kept", {0xF3, 0x0F, 0xBC, 0xC1}, {{EAX, 0x1234}, {ECX, 0}},
         0x202, END, 4, {{EAX, 0x1234}}, 0x242},
        {"BSWAP of a 16-bit register", "BSWAP AX: the word cleared", {0x66, 0x0F, 0xC8}, {{EAX, 0x11223344}}, 0x202,
         END, 3, {{EAX, 0x11220000}}, 0x202},
        {"AC, ID and RF", "POPFD of 00240000: AC and ID stay clear", {0x68, 0x00, 0x00, 0x24, 0x00, 0x9D}, {}, 0x202,
         END, 6, {}, 0x202},
        {"AC, ID and RF", "IRETD with RF, AC and ID in the image: none loaded",
         {0x68, 0x00, 0x02, 0x25, 0x00, 0x0E, 0x68, 0x0C, 0x00, 0x00, 0x00, 0xCF}, {}, 0x202, END, 12,
         {{ESP, 0xE000}}, 0x202},
        {"ENTER of the other size", "16-bit ENTER 8, 0 on a 32-bit stack: BP only", {0x66, 0xC8, 0x08, 0x00, 0x00},
         {{EBP, 0x12345678}}, 0x202, END, 5, {{EBP, 0x1234DFFE}, {ESP, 0xDFF6}}, 0x202},
        {"ENTER of the other size", "32-bit ENTER 8, 0 on a 16-bit stack: all of EBP, from SP",
         {0xC8, 0x08, 0x00, 0x00}, {{EBP, 0x12345678}, {ESP, 0x0001E000}}, 0x202, END, 4,
         {{EBP, 0x0000DFFC}, {ESP, 0x0001DFF4}}, 0x202, Selector(CODE32), Selector(DATA16)},
        {"LOCK NEG", "LOCK NEG BYTE [EBX] of 1: FF, the flags of NEG", {0xC6, 0x03, 0x01, 0xF0, 0xF6, 0x1B},
         {{EBX, 0x2000}}, 0x202, END, 6, {}, 0x297, Selector(CODE32), Selector(FLAT), 0, {{0x2000, 0xFF}}},
        {"ARPL to memory", "ARPL [EBX], CX on the read-only page, RPL 0 in CX: no write, no fault",
         {0x63, 0x0B}, {{EBX, READ_ONLY + 0x10}, {ECX, 0}}, 0x242, END, 2, {}, 0x202},
        {"shifts by 0 to memory", "SHL DWORD [EBX], 0 on the read-only page: nothing", {0xC1, 0x23, 0x00},
         {{EBX, READ_ONLY + 0x10}}, 0xAD7, END, 3, {}, 0xAD7},
        {"shifts by 0 to memory", "RCR DWORD [EBX], CL with CL 20h", {0xD3, 0x1B}, {{EBX, READ_ONLY}, {ECX, 0x20}},
         0x203, END, 2, {}, 0x203},
        {"CMPS faulting on both sides", "CMPSB from the hole to page 0: #PF at DS:ESI", {0xA6},
         {{ESI, HOLE + 0x10}, {EDI, 0x10}}, 0x202, PF, 0, {{ESI, HOLE + 0x10}}, 0x202, Selector(CODE32),
         Selector(FLAT), HOLE + 0x10},
        {"PUSHA onto a missing page", "PUSHAD with ESP A00C: EAX, ECX, EDX written, #PF at 9FFC (EBX's slot)",
         {0x60}, {{EAX, 0x11111111}, {ECX, 0x22222222}, {EDX, 0x33333333}, {ESP, 0xA00C}}, 0x202, PF, 0,
         {{ESP, 0xA00C}}, 0x202, Selector(CODE32), Selector(FLAT), 0x9FFC,
         {{0xA008, 0x11}, {0xA004, 0x22}, {0xA000, 0x33}}},
        {"the accessed bit on a far transfer", "JMP FAR to code not yet accessed; LAR of it: FB",
         {0xEA, 0x07, 0x00, 0x00, 0x00, B(fresh, 0), B(fresh, 1), 0x66, 0x0F, 0x02, 0xC3}, {{EBX, fresh}}, 0x202,
         END, 11, {{EAX, 0x0000FB00}}, 0x242},
        {"the state at a fault", "RCL DWORD [EBX], 1 on the read-only page: #PF, CF as before", {0xD1, 0x13},
         {{EBX, READ_ONLY}}, 0x203, PF, 0, {}, 0x203, Selector(CODE32), Selector(FLAT), READ_ONLY},
        {"the state at a fault", "after REPE SCASB, a faulting store leaves the flags of the last compare",
         {0x66, 0xC7, 0x05, 0x00, 0x20, 0x00, 0x00, 0x41, 0x42, 0xF3, 0xAE, 0xA2, 0x00, 0x80, 0x00, 0x00},
         {{EAX, 0x41}, {ECX, 2}, {EDI, 0x2000}}, 0x202, PF, 11, {{ECX, 0}, {EDI, 0x2002}}, 0x297, Selector(CODE32),
         Selector(FLAT), READ_ONLY},
        {"memory Unicorn has not mapped", "MOV EAX, [12345678h]: #PF there", {0xA1, 0x78, 0x56, 0x34, 0x12}, {},
         0x202, PF, 0, {}, 0x202, Selector(CODE32), Selector(FLAT), 0x12345678},
    };
    Machine m;
    std::set<std::string> covered;
    for (const Case& t : cases) {
        Check(m, t);
        covered.insert(t.gap);
    }
    // Every gap has its cases, and every case names a gap.
    std::set<std::string> named;
    for (size_t k = 0; k < GAP_COUNT; k++) {
        named.insert(GAPS[k].name);
        EXPECT_TRUE(covered.count(GAPS[k].name)) << "no case for " << GAPS[k].name;
    }
    for (const std::string& g : covered) EXPECT_TRUE(named.count(g)) << "no gap " << g;
}

}  // namespace
