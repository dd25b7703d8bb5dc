// Generated instruction sequences run on the interpreter and on Unicorn,
// compared register by register after every instruction (each instruction's
// undefined flags masked) and in memory at the end of each sequence.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "tests/cpu/flat.h"

namespace {

using namespace cputest;

const uint32_t ALL = cpu::CF | cpu::PF | cpu::AF | cpu::ZF | cpu::SF | cpu::OF;
const uint32_t CODE_AT = 0x8000;
const uint32_t STACK_TOP = 0xE000;
const int PINNED[] = {cpu::EBX, cpu::EBP, cpu::ESI, cpu::EDI};

struct Item {
    uint32_t offset;
    uint32_t length;
    uint32_t undefinedFlags;
    bool rep;
};

// Emits random instructions that keep EBX, EBP, ESI, EDI and ESP within the
// data and stack areas, so that every address formed is mapped in both.
class Generator {
public:
    Generator(uint32_t seed, bool code32) : rng_(seed), code32_(code32) {}

    std::vector<uint8_t> code;
    std::vector<Item> items;

    void Sequence(int count) {
        for (int k = 0; k < count; k++) One();
    }

private:
    std::mt19937 rng_;
    bool code32_;
    bool o32_ = false, a32_ = false;
    uint32_t start_ = 0;

    uint32_t R(uint32_t n) { return rng_() % n; }
    bool Coin() { return rng_() & 1; }
    void B(uint32_t v) { code.push_back(uint8_t(v)); }
    void W(uint32_t v) {
        B(v);
        B(v >> 8);
    }
    void D(uint32_t v) {
        W(v);
        W(v >> 16);
    }
    void Z(uint32_t v) { o32_ ? D(v) : W(v); }

    void Begin(bool opsize = true, bool prefixes = true) {
        start_ = uint32_t(code.size());
        o32_ = code32_;
        a32_ = code32_;
        if (prefixes) AddressPrefix();
        if (opsize && Coin()) {
            B(0x66);
            o32_ = !code32_;
        }
    }
    void End(uint32_t undefinedFlags, bool rep = false) {
        uint32_t len = uint32_t(code.size()) - start_;
        items.push_back({CODE_AT + start_, len, undefinedFlags, rep});
    }
    void AddressPrefix() {
        if (R(3) == 0) {
            B(0x67);
            a32_ = !code32_;
        }
        if (R(4) == 0) B(std::vector<uint8_t>{0x26, 0x36, 0x3E, 0x64, 0x65}[R(5)]);
    }

    int DestReg(bool byte) {
        static const int v[] = {0, 1, 2}, b[] = {0, 1, 2, 4, 5, 6};
        return byte ? b[R(6)] : v[R(3)];
    }
    int AnyReg() { return int(R(8)); }

    // A ModRM (and SIB, displacement) with reg, whose r/m is a register from
    // the allowed set or a memory operand over the pinned registers.
    void ModRM(int reg, bool rmDest, bool byte, bool allowReg = true, bool allowMem = true) {
        if (allowReg && (!allowMem || R(3) == 0)) {
            int rm = rmDest ? DestReg(byte) : AnyReg();
            B(0xC0 | reg << 3 | rm);
            return;
        }
        if (!a32_) {
            int mod = int(R(3));
            int rm = int(R(8));
            if (mod == 0 && rm == 6) {
                B(rm | reg << 3);
                W(0x100 + R(0x700));
                return;
            }
            B(mod << 6 | reg << 3 | rm);
            if (mod == 1) B(R(256));
            if (mod == 2) W(R(0x800));
            return;
        }
        int mod = int(R(3));
        if (R(3) == 0) {  // SIB
            int base = int(R(5));
            static const int bases[] = {cpu::EBX, cpu::EBP, cpu::ESI, cpu::EDI, cpu::ESP};
            base = bases[base];
            int index = base == cpu::ESP ? 4 : (R(5) == 0 ? 4 : PINNED[R(4)]);
            if (mod == 0 && base == cpu::EBP) mod = 1;
            B(mod << 6 | reg << 3 | 4);
            B(R(4) << 6 | index << 3 | base);
        } else if (mod == 0 && R(4) == 0) {
            B(reg << 3 | 5);
            D(0x100 + R(0x700));
            return;
        } else {
            int base = PINNED[R(4)];
            if (mod == 0 && base == cpu::EBP) mod = 1;
            B(mod << 6 | reg << 3 | base);
        }
        if (mod == 1) B(R(256));
        if (mod == 2) D(R(0x800));
    }
    void MemOnly(int reg) { ModRM(reg, false, false, false, true); }
    void E(int reg, bool rmDest, bool byte) { ModRM(reg, rmDest, byte); }

