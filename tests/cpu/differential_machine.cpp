// The two engines of the differential machine and their comparison.
#include "tests/cpu/differential_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/x86/machine.h"

namespace difftest {

namespace {

using cpu::Descriptor;

// The six arithmetic status flags. UndefinedFlags answers with all of them for DIV and IDIV, which
// define none.
const uint32_t ALL6 = cpu::CF | cpu::PF | cpu::AF | cpu::ZF | cpu::SF | cpu::OF;
const int MAX_STEPS = 400;  // per program, on both engines
// Counted in calls of Compare. Between full flushes Compare drops just the translations of the
// code page.
const uint64_t FLUSH_EVERY = 20000;

// Unicorn's side of the layout: the CPL 0 stub that enters the program and
// its frame in page 0 (not present for CPL 3 on ours), the local table and
// the page tables above the user pages, the host's global table, interrupt
// table and task state where the host's registers say they are.
const uint32_t STUB = 0x0000;
// Shares page 0 with the stub. Compare writes ten dwords here, so the frame covers 0F00 to 0F27.
const uint32_t FRAME = 0x0F00;
// This page and the three after it form one block: the constructor sizes its low image as LDT_AT +
// 4 * PAGE and maps four supervisor pages from here. Moving one of the four addresses out of the
// block would leave it outside both.
const uint32_t LDT_AT = 0x20000;
const uint32_t PAGE_DIRECTORY = 0x21000;
const uint32_t LOW_TABLE = 0x22000;   // linear 0 to 4 MB
const uint32_t HIGH_TABLE = 0x23000;  // linear 8000 0000 to 803F FFFF
// Unicorn 2.0.1 takes an access to a linear address outside the memory it
// has mapped for an error, not a page fault, even with paging: all of the
// first 16 MB is there, the pages not present in the tables.
const uint32_t PHYSICAL_LOW = 0x1000000;
const uint32_t HOST_TSS = 0x80012000;
const uint32_t PHYSICAL_HIGH = x86::HOST_GDT_BASE;  // the GDT, IDT and TSS pages
const uint32_t PHYSICAL_HIGH_SIZE = 0x3000;
const uint16_t KERNEL_CODE = 0x08, KERNEL_STACK = 0x10;

// POP SS; POP DS; POP ES; POP FS; POP GS; IRETD.
const uint8_t STUB_CODE[] = {0x17, 0x1F, 0x07, 0x0F, 0xA1, 0x0F, 0xA9, 0xCF};

Descriptor Make(uint32_t base, uint32_t limit, uint8_t access, bool big) {
    return Descriptor::Make(base, limit, access, big);
}

// The local table both engines begin a program with. In the access bytes bit 7 is present, bits 5
// and 6 are the privilege level and bit 0 of a code or data segment is the accessed bit. Most
// entries have that bit set already; the FRESH ones (F2, FA) have it clear, so loading them makes
// the processor write to the table. That is why the tables are rewritten for a program and
// compared after it.
struct Table {
    Descriptor d[SLOTS] = {};
    Table() {
        d[CODE32] = Make(CODE, 0xFFFFFFFF, 0xFB, true);
        d[CODE16] = Make(CODE, 0xFFFF, 0xFB, false);
        d[FLAT] = Make(0, 0xFFFFFFFF, 0xF3, true);
        d[DATA16] = Make(0, 0xFFFF, 0xF3, false);
        // Base 1000 plus limit EFFF ends at linear FFFF, so offsets and linear addresses differ
        // while the segment still stops at the same byte as DATA16.
        d[OFFSET_DATA] = Make(0x1000, 0xEFFF, 0xF3, false);
        d[READ_ONLY_DATA] = Make(0, 0xFFFF, 0xF1, false);
        d[FRESH_FLAT] = Make(0, 0xFFFFFFFF, 0xF2, true);
        d[FRESH_DATA16] = Make(0, 0xFFFF, 0xF2, false);
        // Access 9F is a conforming segment of privilege level 0: code at CPL 3 may transfer to it
        // and stays at CPL 3.
        d[CONFORMING] = Make(CODE, 0xFFFFFFFF, 0x9F, true);
        d[EXECUTE_ONLY] = Make(CODE, 0xFFFFFFFF, 0xF9, true);
        // Access 93 has privilege level 0, so a load from CPL 3 is refused although the segment is
        // present. ABSENT_DATA below is the other case: level 3, but with the present bit clear
        // (73).
        d[KERNEL_DATA] = Make(0, 0xFFFF, 0x93, false);
        d[ABSENT_DATA] = Make(0, 0xFFFF, 0x73, false);
        d[LDT_TYPE] = Make(0x20000, 0xFF, 0xE2, false);
        d[ABSENT_CODE] = Make(CODE, 0xFFFF, 0x7B, false);
        d[FRESH_CODE16] = Make(CODE, 0xFFFF, 0xFA, false);
        // For an expand-down segment the limit is the last invalid offset. With limit 0FFF and the
        // big bit clear, offsets 1000 to FFFF are valid.
        d[EXPAND_DOWN] = Make(0, 0x0FFF, 0xF7, false);
    }
};
const Table table;

// The segment overrides, operand size, address size, LOCK and the two repeat prefixes.
// UndefinedFlags and IsRepString both skip these to find the opcode.
bool IsPrefix(uint8_t b) {
    switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3: return true;
    default: return false;
    }
}

// Bytes of ModRM, SIB and displacement.
size_t ModrmLength(const uint8_t* b, size_t n, bool a32) {
    // The result is the length the encoding calls for, which may exceed n; the caller must check
    // the offset it derives from it before reading there.
    if (n == 0) return 0;
    uint8_t m = b[0];
    int mod = m >> 6, rm = m & 7;
    if (mod == 3) return 1;
    // 16-bit addressing has no SIB byte, and mod 0 with rm 6 is a bare 16-bit displacement. So
    // ModRM 06 gives 3 bytes, while 46 (mod 1, rm 6) gives 2.
    if (!a32) return 1 + (mod == 1 ? 1 : mod == 2 ? 2 : (rm == 6 ? 2 : 0));
    size_t len = 1;
    // In 32-bit addressing rm 4 announces a SIB byte, and base 5 under mod 0 means a 32-bit
    // displacement in place of a base register. For 04 25 the result is 2 + 4 = 6 bytes.
    if (rm == 4) {
        if (n < 2) return 2;
        len = 2;
        if ((b[1] & 7) == 5 && mod == 0) len += 4;
    } else if (rm == 5 && mod == 0) {
        len += 4;
    }
    return len + (mod == 1 ? 1 : mod == 2 ? 4 : 0);
}

// The order is relied on by index: 0 to 7 are the general registers in encoding order, 8 is
// EFLAGS, 9 to 14 the selectors in the order of State, 15 is EIP. ReadUnicorn unpacks by these
// positions and Compare writes the start registers through the first eight.
const int UC_STATE_REGS[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX, UC_X86_REG_ESP,
                             UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EFLAGS,
                             UC_X86_REG_ES,  UC_X86_REG_CS,  UC_X86_REG_SS,  UC_X86_REG_DS, UC_X86_REG_FS,
                             UC_X86_REG_GS,  UC_X86_REG_EIP};
const int UC_STATE_COUNT = sizeof UC_STATE_REGS / sizeof UC_STATE_REGS[0];

// For calls whose failure means the test setup itself is broken, so the process aborts. The result
// of uc_emu_start does not come through here; Compare reports it as a difference.
void Check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) {
        std::fprintf(stderr, "unicorn: %s: %s\n", what, uc_strerror(e));
        std::abort();
    }
}

