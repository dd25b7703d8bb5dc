// Arithmetic as tables of inputs and expected outputs: every operand an
// instruction may read or write (EAX, ECX, EDX, the dword at [EBX], the
// flags each instruction defines) in and out, and every other register
// unchanged.
#include <gtest/gtest.h>

#include "tests/cpu/flat.h"

namespace {

using namespace cputest;

const uint32_t C = cpu::CF, P = cpu::PF, A = cpu::AF, Z = cpu::ZF, S = cpu::SF, O = cpu::OF;
const uint32_t ARITH = C | P | A | Z | S | O;

// The operands: registers, the memory operand ([EBX], at MEM) and the flags.
struct Operands {
    uint32_t eax, ecx, edx, mem, flags;
};
const uint32_t MEM = 0x100;

struct Case {
    const char* name;
    std::vector<uint8_t> code;  // 32-bit code
    Operands in, out;
    uint32_t flagMask;  // the flags out that the instruction defines
};

void Check(const Case& t) {
    SCOPED_TRACE(t.name);
    Flat f(true);
    const uint32_t others[8] = {0, 0, 0, MEM, 0xE000, 0xB5B5B5B5, 0x56565656, 0xD7D7D7D7};
    for (int r = 0; r < 8; r++) f.c.reg[r] = others[r];
    f.c.reg[cpu::EAX] = t.in.eax;
    f.c.reg[cpu::ECX] = t.in.ecx;
    f.c.reg[cpu::EDX] = t.in.edx;
    std::memcpy(&f.mem[MEM], &t.in.mem, 4);
    f.c.eflags = 0x202 | t.in.flags;
    std::vector<uint8_t> code = t.code;
    code.push_back(0xF4);
    f.Code(0x8000, code);
    f.c.Run(10);
    ASSERT_EQ(f.c.eip, 0x8000 + t.code.size()) << "stopped with " << cpu::FaultName(f.c.LastFault().kind);
    EXPECT_EQ(f.c.reg[cpu::EAX], t.out.eax) << "EAX";
    EXPECT_EQ(f.c.reg[cpu::ECX], t.out.ecx) << "ECX";
    EXPECT_EQ(f.c.reg[cpu::EDX], t.out.edx) << "EDX";
    for (int r : {cpu::EBX, cpu::ESP, cpu::EBP, cpu::ESI, cpu::EDI})
        EXPECT_EQ(f.c.reg[r], others[r]) << "register " << r;
    uint32_t mem;
    std::memcpy(&mem, &f.mem[MEM], 4);
    EXPECT_EQ(mem, t.out.mem) << "[EBX]";
    EXPECT_EQ(f.c.eflags & t.flagMask, t.out.flags) << std::hex << "flags " << f.c.eflags;
}

// ADD r, r and ADC r, r, whose carries are the operand's own bits, in both
// encodings and both sizes.
TEST(Arithmetic, AnOperandAddedToItself) {
    const Case cases[] = {
        {"ADD EAX, EAX into the sign: OF", {0x01, 0xC0}, {0x40000000, 0, 0, 0, C}, {0x80000000, 0, 0, 0, S | O | P},
         ARITH},
        {"ADD EAX, EAX out of the sign: CF", {0x01, 0xC0}, {0xC0000000, 0, 0, 0, 0},
         {0x80000000, 0, 0, 0, C | S | P}, ARITH},
        {"ADD EAX, EAX of the sign alone: CF, OF, ZF", {0x01, 0xC0}, {0x80000000, 0, 0, 0, 0}, {0, 0, 0, 0, C | Z | P | O},
         ARITH},
        {"ADD EAX, EAX: AF out of bit 3", {0x01, 0xC0}, {8, 0, 0, 0, 0}, {0x10, 0, 0, 0, A}, ARITH},
        {"ADD EAX, EAX (03)", {0x03, 0xC0}, {7, 0, 0, 0, C | A}, {14, 0, 0, 0, 0}, ARITH},
        {"ADC EAX, EAX with CF", {0x11, 0xC0}, {0x7FFFFFFF, 0, 0, 0, C}, {0xFFFFFFFF, 0, 0, 0, S | O | A | P}, ARITH},
        {"ADC ECX, ECX without CF", {0x11, 0xC9}, {0, 0xFFFFFFFF, 0, 0, 0}, {0, 0xFFFFFFFE, 0, 0, C | S | A}, ARITH},
        {"ADC ECX, ECX (13) with CF, from zero", {0x13, 0xC9}, {0, 0, 0, 0, C}, {0, 1, 0, 0, 0}, ARITH},
        {"ADD AX, AX keeps the upper half", {0x66, 0x01, 0xC0}, {0xAAAA8000, 0, 0, 0, 0},
         {0xAAAA0000, 0, 0, 0, C | Z | P | O}, ARITH},
        {"ADC AX, AX (13) with CF", {0x66, 0x13, 0xC0}, {0x1234FFFF, 0, 0, 0, C}, {0x1234FFFF, 0, 0, 0, C | S | A | P},
         ARITH},
        {"ADD EAX, ECX is no doubling", {0x01, 0xC8}, {0x40000000, 0xC0000000, 0, 0, 0},
         {0, 0xC0000000, 0, 0, C | Z | P}, ARITH},
    };
    for (const Case& t : cases) Check(t);
}

TEST(Arithmetic, AddSubtractAndCarries) {
    const Case cases[] = {
        {"ADD EAX, ECX carries and zeroes", {0x01, 0xC8}, {0xFFFFFFFF, 1, 0, 0, 0}, {0, 1, 0, 0, C | Z | P | A}, ARITH},
        {"ADD overflows to negative", {0x01, 0xC8}, {0x7FFFFFFF, 1, 0, 0, 0},
         {0x80000000, 1, 0, 0, S | O | A | P}, ARITH},
        {"ADD AL wraps in the byte", {0x00, 0xC8}, {0x123456FF, 0x01, 0, 0, 0},
         {0x12345600, 0x01, 0, 0, C | Z | P | A}, ARITH},
        {"ADD AX keeps the upper half", {0x66, 0x01, 0xC8}, {0xAAAA8000, 0x8000, 0, 0, 0},
         {0xAAAA0000, 0x8000, 0, 0, C | Z | P | O}, ARITH},
        {"ADC adds the carry", {0x11, 0xC8}, {1, 1, 0, 0, C}, {3, 1, 0, 0, P}, ARITH},
        {"ADC with carry wraps exactly", {0x11, 0xC8}, {0xFFFFFFFF, 0, 0, 0, C}, {0, 0, 0, 0, C | Z | P | A}, ARITH},
        {"SUB borrows", {0x29, 0xC8}, {0, 1, 0, 0, 0}, {0xFFFFFFFF, 1, 0, 0, C | S | P | A}, ARITH},
        {"SUB overflows", {0x29, 0xC8}, {0x80000000, 1, 0, 0, 0}, {0x7FFFFFFF, 1, 0, 0, O | A | P}, ARITH},
        {"SBB with borrow equal operands", {0x19, 0xC8}, {5, 5, 0, 0, C}, {0xFFFFFFFF, 5, 0, 0, C | S | P | A}, ARITH},
        {"CMP leaves the operand", {0x39, 0xC8}, {3, 3, 0, 0, 0}, {3, 3, 0, 0, Z | P}, ARITH},
        {"NEG of zero clears CF", {0xF7, 0xD8}, {0, 0, 0, 0, C}, {0, 0, 0, 0, Z | P}, ARITH},
        {"NEG of the minimum overflows", {0xF7, 0xD8}, {0x80000000, 0, 0, 0, 0},
         {0x80000000, 0, 0, 0, C | S | O | P}, ARITH},
        {"INC keeps CF", {0x40}, {0xFFFFFFFF, 0, 0, 0, C}, {0, 0, 0, 0, C | Z | P | A}, ARITH},
        {"DEC to 7F overflows", {0xFE, 0xC8}, {0x80, 0, 0, 0, 0}, {0x7F, 0, 0, 0, O | A}, ARITH & ~C},
        {"AND clears CF and OF", {0x21, 0xC8}, {0xF0F0F0F0, 0x0FF00FF0, 0, 0, C | O},
         {0x00F000F0, 0x0FF00FF0, 0, 0, P}, C | O | Z | S | P},
        {"XOR self", {0x31, 0xC0}, {0x1234, 0, 0, 0, 0}, {0, 0, 0, 0, Z | P}, C | O | Z | S | P},
        {"ADD [EBX], EAX", {0x01, 0x03}, {1, 0, 0, 0xFFFFFFFF, 0}, {1, 0, 0, 0, C | Z | P | A}, ARITH},
        {"CMP [EBX], EAX leaves the memory", {0x39, 0x03}, {1, 0, 0, 1, 0}, {1, 0, 0, 1, Z | P}, ARITH},
        {"XADD EAX, ECX: the sum in EAX, the old EAX in ECX", {0x0F, 0xC1, 0xC8}, {2, 3, 0, 0, 0}, {5, 2, 0, 0, P},
         ARITH},
        {"XADD EAX, EAX: the sum stays", {0x0F, 0xC1, 0xC0}, {2, 0, 0, 0, 0}, {4, 0, 0, 0, 0}, ARITH},
        {"XADD [EBX], ECX: the sum stored, the old value in ECX", {0x0F, 0xC1, 0x0B}, {0, 3, 0, 2, 0},
         {0, 2, 0, 5, P}, ARITH},
        {"XADD [EBX], CX: the word only", {0x66, 0x0F, 0xC1, 0x0B}, {0, 0x12340001, 0, 0x5555FFFF, 0},
         {0, 0x1234FFFF, 0, 0x55550000, C | Z | P | A}, ARITH},
        {"CMPXCHG ECX, EDX equal: EDX into ECX", {0x0F, 0xB1, 0xD1}, {7, 7, 9, 0, 0}, {7, 9, 9, 0, Z | P}, ARITH},
        {"CMPXCHG EDX, ECX unequal: EDX into EAX", {0x0F, 0xB1, 0xCA}, {7, 0, 9, 0, 0}, {9, 0, 9, 0, C | S | A},
         ARITH},
        {"CMPXCHG [EBX], ECX equal: ECX stored", {0x0F, 0xB1, 0x0B}, {7, 9, 0, 7, 0}, {7, 9, 0, 9, Z | P}, ARITH},
        {"CMPXCHG [EBX], ECX unequal: the memory into EAX, kept", {0x0F, 0xB1, 0x0B}, {7, 9, 0, 0x20, 0},
         {0x20, 9, 0, 0x20, C | S | P}, ARITH},
        {"CMPXCHG [EBX], CL equal: the byte only", {0x0F, 0xB0, 0x0B}, {0x44, 0x99, 0, 0xAABBCC44, 0},
         {0x44, 0x99, 0, 0xAABBCC99, Z | P}, ARITH},
        {"XCHG [EBX], EDX", {0x87, 0x13}, {0, 0, 1, 2, 0}, {0, 0, 2, 1, 0}, 0},
        {"XCHG AL, AH: the low word's bytes swapped", {0x86, 0xE0}, {0x11223344, 0, 0, 0, 0},
         {0x11224433, 0, 0, 0, 0}, 0},
        {"XCHG CH, CL", {0x86, 0xCD}, {0, 0x11223344, 0, 0, 0}, {0, 0x11224433, 0, 0, 0}, 0},
        {"XCHG AL, CL", {0x86, 0xC8}, {0x11223344, 0x55667788, 0, 0, 0}, {0x11223388, 0x55667744, 0, 0, 0}, 0},
        {"XCHG AH, CL", {0x86, 0xCC}, {0x11223344, 0x55667788, 0, 0, 0}, {0x11228844, 0x55667733, 0, 0, 0}, 0},
    };
    for (const Case& t : cases) Check(t);
}

TEST(Arithmetic, MultiplyAndDivide) {
    const Case cases[] = {
        {"MUL ECX", {0xF7, 0xE1}, {0x80000000, 4, 0, 0, 0}, {0, 4, 2, 0, C | O}, C | O},
        {"MUL fits: CF and OF clear", {0xF7, 0xE1}, {3, 4, 0, 0, C | O}, {12, 4, 0, 0, 0}, C | O},
        {"MUL CL into AX", {0xF6, 0xE1}, {0xFFFF0010, 0x20, 0, 0, 0}, {0xFFFF0200, 0x20, 0, 0, C | O}, C | O},
        {"IMUL ECX negative", {0xF7, 0xE9}, {0xFFFFFFFE, 3, 0, 0, 0}, {0xFFFFFFFA, 3, 0xFFFFFFFF, 0, 0}, C | O},
        {"IMUL EAX, ECX overflows", {0x0F, 0xAF, 0xC1}, {0x10000, 0x10000, 0, 0, 0}, {0, 0x10000, 0, 0, C | O}, C | O},
        {"IMUL EAX, ECX, -2", {0x6B, 0xC1, 0xFE}, {0, 5, 0, 0, 0}, {0xFFFFFFF6, 5, 0, 0, 0}, C | O},
        {"IMUL AX, CX, imm16", {0x66, 0x69, 0xC1, 0x00, 0x01}, {0xAAAA0000, 0x80, 0, 0, 0},
         {0xAAAA8000, 0x80, 0, 0, C | O}, C | O},
        {"MUL DWORD [EBX]", {0xF7, 0x23}, {0x80000000, 0, 0, 4, 0}, {0, 0, 2, 4, C | O}, C | O},
        {"DIV ECX", {0xF7, 0xF1}, {100, 7, 0, 0, 0}, {14, 7, 2, 0, 0}, 0},
        {"DIV with EDX", {0xF7, 0xF1}, {0, 0x10, 1, 0, 0}, {0x10000000, 0x10, 0, 0, 0}, 0},
        {"DIV CL into AL, AH", {0xF6, 0xF1}, {0x0107, 0x10, 0, 0, 0}, {0x0710, 0x10, 0, 0, 0}, 0},
        {"IDIV rounds to zero", {0xF7, 0xF9}, {0xFFFFFFF9, 2, 0xFFFFFFFF, 0, 0}, {0xFFFFFFFD, 2, 0xFFFFFFFF, 0, 0}, 0},
        {"IDIV CL gives -128", {0xF6, 0xF9}, {0xFF00, 2, 0, 0, 0}, {0x0080, 2, 0, 0, 0}, 0},
        {"IDIV CX", {0x66, 0xF7, 0xF9}, {0x0000FFF6, 3, 0xFFFF, 0, 0}, {0x0000FFFD, 3, 0x0000FFFF, 0, 0}, 0},
    };
    for (const Case& t : cases) Check(t);
}

TEST(Arithmetic, ShiftsAndRotates) {
    const Case cases[] = {
        {"SHL EAX, 1 into CF and OF", {0xD1, 0xE0}, {0x80000000, 0, 0, 0, 0},
         {0, 0, 0, 0, C | Z | P | O}, C | Z | P | O | S},
        {"SHL DWORD [EBX], 1", {0xD1, 0x23}, {0, 0, 0, 0x80000001, 0}, {0, 0, 0, 2, C | O}, C | Z | P | O | S},
        {"SHL by CL=0 changes nothing", {0xD3, 0xE0}, {5, 0, 0, 0, C | O}, {5, 0, 0, 0, C | O}, C | O},
        {"SHL AL by 9 clears it", {0xD2, 0xE0}, {0xFF, 9, 0, 0, 0}, {0, 9, 0, 0, Z | P}, C | Z | P},
        {"SHR keeps the last bit out", {0xC1, 0xE8, 0x04}, {0x18, 0, 0, 0, 0}, {1, 0, 0, 0, C}, C | Z | S},
        {"SAR fills with the sign", {0xC1, 0xF8, 0x1F}, {0x80000000, 0, 0, 0, C},
         {0xFFFFFFFF, 0, 0, 0, S | P}, C | S | Z | P},
        {"SAR AL by 20", {0xD2, 0xF8}, {0x80, 20, 0, 0, 0}, {0xFF, 20, 0, 0, C | S | P}, C | S | Z | P},
        {"ROL by count 32 is none", {0xC1, 0xC0, 0x20}, {0x12345678, 0, 0, 0, C}, {0x12345678, 0, 0, 0, C}, C},
        {"ROL AL by 4", {0xC0, 0xC0, 0x04}, {0x1F, 0, 0, 0, 0}, {0xF1, 0, 0, 0, C}, C},
        {"ROR by 1 sets OF", {0xD1, 0xC8}, {1, 0, 0, 0, 0}, {0x80000000, 0, 0, 0, C | O}, C | O},
        {"RCL through CF", {0xD1, 0xD0}, {0x80000000, 0, 0, 0, C}, {1, 0, 0, 0, C | O}, C | O},
        {"RCR AL by 9 is identity", {0xC0, 0xD8, 0x09}, {0x5A, 0, 0, 0, C}, {0x5A, 0, 0, 0, C}, C},
        {"RCR AX by 1", {0x66, 0xD1, 0xD8}, {0x0001, 0, 0, 0, 0}, {0, 0, 0, 0, C}, C},
        {"SHLD EAX, EDX, 8", {0x0F, 0xA4, 0xD0, 0x08}, {0x11223344, 0, 0xAABBCCDD, 0, 0},
         {0x223344AA, 0, 0xAABBCCDD, 0, C}, C},
        {"SHRD EAX, EDX, CL", {0x0F, 0xAD, 0xD0}, {0x11223344, 4, 0xAABBCCDD, 0, 0},
         {0xD1122334, 4, 0xAABBCCDD, 0, 0}, C},
        {"SHLD AX, DX, 4", {0x66, 0x0F, 0xA4, 0xD0, 0x04}, {0x1234, 0, 0xABCD, 0, 0}, {0x234A, 0, 0xABCD, 0, C}, C},
    };
    for (const Case& t : cases) Check(t);
}

TEST(Arithmetic, BitsAndScans) {
    const Case cases[] = {
        {"BT EAX, 31", {0x0F, 0xBA, 0xE0, 0x1F}, {0x80000000, 0, 0, 0, 0}, {0x80000000, 0, 0, 0, C}, C},
        {"BTS EAX, ECX (mod 32)", {0x0F, 0xAB, 0xC8}, {0, 33, 0, 0, C}, {2, 33, 0, 0, 0}, C},
        {"BTS [EBX], ECX", {0x0F, 0xAB, 0x0B}, {0, 5, 0, 0, C}, {0, 5, 0, 0x20, 0}, C},
        {"BTR", {0x0F, 0xB3, 0xC8}, {0xFF, 3, 0, 0, 0}, {0xF7, 3, 0, 0, C}, C},
        {"BTC", {0x0F, 0xBB, 0xC8}, {0, 4, 0, 0, 0}, {0x10, 4, 0, 0, 0}, C},
        {"BSF", {0x0F, 0xBC, 0xC1}, {0, 0x00010100, 0, 0, Z}, {8, 0x00010100, 0, 0, 0}, Z},
        {"BSR", {0x0F, 0xBD, 0xC1}, {0, 0x00010100, 0, 0, Z}, {16, 0x00010100, 0, 0, 0}, Z},
        {"BSF of zero keeps the destination", {0x0F, 0xBC, 0xC1}, {0x77, 0, 0, 0, 0}, {0x77, 0, 0, 0, Z}, Z},
        {"BSWAP", {0x0F, 0xC8}, {0x11223344, 0, 0, 0, 0}, {0x44332211, 0, 0, 0, 0}, 0},
        {"SETB", {0x0F, 0x92, 0xC0}, {0xFFFFFF00, 0, 0, 0, C}, {0xFFFFFF01, 0, 0, 0, 0}, 0},
        {"SETG on SF != OF", {0x0F, 0x9F, 0xC0}, {0xFF, 0, 0, 0, S}, {0, 0, 0, 0, 0}, 0},
        {"CBW", {0x66, 0x98}, {0xFFFF0080, 0, 0, 0, 0}, {0xFFFFFF80, 0, 0, 0, 0}, 0},
        {"CWDE", {0x98}, {0x00008000, 0, 0, 0, 0}, {0xFFFF8000, 0, 0, 0, 0}, 0},
        {"CDQ", {0x99}, {0x80000000, 0, 0, 0, 0}, {0x80000000, 0, 0xFFFFFFFF, 0, 0}, 0},
        {"LAHF", {0x9F}, {0, 0, 0, 0, C | Z | S}, {0x0000C300, 0, 0, 0, 0}, 0},
        {"SAHF", {0x9E}, {0x0000D500, 0, 0, 0, 0}, {0x0000D500, 0, 0, 0, C | P | A | Z | S}, ARITH},
    };
    for (const Case& t : cases) Check(t);
}

TEST(Arithmetic, DecimalAdjustments) {
    const Case cases[] = {
        {"DAA 0x0F", {0x27}, {0x0F, 0, 0, 0, 0}, {0x15, 0, 0, 0, A}, C | A},
        {"DAA 0x9A carries", {0x27}, {0x9A, 0, 0, 0, 0}, {0x00, 0, 0, 0, C | A | Z}, C | A | Z},
        {"DAA 0xFA", {0x27}, {0xFA, 0, 0, 0, 0}, {0x60, 0, 0, 0, C | A}, C | A},
        {"DAA with CF", {0x27}, {0x00, 0, 0, 0, C}, {0x60, 0, 0, 0, C}, C | A},
        {"DAS 0x0F", {0x2F}, {0x0F, 0, 0, 0, 0}, {0x09, 0, 0, 0, A}, C | A},
        {"DAS 0xA0", {0x2F}, {0xA0, 0, 0, 0, 0}, {0x40, 0, 0, 0, C}, C | A},
        {"AAA 0x0B", {0x37}, {0x000B, 0, 0, 0, 0}, {0x0101, 0, 0, 0, C | A}, C | A},
        {"AAA no adjust masks AL", {0x37}, {0x0035, 0, 0, 0, 0}, {0x0005, 0, 0, 0, 0}, C | A},
        {"AAS 0x0B", {0x3F}, {0x020B, 0, 0, 0, 0}, {0x0105, 0, 0, 0, C | A}, C | A},
        {"AAM 10", {0xD4, 0x0A}, {0x3F, 0, 0, 0, 0}, {0x0603, 0, 0, 0, P}, Z | S | P},
        {"AAM 16", {0xD4, 0x10}, {0xFF, 0, 0, 0, 0}, {0x0F0F, 0, 0, 0, P}, Z | S | P},
        {"AAD 10", {0xD5, 0x0A}, {0x0603, 0, 0, 0, 0}, {0x3F, 0, 0, 0, P}, Z | S | P},
    };
    for (const Case& t : cases) Check(t);
}

}  // namespace