    uint32_t Imm() {
        switch (R(4)) {
        case 0: return R(3);
        case 1: return 0xFFFFFFFFu - R(3);
        case 2: return 0x80000000u + R(3) - 1;
        default: return rng_();
        }
    }

    void MovCl(uint32_t v) {  // MOV CL, v as an instruction of its own
        Begin(false);
        B(0xB1);
        B(v);
        End(0);
    }
    void MovReg32(int r, uint32_t v) {
        Begin(false, false);
        if (!code32_) B(0x66);
        B(0xB8 + r);
        D(v);
        End(0);
    }

    void One() {
        switch (R(32)) {
        case 0:
        case 1:
        case 2: {  // ALU, register/memory forms
            int op = int(R(8)), form = int(R(4));
            bool byte = !(form & 1);
            Begin(!byte || Coin());
            B(op << 3 | form);
            bool rmDest = form < 2 && op != 7;
            int reg = form >= 2 && op != 7 ? DestReg(byte) : AnyReg();
            E(reg, rmDest, byte);
            End(op == 1 || op == 4 || op == 6 ? cpu::AF : 0);
            return;
        }
        case 3: {  // ALU, immediate forms
            int op = int(R(8));
            uint32_t logic = op == 1 || op == 4 || op == 6 ? cpu::AF : 0;
            switch (R(4)) {
            case 0: Begin(false); B(op << 3 | 4); B(Imm()); break;
            case 1: Begin(); B(op << 3 | 5); Z(Imm()); break;
            case 2: Begin(false); B(0x80); E(op, true, true); B(Imm()); break;
            default: {
                Begin();
                bool ib = Coin();
                B(ib ? 0x83 : 0x81);
                E(op, true, false);
                if (ib) B(Imm());
                else Z(Imm());
            }
            }
            End(logic);
            return;
        }
        case 4: {  // INC, DEC, NEG, NOT, TEST
            switch (R(5)) {
            case 0: Begin(); B(0x40 + 8 * R(2) + DestReg(false)); break;
            case 1: { bool byte = Coin(); Begin(); B(byte ? 0xFE : 0xFF); E(int(R(2)), true, byte); break; }
            case 2: { bool byte = Coin(); Begin(); B(byte ? 0xF6 : 0xF7); E(2 + int(R(2)), true, byte); break; }
            case 3: {
                bool byte = Coin();
                Begin();
                B(byte ? 0xF6 : 0xF7);
                E(0, false, byte);
                if (byte) B(Imm());
                else Z(Imm());
                End(cpu::AF);
                return;
            }
            default: { bool byte = Coin(); Begin(); B(byte ? 0x84 : 0x85); E(AnyReg(), false, byte); End(cpu::AF); return; }
            }
            End(0);
            return;
        }
        case 5: {  // MUL, IMUL
            const uint32_t undef = cpu::SF | cpu::ZF | cpu::AF | cpu::PF;
            switch (R(4)) {
            case 0: { bool byte = Coin(); Begin(); B(byte ? 0xF6 : 0xF7); E(4 + int(R(2)), false, byte); break; }
            case 1: Begin(); B(0x0F); B(0xAF); E(DestReg(false), false, false); break;
            case 2: Begin(); B(0x6B); E(DestReg(false), false, false); B(Imm()); break;
            default: Begin(); B(0x69); E(DestReg(false), false, false); Z(Imm()); break;
            }
            End(undef);
            return;
        }
        case 6: {  // DIV, IDIV with a divisor that cannot fault
            bool sign = Coin();
            int width = int(R(3));  // 8, 16, 32
            uint32_t d = 1 + R(sign ? 100 : 0xFFFF);
            if (width == 0 && !sign) d = (d & ~0xFFu) | (1 + R(255));
            MovReg32(cpu::ECX, d);
            if (width == 0) {
                Begin(false);
                if (sign) B(0x98);  // CBW (16-bit in 16-bit code, CWDE in 32)
                else { B(0xB4); B(0); }  // MOV AH, 0
                if (sign && code32_) { code.pop_back(); B(0x66); B(0x98); }
                End(0);
                Begin(false);
                B(0xF6);
                B(0xC0 | (sign ? 7 : 6) << 3 | cpu::ECX);
                End(ALL);
            } else {
                Begin(false);
                bool o32 = width == 2;
                if (o32 != code32_) B(0x66);
                if (sign) B(0x99);
                else { B(0x31); B(0xD2); }  // XOR (E)DX, (E)DX
                End(sign ? 0 : cpu::AF);
                Begin(false);
                if (o32 != code32_) B(0x66);
                B(0xF7);
                B(0xC0 | (sign ? 7 : 6) << 3 | cpu::ECX);
                End(ALL);
            }
            return;
        }
        case 7:
        case 8: {  // shifts and rotates
            bool byte = Coin();
            int op = int(R(8));
            int kind = int(R(3));
            if (kind == 2) MovCl(R(40));
            Begin();
            uint32_t count = 1;
            if (kind == 0) {
                B(byte ? 0xC0 : 0xC1);
                E(op, true, byte);
                count = R(3) == 0 ? 1 : R(40);
                B(count);
            } else if (kind == 1) {
                B(byte ? 0xD0 : 0xD1);
                E(op, true, byte);
            } else {
                B(byte ? 0xD2 : 0xD3);
                E(op, true, byte);
                count = 2;  // unknown here: treat OF as undefined
            }
            End(cpu::AF | (count == 1 ? 0 : cpu::OF));
            return;
        }
        case 9: {  // SHLD, SHRD
            bool cl = Coin();
            bool o66 = Coin();
            uint32_t count = R(code32_ != o66 ? 32 : 16);
            if (cl) MovCl(count);
            Begin(false);
            if (o66) {
                B(0x66);
                o32_ = !code32_;
            }
            bool left = Coin();
            B(0x0F);
            B(left ? (cl ? 0xA5 : 0xA4) : (cl ? 0xAD : 0xAC));
            E(AnyReg(), true, false);
            if (!cl) B(count);
            End(cpu::AF | (count == 1 ? 0 : cpu::OF));
            return;
        }
        case 10: {  // BT, BTS, BTR, BTC
            const uint32_t undef = cpu::OF | cpu::SF | cpu::AF | cpu::PF | cpu::ZF;
            if (Coin()) {
                Begin();
                B(0x0F);
                B(0xBA);
                int op = 4 + int(R(4));
                E(op, true, false);
                B(R(256));
            } else {
                MovReg32(cpu::ECX, uint32_t(int32_t(R(129)) - 64));
                Begin();
                B(0x0F);
                B(0xA3 + 8 * R(4));
                E(cpu::ECX, true, false);
            }
            End(undef);
            return;
        }
        case 11: {  // BSF, BSR
            Begin();
            B(0x0F);
            B(0xBC + R(2));
            E(DestReg(false), false, false);
            End(ALL & ~cpu::ZF);
            return;
        }
        case 12: {  // SETcc, Jcc over one byte
            if (Coin()) {
                Begin(false, false);
                B(0x0F);
                B(0x90 + R(16));
                E(0, true, true);
                End(0);
            } else {
                Begin(false, false);
                if (Coin()) {
                    B(0x70 + R(16));
                    B(1);
                } else {
                    B(0x0F);
                    B(0x80 + R(16));
                    if (code32_) D(1);
                    else W(1);
                }
                End(0);
                Begin(false, false);
                B(0x40);  // INC (E)AX, maybe skipped
                End(0);
            }
            return;
        }
        case 13:
        case 14: {  // MOV forms
            switch (R(7)) {
            case 0: { bool byte = Coin(); Begin(); B(byte ? 0x88 : 0x89); E(AnyReg(), true, byte); break; }
            case 1: { bool byte = Coin(); Begin(); B(byte ? 0x8A : 0x8B); E(DestReg(byte), false, byte); break; }
            case 2: {
                bool byte = Coin();
                Begin();
                B(byte ? 0xC6 : 0xC7);
                E(0, true, byte);
                if (byte) B(Imm());
                else Z(Imm());
                break;
            }
            case 3: {
                bool byte = Coin();
                Begin();
                int r = DestReg(byte);
                B(byte ? 0xB0 + r : 0xB8 + r);
                if (byte) B(Imm());
                else Z(Imm());
                break;
            }
            case 4: {
                Begin();
                if (R(3) == 0) B(0x67), a32_ = !code32_;
                B(0xA0 + R(4));
                if (a32_) D(R(0x4000));
                else W(R(0x4000));
                break;
            }
            case 5: Begin(); B(0x0F); B(0xB6 + R(2) + 8 * R(2)); E(DestReg(false), false, Coin()); break;
            default: Begin(); B(0x8D); MemOnly(DestReg(false)); break;
            }
            End(0);
            return;
        }
        case 15: {  // XCHG, XADD, CMPXCHG, BSWAP
            switch (R(4)) {
            case 0: {
                bool byte = Coin();
                Begin();
                B(byte ? 0x86 : 0x87);
                E(DestReg(byte), true, byte);
                End(0);
                return;
            }
            case 1: Begin(); B(0x90 + DestReg(false)); End(0); return;
            case 2: {
                bool byte = Coin();
                Begin();
                B(0x0F);
                B(byte ? 0xC0 : 0xC1);
                E(DestReg(byte), true, byte);
                End(0);
                return;
            }
            default: {
                bool byte = Coin();
                Begin();
                B(0x0F);
                B(byte ? 0xB0 : 0xB1);
                E(DestReg(byte), true, byte);
                End(0);
                return;
            }
            }
        }
        case 16: {  // one-byte register and flag instructions
            static const uint8_t ops[] = {0x98, 0x99, 0x9E, 0x9F, 0xF5, 0xF8, 0xF9, 0xD7, 0x90};
            uint8_t op = ops[R(9)];
            Begin(op == 0x98 || op == 0x99);
            if (op == 0xD7) {
                if (Coin()) B(0x67), a32_ = !code32_;
                if (!a32_) {  // XLAT with 16-bit addresses: keep (E)BX inside
                }
            }
            B(op);
            End(0);
            if (R(4) == 0) {
                Begin(false);
                if (!code32_) B(0x66);
                B(0x0F);
                B(0xC8 + DestReg(false));
                End(0);
            }
            return;
        }
        case 17:
        case 18: {  // stack
            switch (R(8)) {
            case 0: Begin(); B(0x50 + AnyReg()); End(0); return;
            case 1: Begin(); B(0x50 + AnyReg()); End(0); Begin(); B(0x58 + DestReg(false)); End(0); return;
            case 2: Begin(); B(Coin() ? 0x68 : 0x6A); if (code[code.size() - 1] == 0x68) Z(Imm()); else B(Imm()); End(0); return;
            case 3: Begin(); B(0xFF); MemOnly(6); End(0); return;
            case 4: {
                Begin();
                B(0x50 + AnyReg());
                End(0);
                Begin();
                B(0x8F);
                MemOnly(0);
                End(0);
                return;
            }
            case 5: {
                Begin();
                bool o = o32_;
                B(0x60);
                End(0);
                Begin(false);
                if (o != code32_) B(0x66);
                B(0x61);
                End(0);
                return;
            }
            case 6: {
                Begin();
                bool o = o32_;
                B(0xC8);
                W(R(64));
                B(R(4));
                End(0);
                Begin(false);
                if (o != code32_) B(0x66);
                B(0xC9);
                End(0);
                return;
            }
            default: Begin(); B(0x9C); End(0); Begin(); B(0x58 + DestReg(false)); End(0); return;
            }
        }
        case 19:
        case 20: {  // strings
            Begin(false);
            B(Coin() ? 0xFC : 0xFD);
            End(0);
            bool rep = R(3) != 0;
            if (rep) MovReg32(cpu::ECX, R(12));
            static const uint8_t ops[] = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
            uint8_t op = ops[R(10)];
            Begin();
            if (Coin()) B(0x67), a32_ = !code32_;
            if (rep) B(Coin() ? 0xF3 : 0xF2);
            if (R(4) == 0 && op != 0xAA && op != 0xAB && op != 0xAE && op != 0xAF) B(0x26);
            B(op);
            End(0, rep);
            MovReg32(cpu::ESI, 0x100 + R(0x600));
            MovReg32(cpu::EDI, 0x100 + R(0x600));
            return;
        }
        case 21: {  // LOOP, LOOPE, LOOPNE, JCXZ
            uint8_t op = uint8_t(0xE0 + R(4));
            MovReg32(cpu::ECX, op == 0xE3 ? R(3) : 1 + R(4));
            Begin(false, false);
            B(0x40);  // INC (E)AX
            End(0);
            Begin(false, false);
            bool a67 = Coin();
            if (a67) B(0x67);
            B(op);
            B(op == 0xE3 ? 1 : uint8_t(-3 - (a67 ? 1 : 0)));
            End(0);
            if (op == 0xE3) {
                Begin(false, false);
                B(0x41);
                End(0);
            }
            return;
        }
        case 22: {  // CALL, RET
            Begin(false, false);
            B(0xE8);
            if (code32_) D(2);
            else W(2);
            End(0);
            Begin(false, false);
            B(0xEB);
            B(Coin() ? 1 : 3);
            bool imm = code[code.size() - 1] == 3;
            End(0);
            Begin(false, false);
            if (imm) {
                B(0xC2);
                W(0);
            } else {
                B(0xC3);
            }
            End(0);
            return;
        }
        case 24: {  // JMP near, both operand sizes, over one byte
            Begin(false, false);
            bool o66 = Coin();
            if (o66) B(0x66);
            B(0xE9);
            if (code32_ != o66) D(1);
            else W(1);
            End(0);
            Begin(false, false);
            B(0x40);  // skipped
            End(0);
            return;
        }
        case 25: {  // CALL and JMP through a register
            bool call = Coin();
            uint32_t at = CODE_AT + uint32_t(code.size()) + (code32_ ? 5 : 6);  // after the MOV
            MovReg32(cpu::EDX, at + 2 + (call ? 0 : 1));
            Begin(false, false);
            B(0xFF);
            B(call ? 0xD2 : 0xE2);  // CALL EDX / JMP EDX
            End(0);
            if (call) {
                Begin(false, false);
                B(0x58 + DestReg(false));  // POP the return address
                End(0);
            } else {
                Begin(false, false);
                B(0x40);  // skipped
                End(0);
            }
            return;
        }
        case 23: {  // AAA, AAS, AAM, AAD, DAA, DAS
            static const uint8_t ops[] = {0x37, 0x3F, 0xD4, 0xD5, 0x27, 0x2F};
            uint8_t op = ops[R(6)];
            Begin(false);
            B(op);
            if (op == 0xD4 || op == 0xD5) B(1 + R(255));
            uint32_t undef = op == 0x37 || op == 0x3F ? (cpu::OF | cpu::SF | cpu::ZF | cpu::PF)
                           : op == 0xD4 || op == 0xD5 ? (cpu::OF | cpu::AF | cpu::CF)
                           : cpu::OF;
            End(undef);
            return;
        }
        default: {  // more ALU with memory, the common case
            int op = int(R(8));
            bool byte = Coin();
            Begin(!byte);
            B(op << 3 | (byte ? 0 : 1));
            ModRM(AnyReg(), true, byte, false, true);
            End(op == 1 || op == 4 || op == 6 ? cpu::AF : 0);
            return;
        }
        }
    }
};

const int UC_REGS[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                        UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};

// Unicorn's state at an instruction boundary.
struct Snapshot {
    uint32_t eip;
    uint32_t reg[8];
    uint32_t eflags;
};

struct Engines {
    bool code32;
    Flat ours;
    uc_engine* uc = nullptr;
    uc_hook hook;
    std::vector<Snapshot> snaps;