// Copies in the host's byte order, which matches the page tables' format on a little-endian host.
// The four bytes from at must lie inside m.
void Put32(std::vector<uint8_t>& m, uint32_t at, uint32_t v) { std::memcpy(&m[at], &v, 4); }

// An empty result means the states agree. Flags outside flagMask are neither compared nor printed,
// so a caller passes all ones where every bit must match and ~undefined after an instruction that
// leaves some open.
std::string Diff(const State& ours, const State& theirs, uint32_t flagMask) {
    static const char* names[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    static const char* segs[] = {"es", "cs", "ss", "ds", "fs", "gs"};
    std::ostringstream s;
    s << std::hex;
    if (ours.eip != theirs.eip) s << " eip ours " << ours.eip << " theirs " << theirs.eip;
    for (int r = 0; r < 8; r++)
        if (ours.reg[r] != theirs.reg[r]) s << " " << names[r] << " ours " << ours.reg[r] << " theirs " << theirs.reg[r];
    if ((ours.eflags ^ theirs.eflags) & flagMask)
        s << " eflags ours " << (ours.eflags & flagMask) << " theirs " << (theirs.eflags & flagMask);
    for (int k = 0; k < 6; k++)
        if (ours.sel[k] != theirs.sel[k]) s << " " << segs[k] << " ours " << ours.sel[k] << " theirs " << theirs.sel[k];
    return s.str();
}

}  // namespace

// The unmodified table of SLOTS entries, not the working copy a program's segment loads may
// change.
const Descriptor* LocalTable() { return table.d; }

std::string Hex(const uint8_t* bytes, size_t n) {
    std::string s;
    char b[4];
    for (size_t k = 0; k < n; k++) {
        std::snprintf(b, sizeof b, "%02X ", bytes[k]);
        s += b;
    }
    return s;
}

std::string Describe(const State& s) {
    std::ostringstream o;
    o << std::hex << "eip " << s.eip << " eflags " << s.eflags << " regs";
    for (uint32_t r : s.reg) o << " " << r;
    o << " sel";
    for (uint16_t v : s.sel) o << " " << v;
    return o.str();
}

