// Indirect and far transfers, IRET, far pointer loads, segment register
// pushes and pops, RETF with an immediate, BOUND.
#include <gtest/gtest.h>

#include "tests/cpu/flat.h"

namespace {

using namespace cputest;
using cpu::FaultKind;

const uint32_t CODE = 0x8000;

void Put32(Flat& f, uint32_t at, uint32_t v) { std::memcpy(&f.mem[at], &v, 4); }
void Put16(Flat& f, uint32_t at, uint16_t v) { std::memcpy(&f.mem[at], &v, 2); }

class Control : public ::testing::Test {
protected:
    Flat f{true};
    void SetUp() override {
        f.c.reg[cpu::ESP] = 0xE000;
        f.c.reg[cpu::EBX] = 0x100;
        f.ldt[5] = cpu::Descriptor::Make(0x9000, 0xFF, 0xFB, false);  // 16-bit code, selector 2F
    }
    // Runs to the HLT at stop; false (with the fault shown) if it ends elsewhere.
    void RunTo(uint32_t hlt) {
        f.mem[hlt] = 0xF4;
        f.c.Run(100);
        EXPECT_EQ(f.c.LastFault().kind, FaultKind::GP);
        EXPECT_EQ(f.c.eip, hlt) << cpu::FaultName(f.c.LastFault().kind);
    }
};

TEST_F(Control, IndirectNearCallAndJump) {
    Put32(f, 0x100, CODE + 0x20);
    f.Code(CODE, {0xFF, 0x13});              // CALL [EBX]
    f.Code(CODE + 0x20, {0x58, 0xFF, 0xE6}); // POP EAX; JMP ESI
    f.c.reg[cpu::ESI] = CODE + 0x30;
    f.c.eip = CODE;
    RunTo(CODE + 0x30);
    EXPECT_EQ(f.c.reg[cpu::EAX], CODE + 2);
    EXPECT_EQ(f.c.reg[cpu::ESP], 0xE000u);
}

TEST_F(Control, FarIndirectCallReturnsAndJumpLandsOnTheReturnPoint) {
    Put32(f, 0x100, 0x10);
    Put16(f, 0x104, 0x2F);
    f.mem[0x9010] = 0x66;  // RETF, 32-bit operand size in 16-bit code
    f.mem[0x9011] = 0xCB;
    f.Code(CODE, {0xFF, 0x1B});  // CALL FAR [EBX]
    RunTo(CODE + 2);
    EXPECT_EQ(f.c.seg[cpu::CS].selector, CODE_SEL);
    EXPECT_EQ(f.c.reg[cpu::ESP], 0xE000u);

    f.c.SetReturnPoint(0x2F, 0x10);
    f.Code(CODE, {0xFF, 0x2B});  // JMP FAR [EBX]
    EXPECT_EQ(f.c.Run(100), cpu::Stop::Returned);
    EXPECT_EQ(f.c.eip, 0x10u);
}

TEST_F(Control, RetfWithImmediateReleasesTheParameters) {
    // PUSH 1; PUSH 2; PUSH CS; PUSH target; RETF 8 -> target
    f.Code(CODE, {0x6A, 0x01, 0x6A, 0x02, 0x0E, 0x68, 0x20, 0x80, 0x00, 0x00, 0xCA, 0x08, 0x00});
    RunTo(CODE + 0x20);
    EXPECT_EQ(f.c.reg[cpu::ESP], 0xE000u);
}

TEST_F(Control, FarPointerLoads) {
    Put32(f, 0x100, 0x12345678);
    Put16(f, 0x104, DATA_SEL);
    // LES EAX, LDS ECX, LSS EDX, LFS ESI, LGS EDI, all from [EBX]
    f.Code(CODE, {0xC4, 0x03, 0xC5, 0x0B, 0x0F, 0xB2, 0x13, 0x0F, 0xB4, 0x33, 0x0F, 0xB5, 0x3B});
    RunTo(CODE + 13);
    for (int r : {cpu::EAX, cpu::ECX, cpu::EDX, cpu::ESI, cpu::EDI}) EXPECT_EQ(f.c.reg[r], 0x12345678u);
    for (cpu::SegReg s : {cpu::ES, cpu::DS, cpu::SS, cpu::FS, cpu::GS}) EXPECT_EQ(f.c.seg[s].selector, DATA_SEL);

    // A selector that cannot go into DS leaves the register and DS alone.
    Flat g(true);
    g.c.reg[cpu::EBX] = 0x100;
    Put32(g, 0x100, 0x12345678);
    Put16(g, 0x104, CODE_SEL | 0x20);  // an empty entry
    g.c.reg[cpu::ECX] = 7;
    g.Code(CODE, {0xC5, 0x0B, 0xF4});
    g.c.Run(10);
    EXPECT_EQ(g.c.LastFault().kind, FaultKind::GP);
    EXPECT_EQ(g.c.LastFault().eip, CODE);
    EXPECT_EQ(g.c.reg[cpu::ECX], 7u);
    EXPECT_EQ(g.c.seg[cpu::DS].selector, DATA_SEL);
}

TEST_F(Control, SegmentRegisterPushAndPop) {
    f.Code(CODE, {0x1E, 0x07, 0x16, 0x1F});  // PUSH DS; POP ES; PUSH SS; POP DS
    RunTo(CODE + 4);
    EXPECT_EQ(f.c.seg[cpu::ES].selector, DATA_SEL);
    EXPECT_EQ(f.c.seg[cpu::DS].selector, STACK_SEL);
    EXPECT_EQ(f.c.reg[cpu::ESP], 0xE000u);

    // POP FS of an empty entry: #GP, ESP as before the POP.
    f.Code(CODE, {0x66, 0x6A, 0x37, 0x0F, 0xA1});  // PUSH WORD 37h; POP FS (16-bit)
    f.c.Run(10);
    EXPECT_EQ(f.c.LastFault().kind, FaultKind::GP);
    EXPECT_EQ(f.c.LastFault().eip, CODE + 3);
    EXPECT_EQ(f.c.reg[cpu::ESP], 0xE000u - 2);
}

// IRET at CPL 3: a return to the same level that pops the flags as POPF
// does (TF and NT load, IOPL and IF do not); with NT set, a task return the
// host's task cannot make (#TS); to RPL 0, #GP.
TEST(Iret, ReturnsToTheSameLevel) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint32_t flagsIn;
        FaultKind kind;
        uint16_t cs;
        uint32_t eip;  // where it stops
        uint32_t flagsOut, esp;
    } cases[] = {
        // PUSH 7CD5h (all POPF loads but TF, IOPL 3, IF clear); PUSH CS; PUSH 8011h; IRETD
        {"IRETD to 8011", {0x68, 0xD5, 0x7C, 0x00, 0x00, 0x0E, 0x68, 0x11, 0x80, 0x00, 0x00, 0xCF}, 0x202,
         FaultKind::GP, CODE_SEL, 0x8011, 0x4ED7, 0xE000},
        // PUSH WORD 0; PUSH WORD 2Fh; PUSH WORD 10h; IRET: into the 16-bit code at 9000
        {"16-bit IRET to 2F:10", {0x66, 0x6A, 0x00, 0x66, 0x6A, 0x2F, 0x66, 0x6A, 0x10, 0x66, 0xCF}, 0x8D7,
         FaultKind::GP, 0x2F, 0x10, 0x002, 0xE000},
        {"NT set: #TS, nothing popped", {0x6A, 0x00, 0x0E, 0x6A, 0x00, 0xCF}, 0x4202, FaultKind::TS, CODE_SEL,
         0x8005, 0x4202, 0xE000 - 12},
        {"to RPL 0: #GP", {0x6A, 0x00, 0x6A, 0x0C, 0x6A, 0x00, 0xCF}, 0x202, FaultKind::GP, CODE_SEL, 0x8006, 0x202,
         0xE000 - 12},
    };
    for (const auto& t : cases) {
        Flat f(true);
        f.ldt[5] = cpu::Descriptor::Make(0x9000, 0xFF, 0xFB, false);
        f.mem[0x9010] = 0xF4;
        f.mem[0x8011] = 0xF4;
        f.c.reg[cpu::ESP] = 0xE000;
        f.c.eflags = t.flagsIn;
        f.Code(CODE, t.code);
        f.c.Run(20);
        EXPECT_EQ(f.c.LastFault().kind, t.kind) << t.name << ": " << cpu::FaultName(f.c.LastFault().kind);
        EXPECT_EQ(f.c.seg[cpu::CS].selector, t.cs) << t.name;
        EXPECT_EQ(f.c.LastFault().eip, t.eip) << t.name;
        EXPECT_EQ(f.c.eflags, t.flagsOut) << t.name << std::hex << " " << f.c.eflags;
        EXPECT_EQ(f.c.reg[cpu::ESP], t.esp) << t.name;
    }
}