    explicit Engines(bool big) : code32(big), ours(big) {
        EXPECT_EQ(uc_open(UC_ARCH_X86, big ? UC_MODE_32 : UC_MODE_16, &uc), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc, 0, MEM_SIZE, UC_PROT_ALL), UC_ERR_OK);
        EXPECT_EQ(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(OnCode), this, 1, 0), UC_ERR_OK);
    }
    static void OnCode(uc_engine*, uint64_t address, uint32_t, void* self) {
        static_cast<Engines*>(self)->Record(uint32_t(address));
    }
    void Record(uint32_t eip) {
        Snapshot s;
        s.eip = eip;
        for (int r = 0; r < 8; r++) s.reg[r] = UcReg(UC_REGS[r]);
        s.eflags = UcReg(UC_X86_REG_EFLAGS);
        // A REP instruction comes back to itself once per iteration: the
        // state before its first iteration is the one to compare.
        if (snaps.empty() || snaps.back().eip != eip) snaps.push_back(s);
    }
    ~Engines() { uc_close(uc); }

    uint32_t UcReg(int id) {
        uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void UcSet(int id, uint32_t v) { uc_reg_write(uc, id, &v); }
};

std::string Hex(const std::vector<uint8_t>& bytes, uint32_t from, uint32_t length) {
    std::ostringstream s;
    char b[4];
    for (uint32_t k = 0; k < length; k++) {
        std::snprintf(b, sizeof b, "%02X ", bytes[from + k]);
        s << b;
    }
    return s.str();
}