uint32_t UndefinedFlags(const uint8_t* b, size_t n, bool code32, const State& before) {
    size_t k = 0;
    bool a32 = code32;
    while (k < n && IsPrefix(b[k])) {
        // The size is set rather than toggled: a repeated 67 prefix has the same effect as one. It
        // matters here just for finding an immediate behind the displacement.
        if (b[k] == 0x67) a32 = !code32;
        k++;
    }
    if (k >= n) return 0;
    int op = b[k++];
    // Two-byte opcodes are folded into one number so that a single switch serves both maps: 0F AF
    // becomes 1AF. A lone 0F at the end of the bytes stays 0F and falls to the default.
    if (op == 0x0F && k < n) op = 0x100 | b[k++];
    // Taken before it is known whether the opcode has a ModRM byte; the cases that use it are
    // opcode groups, where this field selects the operation.
    int reg = k < n ? (b[k] >> 3) & 7 : 0;
    // The opcode is already consumed, so k stands at the ModRM byte and the immediate follows the
    // operand. For C1 E0 05, k is 1, the operand takes 1 byte and b[2] gives a count of 5. An
    // immediate past the known bytes reads as 0, which makes shift report nothing undefined.
    auto immediate8 = [&]() -> unsigned {
        size_t at = k + ModrmLength(b + k, n - k, a32);
        return at < n ? b[at] : 0;
    };
    // The processor uses the low five bits of the count, and a count of zero leaves the flags
    // alone. OF is defined for a count of 1 alone, and rotates do not touch AF. With CL = 21 hex a
    // shift counts 1 and leaves just AF undefined; with CL = 5 it leaves AF and OF.
    auto shift = [](unsigned count, bool rotate) -> uint32_t {
        count &= 31;
        if (count == 0) return 0;
        return (rotate ? 0 : cpu::AF) | (count != 1 ? cpu::OF : 0);
    };
    // The count comes from the state before the instruction, so the mask must be worked out before
    // the interpreter steps.
    unsigned cl = before.reg[cpu::ECX] & 0xFF;
    switch (op) {
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25:
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35:
    case 0x84: case 0x85: case 0xA8: case 0xA9: return cpu::AF;
    // In this group 1, 4 and 6 are OR, AND and XOR; the arithmetic members and CMP define all six
    // flags.
    case 0x80: case 0x81: case 0x82: case 0x83: return reg == 1 || reg == 4 || reg == 6 ? cpu::AF : 0;
    // Fields 0 and 1 are TEST, 4 and 5 the multiplications, which define CF and OF, and 6 and 7
    // the divisions. NOT and NEG (2 and 3) leave nothing undefined.
    case 0xF6: case 0xF7:
        if (reg < 2) return cpu::AF;
        if (reg == 4 || reg == 5) return cpu::SF | cpu::ZF | cpu::AF | cpu::PF;
        return reg >= 6 ? ALL6 : 0;
    case 0x69: case 0x6B: case 0x1AF: return cpu::SF | cpu::ZF | cpu::AF | cpu::PF;
    case 0xC0: case 0xC1: return shift(immediate8(), reg < 4);
    case 0xD0: case 0xD1: return shift(1, reg < 4);
    case 0xD2: case 0xD3: return shift(cl, reg < 4);
    case 0x1A4: case 0x1AC: return shift(immediate8(), false);
    case 0x1A5: case 0x1AD: return shift(cl, false);
    // The bit tests define CF alone, and the bit scans below define ZF alone.
    case 0x1A3: case 0x1AB: case 0x1B3: case 0x1BB: case 0x1BA: return cpu::OF | cpu::SF | cpu::ZF | cpu::AF | cpu::PF;
    case 0x1BC: case 0x1BD: return cpu::CF | cpu::OF | cpu::SF | cpu::AF | cpu::PF;
    case 0x37: case 0x3F: return cpu::OF | cpu::SF | cpu::ZF | cpu::PF;
    case 0xD4: case 0xD5: return cpu::OF | cpu::AF | cpu::CF;
    case 0x27: case 0x2F: return cpu::OF;
    default: return 0;
    }
}

// True for a repeat prefix before a string opcode: MOVS and CMPS, STOS to SCAS, or INS and OUTS.
// A8 and A9 lie between the ranges but are TEST, which does not repeat. Compare needs to know
// because such an instruction can take many steps at one address.
bool IsRepString(const uint8_t* b, size_t n) {
    bool rep = false;
    size_t k = 0;
    while (k < n && IsPrefix(b[k])) {
        if (b[k] == 0xF2 || b[k] == 0xF3) rep = true;
        k++;
    }
    if (!rep || k >= n) return false;
    uint8_t op = b[k];
    return (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF) || (op >= 0x6C && op <= 0x6F);
}

// ------------------------------------------------------------ the machine

