// Segment limits and types, selector loads, the 16-bit stack under 32-bit
// code, far transfers and the return point, faults of privileged
// instructions, the step budget and self-modifying code.
#include <gtest/gtest.h>

#include "tests/cpu/flat.h"

namespace {

using namespace cputest;
using cpu::FaultKind;
using cpu::Stop;

const uint32_t CODE = 0x8000;

struct Outcome {
    Stop stop;
    FaultKind kind;
};

// Runs bytes at CODE followed by HLT; a clean end is the HLT's #GP there.
Outcome RunBytes(Flat& f, std::vector<uint8_t> bytes, uint64_t budget = 100) {
    bytes.push_back(0xF4);
    f.Code(CODE, bytes);
    Stop s = f.c.Run(budget);
    return {s, f.c.LastFault().kind};
}

bool EndedAtHlt(Flat& f, size_t length) {
    return f.c.LastFault().kind == FaultKind::GP && f.c.eip == CODE + length;
}

struct LimitCase {
    const char* name;
    uint8_t access;  // of DS
    bool big;
    uint32_t limit;
    std::vector<uint8_t> code;  // one instruction through DS
    uint32_t offset;            // in EBX
    bool faults;
};

class DataLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DataLimits, OneByteEitherSideOfTheLimit) {
    const LimitCase& t = GetParam();
    Flat f(true);
    f.ldt[4] = cpu::Descriptor::Make(0, t.limit, t.access, t.big);
    ASSERT_TRUE(f.c.LoadSegment(cpu::DS, 0x27));
    f.c.reg[cpu::EBX] = t.offset;
    RunBytes(f, t.code);
    if (t.faults) {
        EXPECT_EQ(f.c.LastFault().kind, FaultKind::GP) << t.name;
        EXPECT_EQ(f.c.LastFault().eip, CODE) << t.name;
        EXPECT_EQ(f.c.LastFault().address, t.offset) << t.name;
    } else {
        EXPECT_TRUE(EndedAtHlt(f, t.code.size())) << t.name << " stopped with " << cpu::FaultName(f.c.LastFault().kind);
    }
}

const std::vector<uint8_t> READ32 = {0x8B, 0x03};         // MOV EAX, [EBX]
const std::vector<uint8_t> READ16 = {0x66, 0x8B, 0x03};   // MOV AX, [EBX]
const std::vector<uint8_t> READ8 = {0x8A, 0x03};          // MOV AL, [EBX]
const std::vector<uint8_t> WRITE32 = {0x89, 0x03};        // MOV [EBX], EAX

INSTANTIATE_TEST_SUITE_P(
    Table, DataLimits,
    ::testing::Values(
        LimitCase{"dword ending on the limit", 0xF3, true, 0x360F, READ32, 0x360C, false},
        LimitCase{"dword one past the limit", 0xF3, true, 0x360F, READ32, 0x360D, true},
        LimitCase{"byte on the limit", 0xF3, true, 0x360F, READ8, 0x360F, false},
        LimitCase{"byte past the limit", 0xF3, true, 0x360F, READ8, 0x3610, true},
        LimitCase{"word on the limit", 0xF3, true, 0x40F, READ16, 0x40E, false},
        LimitCase{"word across the limit", 0xF3, true, 0x40F, READ16, 0x40F, true},
        LimitCase{"write ending on the limit", 0xF3, true, 0x100, WRITE32, 0xFD, false},
        LimitCase{"write one past", 0xF3, true, 0x100, WRITE32, 0xFE, true},
        LimitCase{"offset wraps past 4 GB", 0xF3, true, 0xFFFF, READ32, 0xFFFFFFFE, true},
        LimitCase{"write to read-only data", 0xF1, true, 0xFFFF, WRITE32, 0x10, true},
        LimitCase{"expand-down: the limit itself", 0xF7, false, 0x0FFF, READ8, 0x0FFF, true},
        LimitCase{"expand-down: one above the limit", 0xF7, false, 0x0FFF, READ8, 0x1000, false},
        LimitCase{"expand-down 16-bit: top word", 0xF7, false, 0x0FFF, READ16, 0xFFFE, false},
        LimitCase{"expand-down 16-bit: past 64 KB", 0xF7, false, 0x0FFF, READ16, 0xFFFF, true}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return "Case" + std::to_string(info.index); });

