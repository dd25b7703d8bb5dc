// The sweep's programs.
#include "tests/cpu/opcode_sweep.h"

#include "cpu/exec.h"

namespace difftest {

namespace {

struct Rng {
    uint64_t s;
    uint32_t Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 32);
    }
    uint32_t R(uint32_t n) { return Next() % n; }
};

// Where the memory operand and the string instructions point, and the stack.
const uint32_t TARGET = 0x3000;
const uint32_t SOURCE = 0x4000, DESTINATION = 0x5000;
const uint32_t STACK = 0xE000;

// The length our decoder gives the instruction at bytes (0 when it cannot
// decode it): the sweep places its HLT there, so a length Unicorn sees
// otherwise shows as a different EIP.
size_t Length(const std::vector<uint8_t>& bytes, bool code32) {
    static cpu::Descriptor ldt[SLOTS];
    std::memcpy(ldt, LocalTable(), sizeof ldt);
    std::vector<uint8_t> page(PAGE, 0xF4);
    std::memcpy(page.data(), bytes.data(), bytes.size());
    cpu::Cpu c;
    c.SetLdt(ldt, SLOTS);
    c.Map(CODE, PAGE, page.data(), cpu::MAP_READ);
    c.eip = 0;
    if (!c.LoadSegment(cpu::CS, Selector(code32 ? CODE32 : CODE16))) return 0;
    cpu::Insn i;
    return cpu::Decode(c, i) ? i.next - i.start : 0;
}

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v, int width) {
    for (int k = 0; k < width; k++) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

}  // namespace

bool IsPrefixOpcode(uint16_t op) {
    switch (op) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3: return true;
    default: return false;
    }
}

Form SweepForm(int index) {
    Form f;
    f.mem = index & 1;
    index >>= 1;
    f.reg = uint8_t(index & 7);
    index >>= 3;
    f.op = uint16_t(index & 0x1FF);
    index >>= 9;
    f.prefix = SWEEP_PREFIXES[index % 5];
    f.code32 = index / 5 == 0;
    return f;
}

