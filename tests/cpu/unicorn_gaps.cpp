// The list of Unicorn's gaps.
#include "tests/cpu/unicorn_gaps.h"

namespace difftest {

namespace {

bool In(uint16_t op, uint16_t lo, uint16_t hi) { return op >= lo && op <= hi; }
bool Operand32(const Form& f) { return f.code32 != (f.prefix == 0x66); }

bool Io(const Form& f) { return In(f.op, 0xE4, 0xE7) || In(f.op, 0xEC, 0xEF) || In(f.op, 0x6C, 0x6F); }
bool Interrupt(const Form& f) { return f.op == 0xCC || f.op == 0xCD || f.op == 0xCE; }  // the sweep sets OF for INTO
bool Coprocessor(const Form& f) { return In(f.op, 0xD8, 0xDF); }
bool TestAlias(const Form& f) { return (f.op == 0xF6 || f.op == 0xF7) && f.reg == 1; }
bool FarRegister(const Form& f) { return f.op == 0xFF && (f.reg == 3 || f.reg == 5) && !f.mem; }
bool PopGroup(const Form& f) { return f.op == 0x8F && f.reg != 0; }
bool Later(const Form& f) {
    uint16_t o = f.op;
    return o == 0x105 || o == 0x108 || o == 0x109 || o == 0x10E || In(o, 0x110, 0x11F) || In(o, 0x128, 0x12F) || In(o, 0x130, 0x135) ||
           In(o, 0x140, 0x14F) || In(o, 0x150, 0x17F) || o == 0x1A2 || o == 0x1AE || In(o, 0x1C2, 0x1C6) ||
           In(o, 0x1D0, 0x1FF);
}
bool TestRegisters(const Form& f) { return f.op == 0x124 || f.op == 0x126; }
bool StoreToRegister32(const Form& f) { return f.op == 0x100 && f.reg < 2 && !f.mem && Operand32(f); }
bool Group7(const Form& f) {
    if (f.op != 0x101) return false;
    return f.mem ? (f.reg == 5 || f.reg == 7) : (f.reg != 4 && f.reg != 6);
}
bool VexRtm(const Form& f) {
    return ((f.op == 0xC4 || f.op == 0xC5) && !f.mem) || ((f.op == 0xC6 || f.op == 0xC7) && f.reg == 7 && !f.mem);
}
bool Tzcnt(const Form& f) { return (f.op == 0x1BC || f.op == 0x1BD) && f.prefix == 0xF3; }
bool Bswap16(const Form& f) { return In(f.op, 0x1C8, 0x1CF) && !Operand32(f); }
bool EnterSize(const Form& f) { return f.op == 0xC8 && f.prefix == 0x66; }

}  // namespace

const Gap GAPS[] = {
    {"segment limits and types",
     "#GP(0) (#SS(0) through SS) for an offset past the limit, a write to read-only data or code, a read of "
     "execute-only code, any use of a null selector",
     "checks none of them: the generator aims every operand inside its segment", nullptr, -1},
    {"the CS limit",
     "#GP(0) for a jump, call, return or LOOP to an offset past the code segment's limit, and for a fetch past it",
     "checks no code limit: the programs jump only inside their code", nullptr, -1},
    {"I/O at IOPL 0",
     "IN, OUT, INS, OUTS: #GP(0) when CPL > IOPL and the I/O permission map of the TSS does not allow the port "
     "(the host's TSS has no map)",
     "runs them without a check", Io, 13},
    {"INT n, INT3 and INTO",
     "through the interrupt table: #GP(n*8+2) when the gate's DPL is below CPL (the host gives CPL 3 no gate); "
     "INTO with OF set is interrupt 4 through its gate, #GP(22h) at the INTO",
     "hands the vector to the hook before any gate check, INTO's as a trap after it: the programs run INTO with "
     "OF clear",
     Interrupt, 13},
    {"no coprocessor",
     "an ESC instruction (D8-DF) raises #NM when CR0.EM is set (WAIT does not)", "runs its x87 regardless of EM",
     Coprocessor, 7},
    {"F6/F7 /1",
     "decoded as TEST with an immediate, as /0 (undocumented; the opcode map leaves /1 blank)", "raises #UD",
     TestAlias, -1},
    {"far CALL or JMP to a register",
     "FF /3 and FF /5 with a register operand: #UD (the operand must be a far pointer in memory)",
     "aborts the process", FarRegister, 6},
    {"8F /1-/7", "#UD: only /0 is POP", "pops as /0", PopGroup, 6},
    {"later processors' opcodes",
     "#UD for what the 386's opcode map leaves blank: 0F 05, 08 and 09 (the 486's INVD, WBINVD), 0E, 10-1F, "
     "28-35, 40-4F (CMOVcc), 50-7F (MMX, SSE), A2 (CPUID), AE, C2-C6, D0-FF",
     "decodes them as a later processor's instructions", Later, 6},
    {"test registers",
     "MOV to or from TR6, TR7 (0F 24, 0F 26) is privileged: #GP(0) at CPL 3", "has no test registers: #UD",
     TestRegisters, 13},
    {"SLDT, STR to a 32-bit register",
     "store the selector in the two-byte register (the operand-size attribute has no effect): the upper half stays",
     "zero-extends it", StoreToRegister32, -1},
    {"0F 01 /5, /7 and register forms",
     "/5 and /7 are blank, and SGDT, SIDT, LGDT, LIDT need a memory operand: #UD",
     "decodes later instructions there (INVLPG, VMX, SVM, MONITOR, RDTSCP, ...), some #GP", Group7, 6},
    {"VEX and RTM encodings",
     "LES, LDS with a register operand, and C6/C7 with a reg field of 7: #UD",
     "reads VEX prefixes (C4, C5) and XABORT, XBEGIN (C6 F8, C7 F8)", VexRtm, 6},
    {"F3 0F BC, F3 0F BD",
     "BSF and BSR: the 386 ignores a REP prefix on an instruction that is not a string one (the manual leaves it "
     "undefined)",
     "TZCNT and LZCNT", Tzcnt, -1},
    {"BSWAP of a 16-bit register",
     "undefined (BSWAP is a 486 instruction); the interpreter clears the word as a 486 does",
     "swaps the bytes of the whole register", Bswap16, -1},
    {"AC, ID and RF", "no AC or ID on a 386 (bits 18 and 21 stay clear); RF has no effect without debug registers",
     "POPFD and IRETD load AC and ID, IRETD loads RF: the programs pop none of them", nullptr, -1},
    {"ENTER of the other size",
     "ENTER loads BP or EBP by the operand size with the frame pointer (\"IF OperandSize = 16 THEN BP := "
     "frame-ptr ELSE EBP := frame-ptr\")",
     "writes it by the stack's size: the programs give ENTER the stack's size", EnterSize, -1},
    {"LOCK NEG", "LOCK changes nothing of NEG's result or flags", "sets wrong flags: the programs lock no NEG",
     nullptr, -1},
    {"ARPL to memory",
     "writes the destination only when its RPL is raised (\"IF RPL bits(DEST) < RPL bits(SRC) THEN ...\")",
     "always writes it back: the programs aim ARPL only at writable memory", nullptr, -1},
    {"shifts by 0 to memory",
     "a count that masks to 0 leaves the operand and the flags (the manual's loop runs no time)",
     "writes the operand back: the programs give such a shift writable memory", nullptr, -1},
    {"CMPS faulting on both sides",
     "the order of the two reads is not defined; the interpreter reads DS:ESI first (the first operand)",
     "reads ES:EDI first: the programs' CMPS destinations do not fault", nullptr, -1},
    {"PUSHA onto a missing page",
     "PUSHA pushes EAX first and EDI last (\"Push(EAX); Push(ECX); ...\"): the fault is at the first push that "
     "faults, the ones before it written",
     "stores from EDI's slot up: another fault address, nothing written before it; the programs PUSHA onto a "
     "stack with room",
     nullptr, -1},
    {"the accessed bit on a far transfer",
     "loading CS by a far JMP, CALL or RET sets the descriptor's accessed bit, as every segment load does",
     "leaves it clear: the programs enter only code descriptors already accessed", nullptr, -1},
    {"the state at a fault",
     "a fault leaves the state as before the instruction",
     "leaves the flags of a faulting RCL or RCR done, and computes lazily kept flags of an earlier instruction "
     "otherwise at a fault (after REPE SCAS, SHRD): the state at a fault is compared with Unicorn's snapshot "
     "before the instruction",
     nullptr, -1},
    {"memory Unicorn has not mapped",
     "#PF for any linear address whose page is not present",
     "stops with an error for an address outside the memory it was given, even with paging: the first 16 MB "
     "are given and every access stays there",
     nullptr, -1},
};
const size_t GAP_COUNT = sizeof GAPS / sizeof GAPS[0];

const Gap* GapOf(const Form& f) {
    for (size_t k = 0; k < GAP_COUNT; k++)
        if (GAPS[k].form && GAPS[k].form(f)) return &GAPS[k];
    return nullptr;
}

}  // namespace difftest