TEST(Segments, CodeSegmentsReadOnlyWhenReadableAndNeverWritten) {
    struct Case {
        uint8_t access;
        std::vector<uint8_t> code;
        bool faults;
    } cases[] = {
        {0xFB, {0x2E, 0x8B, 0x03}, false},  // MOV EAX, CS:[EBX] on readable code
        {0xF9, {0x2E, 0x8B, 0x03}, true},   // execute-only code: no reads through CS
        {0xFB, {0x2E, 0x89, 0x03}, true},   // never a write through CS
    };
    for (const Case& t : cases) {
        Flat f(true);
        f.ldt[1] = cpu::Descriptor::Make(0, 0xFFFF, t.access, true);
        f.Reload();
        f.c.reg[cpu::EBX] = 0x100;
        RunBytes(f, t.code);
        if (t.faults) EXPECT_EQ(f.c.LastFault().eip, CODE);
        else EXPECT_TRUE(EndedAtHlt(f, t.code.size()));
        EXPECT_EQ(f.c.LastFault().kind, FaultKind::GP);
    }
}

TEST(Segments, SelectorLoadsCheckTheDescriptor) {
    struct Case {
        const char* name;
        cpu::SegReg seg;
        uint16_t selector;
        uint8_t access;  // of LDT entry 4 (selector 0x27)
        FaultKind expected;
    } cases[] = {
        {"data", cpu::DS, 0x27, 0xF3, FaultKind::None},
        {"readable code into DS", cpu::DS, 0x27, 0xFB, FaultKind::None},
        {"execute-only code into DS", cpu::DS, 0x27, 0xF9, FaultKind::GP},
        {"not present", cpu::DS, 0x27, 0x73, FaultKind::NP},
        {"DPL 0", cpu::DS, 0x27, 0x93, FaultKind::GP},
        {"system descriptor", cpu::DS, 0x27, 0xE2, FaultKind::GP},
        {"global table selector", cpu::DS, 0x20, 0xF3, FaultKind::GP},
        {"past the table", cpu::DS, 0x47, 0xF3, FaultKind::GP},
        {"null into DS", cpu::DS, 0x0000, 0xF3, FaultKind::None},
        {"null into SS", cpu::SS, 0x0000, 0xF3, FaultKind::GP},
        {"read-only data into SS", cpu::SS, 0x27, 0xF1, FaultKind::GP},
        {"RPL 0 into SS", cpu::SS, 0x24, 0xF3, FaultKind::GP},
        {"not present stack", cpu::SS, 0x27, 0x73, FaultKind::SS},
    };
    for (const Case& t : cases) {
        Flat f(true);
        f.ldt[4] = cpu::Descriptor::Make(0, 0xFFF, t.access, true);
        // Selector 0x47 is index 8, past the 8-entry table.
        // MOV seg, AX
        f.c.reg[cpu::EAX] = t.selector;
        RunBytes(f, {0x8E, uint8_t(0xC0 | t.seg << 3)});
        if (t.expected == FaultKind::None) {
            EXPECT_TRUE(EndedAtHlt(f, 2)) << t.name << ": " << cpu::FaultName(f.c.LastFault().kind);
            EXPECT_EQ(f.c.seg[t.seg].selector, t.selector) << t.name;
        } else {
            EXPECT_EQ(f.c.LastFault().kind, t.expected) << t.name;
            EXPECT_EQ(f.c.LastFault().eip, CODE) << t.name;
        }
    }
}