Machine::Machine() : mem_(USER_END, 0), pristine_(USER_END, 0), seen_(USER_END, 0) {
    // The data every program starts from: a fixed pseudo-random pattern.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    // A xorshift generator with a fixed seed, giving one byte per step from bits 32 to 39, so a
    // failing program meets the same data when it is run again.
    for (uint32_t k = DATA_LOW; k < CODE; k++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        pristine_[k] = uint8_t(x >> 32);
    }
    // Compare leaves this page out when it compares memory.
    for (uint32_t k = HOLE; k < HOLE + PAGE; k++) pristine_[k] = 0;
    mem_ = pristine_;

    // Ours: the user pages as regions, the local table.
    std::memcpy(ldt_, table.d, sizeof ldt_);
    // The interpreter works on ldt_ and mem_ in place: Reset and the restores rewrite their
    // contents without calling SetLdt or Map again. mem_ must therefore not be resized or
    // reallocated after this point.
    ours_.SetLdt(ldt_, SLOTS);
    ours_.Map(DATA_LOW, READ_ONLY - DATA_LOW, &mem_[DATA_LOW], cpu::MAP_READ | cpu::MAP_WRITE);
    ours_.Map(READ_ONLY, PAGE, &mem_[READ_ONLY], cpu::MAP_READ);
    ours_.Map(DATA_HIGH, CODE - DATA_HIGH, &mem_[DATA_HIGH], cpu::MAP_READ | cpu::MAP_WRITE);
    ours_.Map(CODE, PAGE, &mem_[CODE], cpu::MAP_READ);
    // The same values go into Unicorn's registers below, because code at CPL 3 can read them with
    // SGDT, SIDT, SLDT, STR and SMSW and the results have to match.
    ours_.system.ldtr = x86::HOST_LDTR;
    ours_.system.tr = x86::HOST_TR;
    ours_.system.gdtBase = x86::HOST_GDT_BASE;
    ours_.system.gdtLimit = x86::HOST_GDT_LIMIT;
    ours_.system.idtBase = x86::HOST_IDT_BASE;
    ours_.system.idtLimit = x86::HOST_IDT_LIMIT;
    ours_.system.msw = x86::HOST_MSW;

    // Unicorn: a 486 model (so no instruction of a later processor decodes),
    // physical memory, identity page tables, the system tables.
    Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "open");
    Check(uc_ctl_set_cpu_model(uc_, UC_CPU_X86_486), "cpu model");
    Check(uc_mem_map(uc_, 0, PHYSICAL_LOW, UC_PROT_ALL), "map low");
    Check(uc_mem_map(uc_, PHYSICAL_HIGH, PHYSICAL_HIGH_SIZE, UC_PROT_ALL), "map high");
    std::vector<uint8_t> low(LDT_AT + 4 * PAGE, 0), high(PHYSICAL_HIGH_SIZE, 0);
    // Enters one identity-mapped page. The top ten bits of the address pick the directory entry
    // and the next ten the table entry: 80012000 uses directory entry 200 hex, at 21800, and table
    // entry 12 hex, at 23048. The directory entry permits everything, so the bits of the page
    // entry decide. A page not passed to map keeps a zero entry and is not present.
    auto map = [&](uint32_t linear, uint32_t bits) {
        uint32_t table = linear >= 0x80000000u ? HIGH_TABLE : LOW_TABLE;
        Put32(low, PAGE_DIRECTORY + (linear >> 22) * 4, table | 7);
        Put32(low, table + ((linear >> 12) & 1023) * 4, linear | bits);
    };
    // Bit 0 is present, bit 1 writable, bit 2 accessible from CPL 3. The user pages below must
    // have the same rights as the regions mapped for the interpreter, or the engines would fault
    // at different accesses.
    const uint32_t SUPERVISOR = 3, USER_RW = 7, USER_RO = 5;
    map(STUB, SUPERVISOR);
    for (uint32_t p = DATA_LOW; p < READ_ONLY; p += PAGE) map(p, USER_RW);
    map(READ_ONLY, USER_RO);
    for (uint32_t p = DATA_HIGH; p < CODE; p += PAGE) map(p, USER_RW);
    map(CODE, USER_RO);
    for (uint32_t p = LDT_AT; p < LDT_AT + 4 * PAGE; p += PAGE) map(p, SUPERVISOR);
    for (uint32_t p = PHYSICAL_HIGH; p < PHYSICAL_HIGH + PHYSICAL_HIGH_SIZE; p += PAGE) map(p, SUPERVISOR);
    std::memcpy(&low[STUB], STUB_CODE, sizeof STUB_CODE);
    std::memcpy(&low[DATA_LOW], &pristine_[DATA_LOW], CODE - DATA_LOW);
    std::memcpy(&low[LDT_AT], table.d, sizeof table.d);
    // Clearing the low three bits of a selector leaves the byte offset of its entry, and the image
    // in high starts at the base of the global table, so the offset indexes it directly.
    auto gdt = [&](uint16_t selector, const Descriptor& d) {
        std::memcpy(&high[selector & ~7], d.bytes, 8);
    };
    gdt(KERNEL_CODE, Make(0, 0xFFFFFFFF, 0x9B, true));
    gdt(KERNEL_STACK, Make(0, 0xFFFFFFFF, 0x93, true));
    gdt(x86::HOST_LDTR, Make(LDT_AT, SLOTS * 8 - 1, 0x82, false));
    gdt(x86::HOST_TR, Make(HOST_TSS, 0x67, 0x8B, false));
    // The upper word, 68 hex, is the offset of the I/O map. It lies just past the segment limit of
    // 67, so no port is granted by the map.
    Put32(high, HOST_TSS - PHYSICAL_HIGH + 0x64, 0x00680000);  // no I/O permission map
    Check(uc_mem_write(uc_, 0, low.data(), low.size()), "write low");
    Check(uc_mem_write(uc_, PHYSICAL_HIGH, high.data(), high.size()), "write high");

    // Writing the descriptors to memory does not load these registers, so base, limit and
    // attributes are given again and must agree with the entries above. The attributes are the
    // access byte moved up by eight bits: 82 becomes 8200.
    uc_x86_mmr gdtr = {0, x86::HOST_GDT_BASE, x86::HOST_GDT_LIMIT, 0};
    uc_x86_mmr idtr = {0, x86::HOST_IDT_BASE, x86::HOST_IDT_LIMIT, 0};
    uc_x86_mmr ldtr = {x86::HOST_LDTR, LDT_AT, SLOTS * 8 - 1, 0x8200};
    uc_x86_mmr tr = {x86::HOST_TR, HOST_TSS, 0x67, 0x8B00};
    Check(uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr), "gdtr");
    Check(uc_reg_write(uc_, UC_X86_REG_IDTR, &idtr), "idtr");
    Check(uc_reg_write(uc_, UC_X86_REG_LDTR, &ldtr), "ldtr");
    Check(uc_reg_write(uc_, UC_X86_REG_TR, &tr), "tr");
    // CR3 has to hold the directory before CR0 is written, since bit 31 of CR0 switches paging on.
    uint32_t cr3 = PAGE_DIRECTORY, cr4 = 0, cr0 = 0x80000000u | x86::HOST_MSW;
    Check(uc_reg_write(uc_, UC_X86_REG_CR3, &cr3), "cr3");
    Check(uc_reg_write(uc_, UC_X86_REG_CR4, &cr4), "cr4");
    Check(uc_reg_write(uc_, UC_X86_REG_CR0, &cr0), "cr0");
    // The saved context holds registers, not memory. Compare returns to it before each program and
    // rewrites code page, local table and frame itself.
    Check(uc_context_alloc(uc_, &start_), "context");
    Check(uc_context_save(uc_, start_), "save");
    // A range that begins after it ends (1, 0) makes a hook apply to all addresses. The hooks keep
    // this as their argument, so the object must stay at its address while the engine is open.
    Check(uc_hook_add(uc_, &code_, UC_HOOK_CODE, reinterpret_cast<void*>(OnCode), this, 1, 0), "code hook");
    Check(uc_hook_add(uc_, &interrupt_, UC_HOOK_INTR, reinterpret_cast<void*>(OnInterrupt), this, 1, 0),
          "interrupt hook");
    Check(uc_hook_add(uc_, &invalid_, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(OnInvalid), this, 1, 0),
          "invalid instruction hook");
}