Program SweepProgram(const Form& f, uint64_t seed) {
    Rng r{seed * 0x9E3779B97F4A7C15ull + 7};
    Program p;
    bool c32 = f.code32;
    State& s = p.start;
    s.sel[cpu::CS] = Selector(c32 ? CODE32 : CODE16);
    s.sel[cpu::SS] = Selector(c32 ? FLAT : DATA16);
    s.sel[cpu::DS] = s.sel[cpu::ES] = Selector(FLAT);
    s.sel[cpu::FS] = Selector(DATA16);
    s.sel[cpu::GS] = Selector(OFFSET_DATA);
    for (uint32_t& v : s.reg) v = r.Next();
    bool a32 = c32 != (f.prefix == 0x67 || f.op == 0x67);
    uint32_t upper = a32 ? 0 : (r.Next() & 0xFFFF0000u);  // 16-bit addresses ignore it
    s.reg[cpu::EBX] = upper | TARGET;
    s.reg[cpu::ESI] = upper | SOURCE;
    s.reg[cpu::EDI] = upper | DESTINATION;
    s.reg[cpu::EBP] = STACK - 0x100;
    s.reg[cpu::ECX] = upper | r.R(4);
    s.reg[cpu::ESP] = STACK;
    // A bit offset that stays near the operand.
    if (f.mem && (f.op == 0x1A3 || f.op == 0x1AB || f.op == 0x1B3 || f.op == 0x1BB) && f.reg < cpu::EBX)
        s.reg[f.reg] = r.R(0x400) - 0x200;
    s.eflags = 0x202 | (r.Next() & (cpu::CF | cpu::PF | cpu::AF | cpu::ZF | cpu::SF | cpu::DF | cpu::OF));
    if (f.op == 0xCE) s.eflags |= cpu::OF;  // INTO: the interrupt (a gap), not the nothing of OF clear

    // Set-up: a return frame on the stack (flags, a code selector, an
    // offset in the code page, as RET, RETF and IRET take them), and a far
    // pointer at the memory operand.
    static const int selectors[] = {CODE32, CODE16, CONFORMING, EXECUTE_ONLY, FLAT, DATA16, KERNEL_DATA, 0};
    uint16_t selector = Selector(selectors[r.R(8)]);
    if ((selector >> 3) == 0) selector = uint16_t(r.Next());
    if ((selector & 4) && (selector >> 3) == FRESH_CODE16) selector = Selector(CODE16);  // see the gaps: accessed bit
    std::vector<uint8_t>& c = p.code;
    auto push = [&](uint32_t v) {  // a dword in either code size
        if (!c32) c.push_back(0x66);
        c.push_back(0x68);
        for (int k = 0; k < 4; k++) c.push_back(uint8_t(v >> (8 * k)));
    };
    push(0x202 | (r.Next() & 0x4CD5));
    push(selector);
    push(0x200 + r.R(0x200));
    // MOV [TARGET], offset (a dword); MOV [TARGET+4], selector (a word).
    auto store = [&](uint32_t at, uint32_t v, int width) {
        if (!c32) c.push_back(0x67);
        if ((width == 4) != c32) c.push_back(0x66);
        c.push_back(0xC7);
        c.push_back(0x05);
        for (int k = 0; k < 4; k++) c.push_back(uint8_t(at >> (8 * k)));
        for (int k = 0; k < width; k++) c.push_back(uint8_t(v >> (8 * k)));
    };
    store(TARGET, 0x200 + r.R(0x200), 4);
    store(TARGET + 4, selector, 2);

    // The instruction: prefix, opcode, ModRM, then bytes for whatever follows.
    // A prefix in the opcode's place prefixes ADD r/m32, r32.
    std::vector<uint8_t> insn;
    if (f.prefix) insn.push_back(f.prefix);
    if (f.op >= 0x100) insn.push_back(0x0F);
    insn.push_back(uint8_t(f.op));
    if (IsPrefixOpcode(f.op)) insn.push_back(0x01);
    size_t modrmAt = insn.size();
    uint8_t rm = f.mem ? (a32 ? 3 : 7) : uint8_t(r.R(8));  // [EBX] or [BX]
    // CALL and JMP through a register: to the code page.
    if (!f.mem && f.op == 0xFF && (f.reg == 2 || f.reg == 4)) s.reg[rm] = (s.reg[rm] & 0xFFFF0000u) | (0x200 + r.R(0x400));
    if (!f.mem && f.op == 0xFF && (f.reg == 2 || f.reg == 4) && c32 == (f.prefix != 0x66)) s.reg[rm] &= 0xFFFF;
    insn.push_back(uint8_t((f.mem ? 0x00 : 0xC0) | f.reg << 3 | rm));
    for (int k = 0; k < 8; k++) insn.push_back(uint8_t(r.Next()));
    size_t n = Length(insn, c32);
    if (n == 0 || n > insn.size()) n = insn.size();
    insn.resize(n);

    // Immediates that are places: targets in the code page (its HLTs), a
    // memory offset at the target, small counts and sizes.
    bool o32 = c32 != (f.prefix == 0x66);
    int iw = o32 ? 4 : 2;
    size_t end = insn.size();
    switch (f.op) {
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
    case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xEB:
        insn[end - 1] = uint8_t(r.R(0x60));
        break;
    case 0xE8: case 0xE9:
    case 0x180: case 0x181: case 0x182: case 0x183: case 0x184: case 0x185: case 0x186: case 0x187:
    case 0x188: case 0x189: case 0x18A: case 0x18B: case 0x18C: case 0x18D: case 0x18E: case 0x18F:
        Put(insn, end - size_t(iw), r.R(0x600), iw);
        break;
    case 0xC2: case 0xCA: Put(insn, end - 2, r.R(0x20), 2); break;
    case 0xC8: Put(insn, end - 3, r.R(0x100), 2); break;
    case 0x9A: case 0xEA:
        Put(insn, end - size_t(iw) - 2, 0x200 + r.R(0x400), iw);
        Put(insn, end - 2, selector, 2);
        break;
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: Put(insn, modrmAt, TARGET, a32 ? 4 : 2); break;
    case 0x1A4: case 0x1AC: insn[end - 1] = uint8_t(r.R(17)); break;
    default: break;
    }
    p.mark = uint32_t(c.size());
    c.insert(c.end(), insn.begin(), insn.end());
    return p;
}

}  // namespace difftest