TEST(Segments, NullDataSegmentFaultsOnUse) {
    Flat f(true);
    ASSERT_TRUE(f.c.LoadSegment(cpu::ES, 0));
    RunBytes(f, {0x26, 0x8B, 0x03});  // MOV EAX, ES:[EBX]
    EXPECT_EQ(f.c.LastFault().kind, FaultKind::GP);
    EXPECT_EQ(f.c.LastFault().eip, CODE);
}

TEST(Segments, StackLimitIsStackFault) {
    Flat f(true);
    f.ldt[3] = cpu::Descriptor::Make(0, 0xFFF, 0xF3, true);
    f.Reload();
    f.c.reg[cpu::ESP] = 4;  // room for exactly one dword
    RunBytes(f, {0x50, 0x50});
    EXPECT_EQ(f.c.LastFault().kind, FaultKind::SS);
    EXPECT_EQ(f.c.LastFault().eip, CODE + 1);
    EXPECT_EQ(f.c.reg[cpu::ESP], 0u);  // the faulting push left ESP alone
}

TEST(Segments, SixteenBitStackUnderThirtyTwoBitCode) {
    Flat f(true);
    f.ldt[3] = cpu::Descriptor::Make(0, 0xFFFF, 0xF3, false);
    f.Reload();
    f.c.reg[cpu::ESP] = 0xABCD0010;
    f.c.reg[cpu::EAX] = 0x11223344;
    // PUSH EAX; PUSH EAX; PUSH EAX; PUSH EAX; PUSH EAX: the fifth wraps SP to FFFC.
    RunBytes(f, {0x50, 0x50, 0x50, 0x50, 0x50});
    EXPECT_TRUE(EndedAtHlt(f, 5));
    EXPECT_EQ(f.c.reg[cpu::ESP], 0xABCDFFFCu);  // only SP moved
    uint32_t top;
    std::memcpy(&top, &f.mem[0xFFFC], 4);
    EXPECT_EQ(top, 0x11223344u);
    std::memcpy(&top, &f.mem[0x000C], 4);
    EXPECT_EQ(top, 0x11223344u);

    // POP, CALL and RET move SP too.
    f.c.reg[cpu::ESP] = 0x12340100;
    RunBytes(f, {0xE8, 0x01, 0x00, 0x00, 0x00, 0xF4, 0x58});  // CALL +1; HLT; POP EAX
    EXPECT_EQ(f.c.reg[cpu::ESP], 0x12340100u);
    EXPECT_EQ(f.c.reg[cpu::EAX], CODE + 5);
}

TEST(Segments, CodeFetchStopsAtTheLimit) {
    // An instruction that would end one byte past the limit faults on fetch.
    Flat f(true, 0x8004);
    f.Reload();
    RunBytes(f, {0x90, 0xB8, 0x01, 0x02, 0x03, 0x04});  // NOP; MOV EAX, imm32 crosses 8004
    EXPECT_EQ(f.c.LastFault().kind, FaultKind::GP);
    EXPECT_EQ(f.c.LastFault().eip, CODE + 1);
    EXPECT_EQ(f.c.reg[cpu::EAX], 0u);

    // A near jump past the limit faults at the jump.
    Flat g(true, 0x8010);
    g.Reload();
    RunBytes(g, {0xE9, 0x00, 0x01, 0x00, 0x00});
    EXPECT_EQ(g.c.LastFault().kind, FaultKind::GP);
    EXPECT_EQ(g.c.LastFault().eip, CODE);
}