Machine::~Machine() {
    uc_context_free(start_);
    uc_close(uc_);
}

// Fills s from Unicorn by position in UC_STATE_REGS. Called from inside the hooks, where the EIP
// read is not always the program's offset; OnCode replaces it.
void Machine::ReadUnicorn(State& s) {
    uint32_t v[UC_STATE_COUNT] = {};
    void* p[UC_STATE_COUNT];
    for (int k = 0; k < UC_STATE_COUNT; k++) p[k] = &v[k];
    uc_reg_read_batch(uc_, const_cast<int*>(UC_STATE_REGS), p, UC_STATE_COUNT);
    for (int r = 0; r < 8; r++) s.reg[r] = v[r];
    s.eflags = v[8];
    for (int k = 0; k < 6; k++) s.sel[k] = uint16_t(v[9 + k]);
    s.eip = v[15];
}

// Runs before an instruction executes, so the first snapshot is the program's entry state and the
// following ones show what the preceding instruction left. Compare builds its stepping on that.
void Machine::OnCode(uc_engine*, uint64_t address, uint32_t, void* self) {
    Machine& m = *static_cast<Machine*>(self);
    if (address < PAGE || m.ended_) return;  // the stub, or past the end
    Snapshot s;
    s.linear = uint32_t(address);
    m.ReadUnicorn(s.state);
    s.state.eip = uint32_t(address) - CODE;  // the hook's EIP is linear; every code descriptor's base is CODE
    m.snaps_.push_back(s);
}

// Records how Unicorn's run ended. CR2 is read whatever the vector is, but Compare looks at it for
// page faults alone. Setting ended_ also stops OnCode from adding snapshots.
void Machine::OnInterrupt(uc_engine* uc, uint32_t vector, void* self) {
    Machine& m = *static_cast<Machine*>(self);
    if (m.ended_) return;  // the first one ends the program
    m.theirs_.vector = int(vector);
    m.ReadUnicorn(m.theirs_.state);
    uint32_t cr2 = 0;
    uc_reg_read(uc, UC_X86_REG_CR2, &cr2);
    m.theirs_.address = cr2;
    m.ended_ = true;
    uc_emu_stop(uc);
}