struct Tally {
    int sequences = 0;
    int instructions = 0;
    int differing = 0;
};

// Runs one sequence on both; false (with a failure recorded) when they differ.
bool RunOne(Engines& e, uint32_t seed, Tally& tally) {
    Generator g(seed, e.code32);
    g.Sequence(24);
    std::mt19937 rng(seed ^ 0x9E3779B9u);

    Flat& f = e.ours;
    for (uint32_t k = 0; k < CODE_AT; k++) f.mem[k] = uint8_t(rng());
    std::fill(f.mem.begin() + CODE_AT, f.mem.end(), 0);
    std::memcpy(&f.mem[CODE_AT], g.code.data(), g.code.size());
    uint32_t end = CODE_AT + uint32_t(g.code.size());
    f.mem[end] = 0xF4;
    uc_mem_write(e.uc, 0, f.mem.data(), MEM_SIZE);
    uc_ctl_remove_cache(e.uc, CODE_AT, CODE_AT + 0x1000);
    //uc_ctl_flush_tlb(e.uc);

    for (int r = 0; r < 8; r++) f.c.reg[r] = rng();
    for (int r : PINNED) f.c.reg[r] = 0x100 + rng() % 0x600;
    f.c.reg[cpu::ESP] = STACK_TOP;
    f.c.eflags = 0x202 | (rng() & (ALL | cpu::DF));
    f.c.eip = CODE_AT;
    for (int r = 0; r < 8; r++) e.UcSet(UC_REGS[r], f.c.reg[r]);
    e.UcSet(UC_X86_REG_EFLAGS, f.c.eflags);

    e.snaps.clear();
    uc_err err = uc_emu_start(e.uc, CODE_AT, end, 0, 0);
    if (err != UC_ERR_OK) {
        tally.differing++;
        ADD_FAILURE() << "seed " << seed << ": unicorn stopped: " << uc_strerror(err);
        return false;
    }
    e.Record(end);
    size_t next = 1;

    std::map<uint32_t, const Item*> at;
    for (const Item& item : g.items) at[item.offset] = &item;

    int steps = 0;
    uint32_t previous = 0;
    while (f.c.eip != end && steps < 400) {
        auto it = at.find(f.c.eip);
        if (it == at.end()) {
            const Item& last = *at[previous];
            ADD_FAILURE() << "seed " << seed << ": left the generated code at " << std::hex << f.c.eip << " after "
                          << previous << ": " << Hex(f.mem, previous, last.length);
            return false;
        }
        const Item& item = *it->second;
        uint32_t start = f.c.eip;
        previous = start;
        cpu::Stop stop;
        do stop = f.c.Run(1);
        while (stop == cpu::Stop::Budget && f.c.eip == start && item.rep);
        steps++;
        tally.instructions++;
        std::ostringstream diff;
        if (stop == cpu::Stop::Faulted) diff << " ours faulted " << cpu::FaultName(f.c.LastFault().kind);
        if (next >= e.snaps.size()) {
            ADD_FAILURE() << "seed " << seed << ": unicorn ran fewer instructions";
            return false;
        }
        const Snapshot& t = e.snaps[next++];
        for (int r = 0; r < 8; r++) {
            if (t.reg[r] != f.c.reg[r]) diff << " r" << r << " ours " << std::hex << f.c.reg[r] << " theirs " << t.reg[r];
        }
        uint32_t theirEip = t.eip;
        if (theirEip != f.c.eip) diff << " eip ours " << std::hex << f.c.eip << " theirs " << theirEip;
        uint32_t mask = cpu::USER_FLAGS & ~item.undefinedFlags;
        uint32_t theirFlags = t.eflags;
        if ((theirFlags ^ f.c.eflags) & mask)
            diff << " flags ours " << std::hex << (f.c.eflags & mask) << " theirs " << (theirFlags & mask);
        if (!diff.str().empty()) {
            tally.differing++;
            ADD_FAILURE() << (e.code32 ? "32" : "16") << "-bit seed " << seed << " at " << std::hex << start << ": "
                          << Hex(f.mem, start, item.length) << "->" << diff.str();
            return false;
        }
        // Undefined flags follow Unicorn's, so later instructions start alike.
        f.c.eflags = (f.c.eflags & ~item.undefinedFlags) | (theirFlags & item.undefinedFlags);
    }
    std::vector<uint8_t> theirs(MEM_SIZE);
    uc_mem_read(e.uc, 0, theirs.data(), MEM_SIZE);
    for (uint32_t k = 0; k < MEM_SIZE; k++) {
        if (theirs[k] != f.mem[k]) {
            tally.differing++;
            ADD_FAILURE() << "seed " << seed << ": memory differs at " << std::hex << k;
            return false;
        }
    }
    return true;
}

TEST(Differential, GeneratedSequencesMatchUnicorn) {
    Tally tally;
    const int perMode = 3000;
    for (bool big : {true, false}) {
        Engines e(big);
        int failures = 0;
        for (int s = 0; s < perMode && failures < 5; s++) {
            tally.sequences++;
            if (!RunOne(e, uint32_t(s * 2 + (big ? 1 : 0)), tally)) failures++;
        }
    }
    std::printf("differential: %d sequences, %d instructions compared, %d differing\n", tally.sequences,
                tally.instructions, tally.differing);
    EXPECT_EQ(tally.differing, 0);
}

}  // namespace