TEST(Memory, UnmappedAndReadOnlyRegionsArePageFaults) {
    Flat f(true, 0xFFFFF);
    f.ldt[2] = cpu::Descriptor::Make(0, 0xFFFFF, 0xF3, true);
    f.Reload();
    std::vector<uint8_t> rom(0x100, 0x5A);
    ASSERT_TRUE(f.c.Map(0x20000, 0x100, rom.data(), cpu::MAP_READ));

    f.c.reg[cpu::EBX] = 0xFFFE;  // a dword from FFFE: two bytes mapped, two not
    RunBytes(f, {0x8B, 0x03});
    EXPECT_EQ(f.c.LastFault().kind, FaultKind::PF);
    EXPECT_EQ(f.c.LastFault().address, 0x10000u);

    f.c.reg[cpu::EBX] = 0x20010;
    RunBytes(f, {0x8B, 0x03});
    EXPECT_TRUE(EndedAtHlt(f, 2));
    EXPECT_EQ(f.c.reg[cpu::EAX], 0x5A5A5A5Au);

    RunBytes(f, {0x89, 0x03});
    EXPECT_EQ(f.c.LastFault().kind, FaultKind::PF);
    EXPECT_EQ(f.c.LastFault().address, 0x20010u);
    EXPECT_EQ(rom[0x10], 0x5A);
}

// A second code descriptor at LDT 5 (selector 0x2F) and a return point.
TEST(FarTransfers, ReturnToTheHostPointEndsTheRun) {
    Flat f(true);
    f.ldt[5] = cpu::Descriptor::Make(0x9000, 0xFF, 0xFB, false);  // 16-bit code at 9000
    f.c.SetReturnPoint(0x2F, 0x0040);
    f.c.reg[cpu::ESP] = 0xE000;
    // 32-bit frame: PUSH 2F; PUSH 40; RETF
    Outcome o = RunBytes(f, {0x6A, 0x2F, 0x6A, 0x40, 0xCB});
    EXPECT_EQ(o.stop, Stop::Returned);
    EXPECT_EQ(f.c.LastFault().kind, FaultKind::None);
    EXPECT_EQ(f.c.seg[cpu::CS].selector, 0x2F);
    EXPECT_EQ(f.c.eip, 0x40u);
    EXPECT_EQ(f.c.reg[cpu::ESP], 0xE000u);
}

TEST(FarTransfers, FarCallAndReturnBetweenDescriptors) {
    Flat f(true);
    f.ldt[5] = cpu::Descriptor::Make(0x9000, 0xFF, 0xFB, false);
    f.mem[0x9010] = 0x66;  // 16-bit code: RETF with a 32-bit operand size
    f.mem[0x9011] = 0xCB;
    f.c.reg[cpu::ESP] = 0xE000;
    // CALL FAR 002F:00000010; then HLT
    Outcome o = RunBytes(f, {0x9A, 0x10, 0x00, 0x00, 0x00, 0x2F, 0x00});
    EXPECT_EQ(o.stop, Stop::Faulted);
    EXPECT_TRUE(EndedAtHlt(f, 7));
    EXPECT_EQ(f.c.seg[cpu::CS].selector, CODE_SEL);
    EXPECT_EQ(f.c.reg[cpu::ESP], 0xE000u);
}

TEST(FarTransfers, BadTargetsFault) {
    struct Case {
        const char* name;
        uint8_t access;
        uint32_t offset;
        FaultKind expected;
    } cases[] = {
        {"data descriptor", 0xF3, 0, FaultKind::GP},
        {"DPL 0 code", 0x9B, 0, FaultKind::GP},
        {"not present", 0x7B, 0, FaultKind::NP},
        {"offset past the limit", 0xFB, 0x100, FaultKind::GP},
        {"call gate", 0xEC, 0, FaultKind::GP},
    };
    for (const Case& t : cases) {
        Flat f(true);
        f.ldt[5] = cpu::Descriptor::Make(0x9000, 0xFF, t.access, true);
        f.c.reg[cpu::ESP] = 0xE000;
        uint8_t o0 = uint8_t(t.offset), o1 = uint8_t(t.offset >> 8);
        RunBytes(f, {0xEA, o0, o1, 0x00, 0x00, 0x2F, 0x00});  // JMP FAR 002F:offset
        EXPECT_EQ(f.c.LastFault().kind, t.expected) << t.name;
        EXPECT_EQ(f.c.LastFault().eip, CODE) << t.name;
        EXPECT_EQ(f.c.seg[cpu::CS].selector, CODE_SEL) << t.name;
    }
}