// Unicorn reports #UD here rather than as an interrupt.
bool Machine::OnInvalid(uc_engine* uc, void* self) {
    // Vector 6 is #UD. Returning true marks the instruction as handled, so uc_emu_start does not
    // end with an invalid-instruction error, which Compare would report as a failure of Unicorn.
    OnInterrupt(uc, 6, self);
    return true;
}

// Prepares the interpreter, code page and local table for p. It does not touch the data pages: it
// relies on the previous run having put them back, as RunOurs and Compare do on the way out.
void Machine::Reset(const Program& p) {
    // The code page: the program, then HLT.
    std::memset(&mem_[CODE], 0xF4, PAGE);
    // A program longer than a page is cut off. The HLT filling is privileged, so a program at CPL
    // 3 that runs off its end faults there instead of executing leftovers of the previous one.
    std::memcpy(&mem_[CODE], p.code.data(), std::min<size_t>(p.code.size(), PAGE));
    // Must come before the segment loads below, which read their descriptors from this table.
    std::memcpy(ldt_, table.d, sizeof ldt_);

    const State& s = p.start;
    for (int r = 0; r < 8; r++) ours_.reg[r] = s.reg[r];
    ours_.eflags = s.eflags;
    // Loaded through LoadSegment rather than by storing selectors, so that the descriptors take
    // effect too. A start selector that does not load is an error in the program's start state,
    // not a difference between engines, hence the abort.
    for (int k : {cpu::SS, cpu::DS, cpu::ES, cpu::FS, cpu::GS}) {
        if (!ours_.LoadSegment(cpu::SegReg(k), s.sel[k])) {
            std::fprintf(stderr, "differential: start selector %x does not load\n", s.sel[k]);
            std::abort();
        }
    }
    ours_.eip = s.eip;
    if (!ours_.LoadSegment(cpu::CS, s.sel[cpu::CS])) {
        std::fprintf(stderr, "differential: start code selector %x does not load\n", s.sel[cpu::CS]);
        std::abort();
    }
}

// Runs a program on the interpreter alone and returns how it ended. With slice, the same budget is
// spent in pieces whose sizes slice names by index; memory, if given, receives a copy of the user
// memory as the program left it.
Ending Machine::RunOurs(const Program& p, std::vector<uint8_t>* memory, const std::function<uint64_t(int)>& slice) {
    Reset(p);
    Ending e;
    cpu::Stop stop = cpu::Stop::Budget;
    if (!slice) {
        stop = ours_.Run(MAX_STEPS);
    } else {
        uint64_t left = MAX_STEPS;
        for (int k = 0; stop == cpu::Stop::Budget && left > 0; k++) {
            // At least 1, so the loop makes progress, and at most what is left. If slice keeps
            // answering 150, the runs are 150, 150 and 100 steps.
            uint64_t n = std::min<uint64_t>(std::max<uint64_t>(slice(k), 1), left);
            stop = ours_.Run(n);
            left -= n;
        }
    }
    // Without a fault the vector, address and code keep the defaults of Ending.
    if (stop == cpu::Stop::Faulted) {
        e.vector = cpu::FaultVector(ours_.LastFault().kind);
        e.address = ours_.LastFault().address;
        e.code = ours_.LastFault().code;
    }
    for (int r = 0; r < 8; r++) e.state.reg[r] = ours_.reg[r];
    e.state.eflags = ours_.eflags;
    e.state.eip = ours_.eip;
    for (int k = 0; k < 6; k++) e.state.sel[k] = ours_.seg[k].selector;
    // The copy has to be taken before the data pages are restored below.
    if (memory) *memory = mem_;
    // Back to the data every program starts from.
    std::memcpy(&mem_[DATA_LOW], &pristine_[DATA_LOW], CODE - DATA_LOW);
    return e;
}