TEST_F(Control, BoundChecksBothLimits) {
    Put32(f, 0x100, uint32_t(-5));
    Put32(f, 0x104, 10);
    for (int32_t v : {-5, 0, 10, -6, 11}) {
        f.c.reg[cpu::EAX] = uint32_t(v);
        f.Code(CODE, {0x62, 0x03, 0xF4});  // BOUND EAX, [EBX]
        f.c.Run(10);
        bool inside = v >= -5 && v <= 10;
        EXPECT_EQ(f.c.LastFault().kind, inside ? FaultKind::GP : FaultKind::BR) << v;
        EXPECT_EQ(f.c.eip, inside ? CODE + 2 : CODE) << v;
    }
}

TEST(DescriptorQueries, LslLarVerrVerwAnswerInZf) {
    struct Case {
        const char* name;
        uint16_t selector;
        uint8_t access;  // of LDT entry 4 (selector 27h)
        bool lsl, verr, verw;
    } cases[] = {
        {"writable data", 0x27, 0xF3, true, true, true},
        {"read-only data", 0x27, 0xF1, true, true, false},
        {"readable code", 0x27, 0xFB, true, true, false},
        {"execute-only code", 0x27, 0xF9, true, false, false},
        {"not present data", 0x27, 0x73, true, true, true},
        {"DPL 0 data", 0x27, 0x93, false, false, false},
        {"DPL 0 conforming code", 0x27, 0x9E, true, true, false},
        {"null", 0x0000, 0xF3, false, false, false},
        {"global table", 0x0020, 0xF3, false, false, false},
        {"past the table", 0x0047, 0xF3, false, false, false},
    };
    for (const Case& t : cases) {
        Flat f(true);
        f.ldt[4] = cpu::Descriptor::Make(0x1000, 0x360F, t.access, true);
        f.c.reg[cpu::EBX] = t.selector;
        f.c.reg[cpu::EAX] = 0xAAAA;
        f.c.reg[cpu::ECX] = 0xCCCC;
        // LSL EAX, BX; SETZ DL; LAR ECX, BX; VERR BX; SETZ DH; VERW BX; SETZ BL
        f.Code(CODE, {0x0F, 0x03, 0xC3, 0x0F, 0x94, 0xC2, 0x0F, 0x02, 0xCB, 0x0F, 0x00, 0xE3,
                      0x0F, 0x94, 0xC6, 0x0F, 0x00, 0xEB, 0x0F, 0x94, 0xC3, 0xF4});
        f.c.Run(20);
        ASSERT_EQ(f.c.eip, CODE + 21) << t.name << ": " << cpu::FaultName(f.c.LastFault().kind);
        EXPECT_EQ(f.c.reg[cpu::EDX] & 0xFF, t.lsl ? 1u : 0u) << t.name;
        EXPECT_EQ((f.c.reg[cpu::EDX] >> 8) & 0xFF, t.verr ? 1u : 0u) << t.name;
        EXPECT_EQ(f.c.reg[cpu::EBX] & 0xFF, t.verw ? 1u : 0u) << t.name;
        EXPECT_EQ(f.c.reg[cpu::EAX], t.lsl ? 0x360Fu : 0xAAAAu) << t.name;
        EXPECT_EQ(f.c.reg[cpu::ECX], t.lsl ? (0x00400000u | uint32_t(t.access) << 8) : 0xCCCCu) << t.name;
    }
}

}  // namespace