TEST(Faults, PrivilegedAndInvalidInstructionsStopTheRun) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        FaultKind expected;
    } cases[] = {
        {"HLT", {0xF4}, FaultKind::GP},
        {"CLI", {0xFA}, FaultKind::GP},
        {"STI", {0xFB}, FaultKind::GP},
        {"IN AL, DX", {0xEC}, FaultKind::GP},
        {"IN AL, imm", {0xE4, 0x60}, FaultKind::GP},
        {"OUT DX, AL", {0xEE}, FaultKind::GP},
        {"OUT imm, EAX", {0xE7, 0x60}, FaultKind::GP},
        {"INSB", {0x6C}, FaultKind::GP},
        {"OUTSD", {0x6F}, FaultKind::GP},
        {"INT 21h", {0xCD, 0x21}, FaultKind::GP},
        {"INT3", {0xCC}, FaultKind::GP},
        {"IRET to a null selector", {0xCF}, FaultKind::GP},
        {"LGDT", {0x0F, 0x01, 0x10}, FaultKind::GP},
        {"LIDT", {0x0F, 0x01, 0x18}, FaultKind::GP},
        {"LMSW", {0x0F, 0x01, 0xF0}, FaultKind::GP},
        {"LLDT", {0x0F, 0x00, 0xD0}, FaultKind::GP},
        {"LTR", {0x0F, 0x00, 0xD8}, FaultKind::GP},
        {"CLTS", {0x0F, 0x06}, FaultKind::GP},
        {"MOV CR0, EAX", {0x0F, 0x22, 0xC0}, FaultKind::GP},
        {"MOV EAX, CR0", {0x0F, 0x20, 0xC0}, FaultKind::GP},
        {"MOV DR7, EAX", {0x0F, 0x23, 0xF8}, FaultKind::GP},
        {"INVD (a 486 instruction)", {0x0F, 0x08}, FaultKind::UD},
        {"WBINVD (a 486 instruction)", {0x0F, 0x09}, FaultKind::UD},
        {"FLD1", {0xD9, 0xE8}, FaultKind::NM},
        {"UD2", {0x0F, 0x0B}, FaultKind::UD},
        {"CPUID (not a 386)", {0x0F, 0xA2}, FaultKind::UD},
        {"LEA with a register", {0x8D, 0xC0}, FaultKind::UD},
        {"MOV CS, AX", {0x8E, 0xC8}, FaultKind::UD},
        {"FF /7", {0xFF, 0xF8}, FaultKind::UD},
        {"LDS with a register", {0xC5, 0xC0}, FaultKind::UD},
        {"DIV by zero", {0x31, 0xC9, 0xF7, 0xF1}, FaultKind::DE},
        {"AAM 0", {0xD4, 0x00}, FaultKind::DE},
        {"16 prefixes", std::vector<uint8_t>(16, 0x66), FaultKind::GP},
    };
    for (const Case& t : cases) {
        Flat f(true);
        Outcome o = RunBytes(f, t.code);
        EXPECT_EQ(o.stop, Stop::Faulted) << t.name;
        EXPECT_EQ(o.kind, t.expected) << t.name << ": " << cpu::FaultName(o.kind);
        uint32_t at = t.expected == FaultKind::DE && t.code.size() == 4 ? CODE + 2 : CODE;
        EXPECT_EQ(f.c.LastFault().eip, at) << t.name;
        EXPECT_EQ(f.c.eip, at) << t.name;
    }
}