// Unicorn runs the whole program first, while its hooks collect snapshots and the ending; then the
// interpreter is stepped through the same program and checked against them, and finally data and
// local table are compared. Returns true if all agree. Otherwise it counts the program as
// differing and puts the reason in why, if given. On both ways out the data pages of both engines
// are back to the pristine pattern, which the next call depends on.
bool Machine::Compare(const Program& p, Tally& tally, std::string* why) {
    tally.programs++;
    Reset(p);

    // Unicorn: from CPL 0 through the stub into the program.
    snaps_.clear();
    ended_ = false;
    theirs_ = Ending();
    Check(uc_context_restore(uc_, start_), "restore");
    Check(uc_mem_write(uc_, CODE, &mem_[CODE], PAGE), "code");
    Check(uc_mem_write(uc_, LDT_AT, table.d, sizeof table.d), "ldt");
    // The program's translations go; all of them now and then, before the
    // translation buffer fills (Unicorn's state at a fault is off after it
    // has filled in a run).
    Check(uc_ctl_remove_cache(uc_, CODE, CODE + PAGE), "cache");
    if (++runs_ % FLUSH_EVERY == 0) Check(uc_ctl_flush_tlb(uc_), "flush");
    const State& s = p.start;
    // In the order the stub pops it: its own SS first, then DS, ES, FS and GS, then EIP, CS,
    // EFLAGS, ESP and SS for IRETD, which takes the last two because it returns to an outer
    // privilege level.
    uint32_t frame[10] = {KERNEL_STACK, s.sel[cpu::DS], s.sel[cpu::ES], s.sel[cpu::FS], s.sel[cpu::GS],
                          s.eip,        s.sel[cpu::CS], s.eflags,      s.reg[cpu::ESP], s.sel[cpu::SS]};
    Check(uc_mem_write(uc_, FRAME, frame, sizeof frame), "frame");
    for (int r = 0; r < 8; r++) {
        // ESP must point at the frame for the stub; the program's own ESP arrives through IRETD.
        // The other registers are not touched by the stub and can be set directly.
        uint32_t v = r == cpu::ESP ? FRAME : s.reg[r];
        Check(uc_reg_write(uc_, UC_STATE_REGS[r], &v), "register");
    }
    // The stub's six instructions, then no more of the program's than ours
    // runs: one past them could write what ours never does.
    uc_err err = uc_emu_start(uc_, STUB, 0xFFFFFFF0u, 0, MAX_STEPS + 6);
    // The way out for a difference. It restores the data pages as a whole, since after a mismatch
    // the two memories cannot be assumed equal. Code page and local table are rewritten by the
    // next run.
    auto fail = [&](const std::string& what) {
        tally.differing++;
        if (why) *why = what;
        // Leave both with the data every program starts from.
        std::memcpy(&mem_[DATA_LOW], &pristine_[DATA_LOW], CODE - DATA_LOW);
        Check(uc_mem_write(uc_, DATA_LOW, &pristine_[DATA_LOW], CODE - DATA_LOW), "restore data");
        return false;
    };
    if (err != UC_ERR_OK) {
        std::string at;
        if (!snaps_.empty()) {
            const Snapshot& last = snaps_.back();
            at = " after " + Describe(last.state) + " " +
                 Hex(&mem_[last.linear], std::min<size_t>(16, USER_END - last.linear));
        }
        return fail(std::string("unicorn stopped: ") + uc_strerror(err) + at);
    }
    // Without a snapshot there is no entry state to compare, for instance when the stub itself
    // faulted.
    if (snaps_.empty()) return fail("unicorn never reached the program");

    // The interpreter, one instruction at a time against Unicorn's snapshots.
    auto ourState = [&]() {
        State o;
        for (int r = 0; r < 8; r++) o.reg[r] = ours_.reg[r];
        o.eflags = ours_.eflags;
        o.eip = ours_.eip;
        for (int k = 0; k < 6; k++) o.sel[k] = ours_.seg[k].selector;
        return o;
    };
    // All flag bits count here: nothing has executed yet, and entering through IRETD must give the
    // same state as Reset.
    std::string d = Diff(ourState(), snaps_[0].state, 0xFFFFFFFF);
    if (!d.empty()) return fail("at the start:" + d);
    // Index of the first snapshot not yet matched. While the interpreter is about to step,
    // snaps_[next - 1] is the state before the instruction and snaps_[next] the expected one after
    // it.
    size_t next = 1;
    for (int step = 0;; step++) {
        State before = ourState();
        // EIP may point outside the user pages. Then there are no bytes to decode, insn stays
        // null, and the step is still made so that the fault can be compared.
        uint32_t at = CODE + before.eip;
        size_t room = at < USER_END ? USER_END - at : 0;
        const uint8_t* insn = room ? &mem_[at] : nullptr;
        size_t n = room < 16 ? room : 16;
        // The size of the code segment sets the default address size, and must be read before the
        // step, which may load another CS.
        bool code32 = ours_.seg[cpu::CS].big;
        uint32_t undefined = insn ? UndefinedFlags(insn, n, code32, before) : 0;
        bool rep = insn && IsRepString(insn, n);
        auto show = [&]() { return std::string(" at ") + Describe(before) + " " + (insn ? Hex(insn, n) : "?"); };

        if (step >= MAX_STEPS) {
            if (ended_) return fail("unicorn ended, ours did not" + show());
            break;  // both at the step limit
        }
        if (trace) std::printf("%s\n", show().c_str());
        cpu::Stop stop = ours_.Run(1);
        // A budget of 1 may cover a single iteration of a repeated string instruction, leaving EIP
        // on it. Stepping goes on until EIP moves or something stops it; the cap keeps the loop
        // finite.
        for (int k = 0; rep && stop == cpu::Stop::Budget && ours_.eip == before.eip && k < 100000; k++)
            stop = ours_.Run(1);
        tally.instructions++;
        State after = ourState();
        // Unicorn may record the same address once per iteration, so the snapshots still at this
        // instruction are passed over. If it faults midway, snaps_[next - 1] is then the state at
        // the last iteration begun, which the fault comparison below needs.
        if (rep)
            while (next < snaps_.size() && snaps_[next].linear == at) next++;

        if (stop == cpu::Stop::Faulted) {
            const cpu::Fault& f = ours_.LastFault();
            d.clear();
            int vector = cpu::FaultVector(f.kind);
            // Snapshots left over mean that Unicorn executed something after the point where the
            // interpreter faulted.
            if (!ended_ || next < snaps_.size())
                return fail(std::string("ours faulted ") + cpu::FaultName(f.kind) + ", unicorn went on" + show());
            if (vector != theirs_.vector) {
                std::ostringstream o;
                o << "fault ours " << cpu::FaultName(f.kind) << " theirs vector " << theirs_.vector;
                return fail(o.str() + show());
            }
            // A trap's state is the one after its instruction. A fault's is
            // the one before (a 386 commits nothing of a faulting instruction):
            // Unicorn's snapshot of it, since Unicorn itself may leave some
            // of the instruction done (the flags of an RCL, ...).
            if (after.eip != theirs_.state.eip) {
                std::ostringstream o;
                o << std::hex << " fault eip ours " << after.eip << " theirs " << theirs_.state.eip;
                d += o.str();
            }
            // A trap follows a completed instruction, so its undefined flags are masked out. A
            // fault is compared in all bits, because flags left undefined earlier have already
            // been copied from Unicorn.
            if (cpu::IsTrap(f.kind)) d += Diff(after, theirs_.state, ~undefined);
            else d += Diff(after, snaps_[next - 1].state, 0xFFFFFFFF);
            if (f.kind == cpu::FaultKind::PF && f.address != theirs_.address) {
                std::ostringstream o;
                o << std::hex << " #PF address ours " << f.address << " theirs " << theirs_.address;
                d += o.str();
            }
            if (!d.empty()) return fail("at the fault:" + d + show());
            break;
        }
        if (next >= snaps_.size()) {
            // There is no snapshot for the last instruction in this case, so its registers go
            // unchecked, but its memory writes are still compared below.
            if (!ended_) break;  // Unicorn's step limit
            // Unicorn faulted fetching the next instruction (its code hook
            // never ran): ours must, at the same place.
            d = Diff(after, theirs_.state, ~undefined);
            // One more step makes the interpreter attempt the fetch that failed in Unicorn. In the
            // condition below the fault record is read just after the test that this step faulted;
            // otherwise it could describe something older.
            cpu::Stop fetch = ours_.Run(1);
            const cpu::Fault& f = ours_.LastFault();
            if (!d.empty() || fetch != cpu::Stop::Faulted || cpu::FaultVector(f.kind) != theirs_.vector ||
                f.eip != theirs_.state.eip || (f.kind == cpu::FaultKind::PF && f.address != theirs_.address)) {
                std::ostringstream o;
                o << "unicorn faulted fetching (vector " << theirs_.vector << "), ours "
                  << (fetch == cpu::Stop::Faulted ? cpu::FaultName(f.kind) : "went on") << d;
                return fail(o.str() + show());
            }
            break;
        }
        const State& t = snaps_[next++].state;
        d = Diff(after, t, ~undefined);
        if (!d.empty()) return fail("after:" + d + show());
        // Undefined flags follow Unicorn's, so the next instruction starts alike.
        ours_.eflags = (ours_.eflags & ~undefined) | (t.eflags & undefined);
    }

    // Memory and the local table.
    Check(uc_mem_read(uc_, DATA_LOW, &seen_[DATA_LOW], CODE - DATA_LOW), "read data");
    // seen_ now holds Unicorn's data pages. The comparison stops at the first differing byte and
    // names its linear address.
    for (uint32_t k = DATA_LOW; k < CODE; k++) {
        if (k >= HOLE && k < HOLE + PAGE) continue;
        if (seen_[k] != mem_[k]) {
            std::ostringstream o;
            o << std::hex << "memory at " << k << " ours " << int(mem_[k]) << " theirs " << int(seen_[k]);
            return fail(o.str());
        }
    }
    // The local table can change without any store by the program, through accessed bits set by
    // segment loads, so it is compared separately from the data.
    uint8_t theirLdt[sizeof ldt_];
    Check(uc_mem_read(uc_, LDT_AT, theirLdt, sizeof theirLdt), "read ldt");
    for (int k = 0; k < SLOTS; k++) {
        if (std::memcmp(theirLdt + 8 * k, ldt_[k].bytes, 8) != 0) {
            std::ostringstream o;
            o << "local table entry " << k << " ours " << Hex(ldt_[k].bytes, 8) << " theirs " << Hex(theirLdt + 8 * k, 8);
            return fail(o.str());
        }
    }
    // Back to the data every program starts from, page by page as written.
    for (uint32_t page = DATA_LOW; page < CODE; page += PAGE) {
        // Looking at mem_ is enough to decide for both engines: the loops above have just shown
        // that Unicorn's data is the same. Skipping unchanged pages saves a write into Unicorn for
        // most of them when a program stores little.
        if (std::memcmp(&mem_[page], &pristine_[page], PAGE) != 0) {
            std::memcpy(&mem_[page], &pristine_[page], PAGE);
            Check(uc_mem_write(uc_, page, &pristine_[page], PAGE), "restore page");
        }
    }
    return true;
}

}  // namespace difftest