TEST(Faults, DivideOverflowIsDivideError) {
    Flat f(true);
    f.c.reg[cpu::EDX] = 5;
    f.c.reg[cpu::ECX] = 5;  // EDX:EAX / 5 does not fit
    RunBytes(f, {0xF7, 0xF1});
    EXPECT_EQ(f.c.LastFault().kind, FaultKind::DE);
    f.c.reg[cpu::EDX] = 0x80000000;
    f.c.reg[cpu::EAX] = 0;
    f.c.reg[cpu::ECX] = 0xFFFFFFFF;  // IDIV: INT64_MIN / -1
    RunBytes(f, {0xF7, 0xF9});
    EXPECT_EQ(f.c.LastFault().kind, FaultKind::DE);
}

TEST(Budget, EndlessCodeSpendsTheBudget) {
    Flat f(true);
    f.Code(CODE, {0xEB, 0xFE});  // JMP $
    EXPECT_EQ(f.c.Run(1000), Stop::Budget);
    EXPECT_EQ(f.c.eip, CODE);
}

TEST(Budget, LongRepStopsMidwayAndResumes) {
    Flat f(true);
    f.c.reg[cpu::ESI] = 0x1000;
    f.c.reg[cpu::EDI] = 0x2000;
    f.c.reg[cpu::ECX] = 100;
    for (int k = 0; k < 100; k++) f.mem[0x1000 + k] = uint8_t(k + 1);
    f.Code(CODE, {0xF3, 0xA4, 0xF4});  // REP MOVSB; HLT
    EXPECT_EQ(f.c.Run(10), Stop::Budget);
    EXPECT_EQ(f.c.eip, CODE);
    EXPECT_EQ(f.c.reg[cpu::ECX], 90u);
    EXPECT_EQ(f.mem[0x2009], 10);
    EXPECT_EQ(f.mem[0x200A], 0);
    EXPECT_EQ(f.c.Run(1000), Stop::Faulted);  // on to the HLT
    EXPECT_EQ(f.c.eip, CODE + 2);
    EXPECT_EQ(f.c.reg[cpu::ECX], 0u);
    EXPECT_EQ(f.mem[0x2063], 100);

    // A count of four billion cannot hang the caller.
    f.c.reg[cpu::ECX] = 0xFFFFFFFF;
    f.c.reg[cpu::EDI] = 0x2000;
    f.Code(CODE, {0xF3, 0xAA});  // REP STOSB towards the limit
    EXPECT_EQ(f.c.Run(50), Stop::Budget);
    EXPECT_EQ(f.c.reg[cpu::ECX], 0xFFFFFFFFu - 50);
}

// A repeated MOVS whose destination runs into its source copies element by
// element, each read before it is written, as one run and one step at a
// time alike. Bytes 01..08 at 1000h; the outcome there.
TEST(Budget, RepMovsIntoItsOwnSourceCopiesElementByElement) {
    const struct {
        const char* name;
        std::vector<uint8_t> code;
        uint32_t esi, edi, ecx;
        std::vector<uint8_t> after;
    } cases[] = {
        {"MOVSB up, one byte on", {0xFC, 0xF3, 0xA4}, 0x1000, 0x1001, 4, {1, 1, 1, 1, 1, 6, 7, 8}},
        {"MOVSW up, one byte on", {0xFC, 0x66, 0xF3, 0xA5}, 0x1000, 0x1001, 3, {1, 1, 2, 2, 4, 4, 6, 8}},
        {"MOVSD up, two bytes on", {0xFC, 0xF3, 0xA5}, 0x1000, 0x1002, 2, {1, 2, 1, 2, 3, 4, 3, 4}},
        {"MOVSW down, one byte back", {0xFD, 0x66, 0xF3, 0xA5}, 0x1006, 0x1005, 3, {1, 3, 5, 5, 7, 7, 8, 8}},
        {"MOVSB down, one byte on", {0xFD, 0xF3, 0xA4}, 0x1006, 0x1007, 3, {1, 2, 3, 4, 5, 5, 6, 7}},
        {"MOVSW up, below its source", {0xFC, 0x66, 0xF3, 0xA5}, 0x1001, 0x1000, 3, {2, 3, 4, 5, 6, 7, 7, 8}},
    };
    for (const auto& t : cases)
        for (uint64_t slice : {uint64_t(100), uint64_t(1)}) {
            Flat f(true);
            for (int k = 0; k < 8; k++) f.mem[0x1000 + k] = uint8_t(k + 1);
            f.c.reg[cpu::ESI] = t.esi;
            f.c.reg[cpu::EDI] = t.edi;
            f.c.reg[cpu::ECX] = t.ecx;
            std::vector<uint8_t> code = t.code;
            code.push_back(0xF4);
            f.Code(CODE, code);
            for (int k = 0; k < 100 && f.c.Run(slice) == Stop::Budget; k++) {
            }
            EXPECT_TRUE(EndedAtHlt(f, t.code.size())) << t.name << ", slices of " << slice;
            EXPECT_EQ(std::vector<uint8_t>(&f.mem[0x1000], &f.mem[0x1008]), t.after) << t.name << ", slices of " << slice;
            EXPECT_EQ(f.c.reg[cpu::ECX], 0u) << t.name;
        }
}

// Decoded code belongs to the code segment it was decoded in: after a run,
// the same offset through a descriptor with another base, a lower limit or
// the other default size runs as that descriptor gives it.
TEST(DecodedCode, ACodeDescriptorChangedBetweenRunsIsDecodedAnew) {
    const struct {
        const char* name;
        cpu::Descriptor code;
        uint32_t eax;
        uint32_t at;  // where it stops, with #GP
    } cases[] = {
        {"the same", cpu::Descriptor::Make(0, 0xFFFF, 0xFB, true), 0x11111111, CODE + 5},
        {"another base", cpu::Descriptor::Make(0x100, 0xFFFF, 0xFB, true), 0x22222222, CODE + 5},
        {"a limit inside the MOV", cpu::Descriptor::Make(0, CODE + 3, 0xFB, true), 0, CODE},
        {"16-bit: MOV AX, 1111h; ADC [BX+DI], DX", cpu::Descriptor::Make(0, 0xFFFF, 0xFB, false), 0x1111, CODE + 5},
    };
    for (const auto& t : cases) {
        Flat f(true);
        const std::vector<uint8_t> second = {0xB8, 0x22, 0x22, 0x22, 0x22, 0xF4};
        std::memcpy(&f.mem[CODE + 0x100], second.data(), second.size());
        RunBytes(f, {0xB8, 0x11, 0x11, 0x11, 0x11});  // MOV EAX, 11111111h
        ASSERT_TRUE(EndedAtHlt(f, 5)) << t.name;
        ASSERT_EQ(f.c.reg[cpu::EAX], 0x11111111u);
        f.ldt[1] = t.code;
        f.c.eip = CODE;
        ASSERT_TRUE(f.c.LoadSegment(cpu::CS, CODE_SEL)) << t.name;
        f.c.reg[cpu::EAX] = 0;
        f.c.Run(100);
        EXPECT_EQ(f.c.LastFault().kind, FaultKind::GP) << t.name;
        EXPECT_EQ(f.c.eip, t.at) << t.name;
        EXPECT_EQ(f.c.reg[cpu::EAX], t.eax) << t.name;
    }
}

TEST(SelfModifyingCode, AWriteIntoTheNextInstructionTakesEffect) {
    Flat f(true);
    // MOV BYTE [CODE+7], 0x40 (INC EAX over the NOP); NOP
    f.c.reg[cpu::EAX] = 0;
    RunBytes(f, {0xC6, 0x05, 0x07, 0x80, 0x00, 0x00, 0x40, 0x90});
    EXPECT_TRUE(EndedAtHlt(f, 8));
    EXPECT_EQ(f.c.reg[cpu::EAX], 1u);
}

}  // namespace
