// The random program generator. It keeps a model of what it has set up (the
// code size, each segment register's descriptor) so that every memory
// operand it aims lies inside its segment's limit: Unicorn checks no limits,
// so those are left to the hand-written tables. Pages are another matter:
// some operands are aimed at read-only and missing pages on purpose.
#include "tests/cpu/program_generator.h"

#include <cstring>

namespace difftest {

namespace {

struct Rng {
    uint64_t s;
    uint64_t Next() {
        s += 0x9E3779B97F4A7C15ull;
        uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t R(uint32_t n) { return uint32_t((Next() >> 32) % n); }
    bool Coin() { return Next() & 1; }
    bool Chance(uint32_t percent) { return R(100) < percent; }
    uint32_t U32() { return uint32_t(Next()); }
};

enum { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI };
enum { ES, CS, SS, DS, FS, GS };
const uint8_t OVERRIDE[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};

// What the generator knows of a segment register: the offsets an access may
// use, and whether it may read or write through it.
struct Seg {
    uint16_t selector = 0;
    uint32_t base = 0, lo = 1, hi = 0;
    bool readable = false, writable = false, big = false;
};

Seg SegmentOf(uint16_t selector) {
    Seg s;
    s.selector = selector;
    int slot = selector >> 3;
    if (!(selector & 4) || slot == 0 || slot >= SLOTS) return s;
    const cpu::Descriptor& d = LocalTable()[slot];
    uint8_t a = d.Access();
    bool code = a & 0x08;
    s.base = d.Base();
    s.big = d.Big();
    s.lo = 0;
    s.hi = d.Limit();
    if (!code && (a & 0x04)) {  // expand-down
        s.lo = d.Limit() + 1;
        s.hi = s.big ? 0xFFFFFFFF : 0xFFFF;
    }
    s.readable = !code || (a & 0x02);
    s.writable = !code && (a & 0x02);
    return s;
}

// Whether a 386 at CPL 3 loads the selector into the segment register.
bool Loads(int reg, uint16_t selector) {
    int slot = selector >> 3, rpl = selector & 3;
    bool local = selector & 4;
    if ((selector & ~3) == 0) return reg != SS;
    if (!local || slot >= SLOTS || slot == 0) return false;
    uint8_t a = LocalTable()[slot].Access();
    bool system = !(a & 0x10), code = a & 0x08, present = a & 0x80;
    int dpl = (a >> 5) & 3;
    if (system) return false;
    if (reg == SS) return rpl == 3 && !code && (a & 0x02) && dpl == 3 && present;
    if (code && !(a & 0x02)) return false;
    bool conforming = code && (a & 0x04);
    if (!conforming && dpl < 3) return false;  // DPL below CPL (and RPL)
    return present;
}

// Whether a far JMP or CALL at CPL 3 reaches the selector's code.
bool Enters(uint16_t selector) {
    int slot = selector >> 3, rpl = selector & 3;
    if (!(selector & 4) || slot == 0 || slot >= SLOTS) return false;
    uint8_t a = LocalTable()[slot].Access();
    if (!(a & 0x10) || !(a & 0x08) || !(a & 0x80)) return false;
    int dpl = (a >> 5) & 3;
    return (a & 0x04) ? dpl <= 3 : (rpl <= 3 && dpl == 3);
}

// A memory operand, aimed: its ModRM bytes (reg field 0) and prefixes.
struct Mem {
    std::vector<uint8_t> modrm;
    bool a32 = true;
    int segment = DS;   // the segment used
    int override = -1;  // the prefix given, if any
    int dispAt = -1;    // where a 16- or 32-bit displacement starts in modrm
};

// A register or memory operand.
struct Operand {
    bool mem = false;
    int rm = 0;
    Mem m;
};

class Generator {
public:
    explicit Generator(uint64_t seed) { rng_.s = seed * 0xD1B54A32D192ED03ull + 1; }

    Program Make() {
        Program p;
        code32_ = rng_.Coin();
        State& s = p.start;
        s.sel[CS] = Selector(code32_ ? CODE32 : CODE16);
        static const int stacks[] = {FLAT, DATA16, FLAT, DATA16, OFFSET_DATA};
        s.sel[SS] = Selector(stacks[rng_.R(5)]);
        for (int k : {DS, ES, FS, GS}) s.sel[k] = StartSelector();
        for (int r = 0; r < 8; r++) s.reg[r] = Value();
        for (int k = 0; k < 6; k++) seg_[k] = SegmentOf(s.sel[k]);
        // The stub's IRET keeps its own upper half of ESP under a 16-bit
        // stack: a 16-bit stack's ESP is set by the program's first MOV.
        uint32_t esp = StackValue();
        s.reg[ESP] = Stack32() ? esp : esp & 0xFFFF;
        if (!Stack32()) MovReg(ESP, esp);
        s.eflags = 0x202 | (rng_.U32() & (cpu::CF | cpu::PF | cpu::AF | cpu::ZF | cpu::SF | cpu::DF | cpu::OF));
        if (rng_.Chance(10)) s.eflags |= cpu::NT;
        s.eip = 0;
        int items = 16 + int(rng_.R(24));
        for (int k = 0; k < items && c_.size() < 3000; k++) One();
        p.code = c_;
        return p;
    }

private:
    Rng rng_;
    std::vector<uint8_t> c_;
    bool code32_ = true;
    Seg seg_[6];
    bool neutral_ = false;  // generating a block that may be skipped: no model changes
    uint32_t exclude_ = 0;  // registers an aim must not use
    bool noFault_ = false;  // aim only where the access succeeds
    bool readsOnly_ = false;  // aim no write (a callee's, which could reach its return address)

    void B(uint32_t v) { c_.push_back(uint8_t(v)); }
    void W(uint32_t v) {
        B(v);
        B(v >> 8);
    }
    void D(uint32_t v) {
        W(v);
        W(v >> 16);
    }
    void Z(bool o32, uint32_t v) { o32 ? D(v) : W(v); }
    uint32_t Here() const { return uint32_t(c_.size()); }
    bool Stack32() const { return seg_[SS].big; }

    uint16_t StartSelector() {
        static const int data[] = {FLAT, DATA16, OFFSET_DATA, READ_ONLY_DATA, FRESH_FLAT, FRESH_DATA16,
                                   CONFORMING, CODE32, FLAT, FLAT};
        if (rng_.Chance(8)) return 0;  // null (with RPL 0: an IRET to CPL 3 clears others)
        return Selector(data[rng_.R(10)], int(rng_.R(4)));
    }

    // Register values across the whole range, the edges often.
    uint32_t Value() {
        switch (rng_.R(8)) {
        case 0: return rng_.R(4);
        case 1: return 0xFFFFFFFFu - rng_.R(3);
        case 2: return 0x80000000u + rng_.R(3) - 1;
        case 3: return rng_.R(0x100);
        case 4: return 0xFFFF0000u | rng_.R(0x10000);
        default: return rng_.U32();
        }
    }
    uint32_t Imm() { return Value(); }

    // A stack pointer inside the writable high pages; a 16-bit stack keeps
    // any upper half.
    uint32_t StackValue() {
        uint32_t sp = 0xC000 + rng_.R(0x3000);
        if (rng_.Chance(80)) sp &= ~3u;
        if (!Stack32()) sp |= rng_.U32() & 0xFFFF0000u;
        if (seg_[SS].base) sp -= seg_[SS].base;  // OFFSET_DATA: the same linear place
        return sp;
    }

    // ------------------------------------------------------------ prefixes

    bool OperandSize(int percent = 30) {
        pending66_ = rng_.Chance(percent);
        return code32_ != pending66_;
    }
    bool pending66_ = false;

    // Emits the prefixes of an instruction: segment, address size, operand
    // size, LOCK, in a random order.
    void Prefixes(const Operand* x, bool lock = false, int rep = 0) {
        uint8_t p[4];
        int n = 0;
        if (x && x->mem && x->m.override >= 0) p[n++] = OVERRIDE[x->m.override];
        if (x && x->mem && x->m.a32 != code32_) p[n++] = 0x67;
        if (pending66_) p[n++] = 0x66;
        if (lock) p[n++] = 0xF0;
        if (rep) p[n++] = uint8_t(rep);
        for (int k = n - 1; k > 0; k--) std::swap(p[k], p[rng_.R(uint32_t(k + 1))]);
        for (int k = 0; k < n; k++) B(p[k]);
        pending66_ = false;
    }

    void Modrm(const Operand& x, int reg) {
        if (!x.mem) {
            B(0xC0 | reg << 3 | x.rm);
            return;
        }
        B(x.m.modrm[0] | reg << 3);
        for (size_t k = 1; k < x.m.modrm.size(); k++) B(x.m.modrm[k]);
    }

    // MOV r32, v or MOV r16, v as an instruction of its own.
    void MovReg(int r, uint32_t v, bool wide = true) {
        if (wide != code32_) B(0x66);
        B(0xB8 + r);
        if (wide) D(v);
        else W(v);
    }

    // ------------------------------------------------------------ aiming

    // A linear address for an access of size bytes: mostly inside the user
    // pages it may use, sometimes where it must fault.
    uint32_t Linear(uint32_t size, bool write, bool mayFault = true) {
        if (mayFault && !noFault_ && rng_.Chance(4)) {
            static const uint32_t edges[] = {0x7FFF, 0x8FFF, 0x9FFF, 0x0FFF, 0xFFFF, 0x10FFF};
            switch (rng_.R(6)) {
            case 0: return READ_ONLY + rng_.R(PAGE - size + 1);  // a write faults
            case 1: return HOLE + rng_.R(PAGE - size + 1);
            case 2: return rng_.R(PAGE - size + 1);               // page 0
            default: {
                uint32_t e = edges[rng_.R(6)];
                return e - rng_.R(size > 1 ? size - 1 : 1);       // across a page edge
            }
            }
        }
        switch (rng_.R(write ? 2 : 4)) {
        case 0: return DATA_LOW + rng_.R(READ_ONLY - DATA_LOW - size + 1);
        case 1: return DATA_HIGH + rng_.R(CODE - DATA_HIGH - size + 1);
        case 2: return READ_ONLY + rng_.R(PAGE - size + 1);
        default: return CODE + rng_.R(PAGE - size + 1);
        }
    }

    bool Usable(int s, bool write) const {
        const Seg& g = seg_[s];
        return write ? g.writable : g.readable;
    }
    // The offset of linear in segment s when an access of size bytes there
    // stays inside the segment (and inside 64 KB with 16-bit addresses).
    bool OffsetIn(int s, uint32_t linear, uint32_t size, bool a32, uint32_t* offset) const {
        const Seg& g = seg_[s];
        uint32_t o = linear - g.base;
        if (linear < g.base) return false;
        uint64_t last = uint64_t(o) + size - 1;
        if (o < g.lo || last > g.hi) return false;
        if (!a32 && last > 0xFFFF) return false;
        *offset = o;
        return true;
    }

    bool Excluded(int r) const { return (exclude_ >> r) & 1; }
    int FreeReg(bool allowEsp = false) {
        for (int tries = 0; tries < 50; tries++) {
            int r = int(rng_.R(8));
            if (r == ESP && !allowEsp) continue;
            if (!Excluded(r)) return r;
        }
        return -1;
    }

    // Aims a memory operand of extent bytes (the whole span the instruction
    // touches), the access delta bytes from its effective address. Emits the
    // MOVs that load its base and index. wide: a 16- or 32-bit displacement,
    // so that Shifted can reach further into it.
    bool Aim(uint32_t extent, bool write, Mem& m, bool wide = false, int32_t delta = 0) {
        for (int attempt = 0; attempt < 8; attempt++) {
            m = Mem();
            m.a32 = rng_.Chance(70) ? code32_ : !code32_;
            if (m.a32 ? Aim32(extent, write, m, wide, uint32_t(delta)) : Aim16(extent, write, m, wide, uint32_t(delta)))
                return true;
        }
        return false;
    }

    // The segment for an access whose default is def: the default or an
    // override, one that allows the access; the target inside it.
    bool Place(int def, uint32_t extent, bool write, bool a32, Mem& m, uint32_t* offset) {
        if (write && readsOnly_) return false;
        for (int attempt = 0; attempt < 6; attempt++) {
            uint32_t linear = Linear(extent, write);
            int s = def;
            int override = -1;
            if (rng_.Chance(25) || !Usable(def, write)) {
                s = int(rng_.R(6));
                override = s;
            }
            if (!Usable(s, write)) continue;
            if (!OffsetIn(s, linear, extent, a32, offset)) continue;
            m.segment = s;
            m.override = override;
            if (override == def && rng_.Coin()) m.override = -1;
            return true;
        }
        return false;
    }

    bool Aim32(uint32_t extent, bool write, Mem& m, bool wide, uint32_t delta) {
        int kind = int(rng_.R(8));
        int mod = wide ? 2 : int(rng_.R(3));
        int base = -1, index = -1, scale = 0;
        bool sib = kind >= 4;
        if (kind == 0) {
            mod = 0;  // [disp32]
        } else if (!sib) {
            base = FreeReg();
            if (base < 0) return false;
            if (base == ESP) return false;
            if (base == EBP && mod == 0) mod = 1 + (wide ? 1 : 0);
            if (wide) mod = 2;
        } else {
            base = rng_.Chance(10) && !Excluded(ESP) ? ESP : FreeReg();
            if (base < 0) return false;
            if (base == EBP && mod == 0 && rng_.Coin()) base = -1;  // [index*s + disp32]
            if (base != ESP && rng_.Chance(80)) {
                index = FreeReg();
                if (index < 0) return false;
            }
            scale = int(rng_.R(4));
            if (base == EBP && mod == 0) mod = wide ? 2 : 1;
        }
        int def = (base == EBP || base == ESP) ? SS : DS;
        uint32_t offset;
        if (!Place(def, extent, write, true, m, &offset)) return false;
        offset -= delta;
        // Displacement, index, then the base that lands on offset.
        uint32_t disp = 0;
        bool disp32 = (mod == 2) || (mod == 0 && (kind == 0 || base == -1));
        if (mod == 1) disp = uint32_t(int32_t(int8_t(rng_.R(256))));
        if (disp32) disp = base == ESP ? rng_.R(0x100) : rng_.U32();
        if (base == ESP) {
            if (mod == 1 || mod == 2) disp = uint32_t(int32_t(int8_t(rng_.R(256))));
            else disp = 0;
        }
        uint32_t indexValue = index >= 0 ? Value() : 0;
        uint32_t scaled = index >= 0 ? indexValue << scale : 0;
        uint32_t baseValue = offset - disp - scaled;
        if (base == -1) disp = offset - scaled;
        if (base >= 0 && base == index) {
            // One register twice: choose it, then the displacement that lands.
            if (!disp32) return false;
            indexValue = Value();
            baseValue = indexValue;
            disp = offset - indexValue - (indexValue << scale);
        }
        if (kind == 0) disp = offset;
        // The loads.
        if (index >= 0 && index != base) MovReg(index, indexValue);
        // ESP as the base moves the stack: only onto the stack's own pages.
        if (base == ESP && !(m.segment == SS && seg_[SS].lo == 0 && seg_[SS].hi >= 0xFFFF &&
                             baseValue >= 0xA800 && baseValue <= 0xFF00))
            return false;
        if (base >= 0) MovReg(base, baseValue);
        // The bytes.
        if (kind == 0) {
            m.modrm = {0x05};
        } else if (!sib) {
            m.modrm = {uint8_t(mod << 6 | base)};
        } else {
            int b = base < 0 ? EBP : base;
            int x = index < 0 ? ESP : index;
            m.modrm = {uint8_t(mod << 6 | 4), uint8_t(scale << 6 | x << 3 | b)};
        }
        if (mod == 1) m.modrm.push_back(uint8_t(disp));
        if (disp32) {
            m.dispAt = int(m.modrm.size());
            for (int k = 0; k < 4; k++) m.modrm.push_back(uint8_t(disp >> (8 * k)));
        }
        return true;
    }

    bool Aim16(uint32_t extent, bool write, Mem& m, bool wide, uint32_t delta) {
        static const int first[8] = {EBX, EBX, EBP, EBP, ESI, EDI, EBP, EBX};
        static const int second[8] = {ESI, EDI, ESI, EDI, -1, -1, -1, -1};
        int rm = int(rng_.R(8));
        int mod = wide ? 2 : int(rng_.R(3));
        if (rng_.Chance(10)) {
            rm = 6;
            mod = 0;  // [disp16]
        }
        bool absolute = rm == 6 && mod == 0;
        int a = absolute ? -1 : first[rm], b = absolute ? -1 : second[rm];
        if ((a >= 0 && Excluded(a)) || (b >= 0 && Excluded(b))) return false;
        int def = (!absolute && (rm == 2 || rm == 3 || rm == 6)) ? SS : DS;
        uint32_t offset;
        if (!Place(def, extent, write, false, m, &offset)) return false;
        offset = (offset - delta) & 0xFFFF;
        uint32_t disp = 0;
        if (mod == 1) disp = uint32_t(int32_t(int8_t(rng_.R(256))));
        if (mod == 2) disp = rng_.R(0x10000);
        uint32_t bv = b >= 0 ? rng_.R(0x10000) : 0;
        uint32_t av = (offset - disp - bv) & 0xFFFF;
        if (absolute) disp = offset;
        if (b >= 0) MovReg(b, bv, false);
        if (a >= 0) MovReg(a, av, false);
        m.modrm = {uint8_t(mod << 6 | rm)};
        if (mod == 1) m.modrm.push_back(uint8_t(disp));
        if (mod == 2 || absolute) {
            m.dispAt = 1;
            m.modrm.push_back(uint8_t(disp));
            m.modrm.push_back(uint8_t(disp >> 8));
        }
        return true;
    }

    // Two MOVs that put a far pointer in memory at x: the offset in the
    // operand size (keep66 its prefix), then the selector. Gives where the
    // offset's bytes are, to be patched later; leaves keep66 pending.
    uint32_t StoreFarPointer(const Operand& x, bool o32, bool keep66, uint32_t offset, uint16_t s) {
        pending66_ = keep66;
        Prefixes(&x);
        B(0xC7);
        Modrm(x, 0);
        uint32_t at = Here();
        Z(o32, offset);
        Operand y = x;
        y.m = Shifted(x.m, o32 ? 4 : 2);
        pending66_ = code32_;
        Prefixes(&y);
        B(0xC7);
        Modrm(y, 0);
        W(s);
        pending66_ = keep66;
        return at;
    }

    // The same operand delta bytes further on (a wide displacement).
    Mem Shifted(const Mem& m, uint32_t delta) {
        Mem s = m;
        if (m.dispAt < 0) return s;
        int width = m.a32 ? 4 : 2;
        uint32_t d = 0;
        for (int k = 0; k < width; k++) d |= uint32_t(m.modrm[size_t(m.dispAt + k)]) << (8 * k);
        d += delta;
        for (int k = 0; k < width; k++) s.modrm[size_t(m.dispAt + k)] = uint8_t(d >> (8 * k));
        return s;
    }

    // A register (one the instruction may write, when dest) or an aimed
    // memory operand.
    Operand Pick(uint32_t size, bool write, int memPercent = 60) {
        Operand x;
        if (rng_.Chance(uint32_t(memPercent)) && Aim(size, write, x.m)) {
            x.mem = true;
            return x;
        }
        x.rm = int(rng_.R(8));
        if (write && x.rm == 4 && size > 1) x.rm = int(rng_.R(4));  // keep ESP
        return x;
    }
    Operand Reg(int r) {
        Operand x;
        x.rm = r;
        return x;
    }
    int DestReg(bool byte) {
        int r = int(rng_.R(8));
        if (!byte && r == ESP) r = EAX + int(rng_.R(4));
        return r;
    }
    uint32_t Size(bool byte, bool o32) const { return byte ? 1 : (o32 ? 4 : 2); }

    // ------------------------------------------------------------ families

    void One() {
        pending66_ = false;
        switch (rng_.R(40)) {
        case 0: case 1: case 2: case 3: Alu(); return;
        case 4: case 5: AluImmediate(); return;
        case 6: Unary(); return;
        case 7: Multiply(); return;
        case 8: Divide(); return;
        case 9: case 10: Shift(); return;
        case 11: DoubleShift(); return;
        case 12: BitTest(); return;
        case 13: Move(); return;
        case 14: Move(); return;
        case 15: Exchange(); return;
        case 16: OneByte(); return;
        case 17: SetOrJump(); return;
        case 18: Loop(); return;
        case 19: CallReturn(); return;
        case 20: Indirect(); return;
        case 21: case 22: Stack(); return;
        case 23: Flags(); return;
        case 24: EnterLeave(); return;
        case 25: case 26: Strings(); return;
        case 27: Decimal(); return;
        case 28: case 29: if (!neutral_) SegmentLoad(); return;
        case 30: case 31: if (!neutral_) FarTransfer(); return;
        case 32: Descriptors(); return;
        case 33: SystemStores(); return;
        case 34: BoundArpl(); return;
        case 35: Into(); return;
        case 36: if (!neutral_ && rng_.Coin()) Faulting(); return;
        case 37: Lea(); return;
        case 38: CallBody(); return;
        default: Alu(); return;
        }
    }

    void Alu() {
        int op = int(rng_.R(8)), form = int(rng_.R(4));
        bool byte = !(form & 1);
        bool o32 = OperandSize(byte ? 5 : 30);
        uint32_t size = Size(byte, o32);
        bool toMemory = form < 2;
        Operand x = Pick(size, toMemory && op != 7);
        bool lock = toMemory && op != 7 && x.mem && rng_.Chance(10);
        Prefixes(&x, lock);
        B(op << 3 | form);
        Modrm(x, form >= 2 && op != 7 ? DestReg(byte) : int(rng_.R(8)));
    }

    void AluImmediate() {
        int op = int(rng_.R(8));
        switch (rng_.R(3)) {
        case 0: {
            bool byte = rng_.Coin();
            bool o32 = OperandSize(byte ? 5 : 30);
            Prefixes(nullptr);
            B(op << 3 | (byte ? 4 : 5));
            if (byte) B(Imm());
            else Z(o32, Imm());
            return;
        }
        default: {
            int kind = int(rng_.R(4));  // 80, 81, 82, 83
            bool byte = kind == 0 || kind == 2;
            bool o32 = OperandSize(byte ? 5 : 30);
            Operand x = Pick(Size(byte, o32), op != 7);
            Prefixes(&x, x.mem && op != 7 && rng_.Chance(10));
            B(0x80 + kind);
            Modrm(x, op);
            if (kind == 1) Z(o32, Imm());
            else B(Imm());
        }
        }
    }

    void Unary() {  // INC, DEC, NOT, NEG, TEST
        bool byte = rng_.Coin();
        bool o32 = OperandSize();
        switch (rng_.R(4)) {
        case 0:
            if (!byte) {
                Prefixes(nullptr);
                B(0x40 + 8 * rng_.R(2) + DestReg(false));
                return;
            }
            // fall through
        case 1: {
            Operand x = Pick(Size(byte, o32), true);
            Prefixes(&x, x.mem && rng_.Chance(10));
            B(byte ? 0xFE : 0xFF);
            Modrm(x, int(rng_.R(2)));
            return;
        }
        case 2: {  // NOT, NEG (Unicorn's LOCK NEG sets wrong flags)
            Operand x = Pick(Size(byte, o32), true);
            int op = 2 + int(rng_.R(2));
            Prefixes(&x, x.mem && op == 2 && rng_.Chance(10));
            B(byte ? 0xF6 : 0xF7);
            Modrm(x, op);
            return;
        }
        default: {
            Operand x = Pick(Size(byte, o32), false);
            Prefixes(&x);
            if (rng_.Coin()) {
                B(byte ? 0x84 : 0x85);
                Modrm(x, int(rng_.R(8)));
            } else {
                B(byte ? 0xF6 : 0xF7);
                Modrm(x, 0);
                if (byte) B(Imm());
                else Z(o32, Imm());
            }
        }
        }
    }

    void Multiply() {
        bool o32 = OperandSize();
        switch (rng_.R(4)) {
        case 0: {
            bool byte = rng_.Coin();
            Operand x = Pick(Size(byte, o32), false);
            Prefixes(&x);
            B(byte ? 0xF6 : 0xF7);
            Modrm(x, 4 + int(rng_.R(2)));
            return;
        }
        case 1: {
            Operand x = Pick(Size(false, o32), false);
            Prefixes(&x);
            B(0x0F);
            B(0xAF);
            Modrm(x, DestReg(false));
            return;
        }
        default: {
            bool ib = rng_.Coin();
            Operand x = Pick(Size(false, o32), false);
            Prefixes(&x);
            B(ib ? 0x6B : 0x69);
            Modrm(x, DestReg(false));
            if (ib) B(Imm());
            else Z(o32, Imm());
        }
        }
    }

    // DIV and IDIV: mostly with a dividend that fits, else anything (#DE).
    void Divide() {
        bool byte = rng_.Coin();
        bool sign = rng_.Coin();
        bool o32 = OperandSize();
        bool o = o32;
        if (rng_.Chance(75)) {
            // A small dividend and a non-zero divisor in ECX.
            MovReg(ECX, (1 + rng_.R(byte ? 255 : sign ? 100 : 0xFFFF)) | (byte ? 0 : (rng_.U32() & 0xFFFF0000u)));
            MovReg(EDX, sign && rng_.Coin() ? 0xFFFFFFFF : 0);
            MovReg(EAX, sign ? uint32_t(-int32_t(rng_.R(1000))) : rng_.R(100000));
            if (byte) MovReg(EAX, rng_.R(0x100), false);
            pending66_ = o != code32_;
            Prefixes(nullptr);
            B(byte ? 0xF6 : 0xF7);
            B(0xC0 | (sign ? 7 : 6) << 3 | ECX);
            return;
        }
        Operand x = Pick(Size(byte, o32), false);
        Prefixes(&x);
        B(byte ? 0xF6 : 0xF7);
        Modrm(x, sign ? 7 : 6);
    }

    // Shifts and rotates. A count that masks to 0 changes nothing on a 386,
    // where Unicorn writes the operand back: such a destination never
    // faults.
    void Shift() {
        bool byte = rng_.Coin();
        int op = int(rng_.R(8));
        int kind = int(rng_.R(3));
        uint32_t count = kind == 1 ? 1 : (rng_.Chance(30) ? 1 : rng_.R(rng_.Coin() ? 40 : 256));
        bool countKnown = kind != 2 || rng_.Coin();
        const uint32_t outer = exclude_;
        if (kind == 2) {
            if (countKnown) MovReg(ECX, count | (rng_.U32() & 0xFFFFFF00u));
            exclude_ = outer | 1u << ECX;
        }
        bool o32 = OperandSize();
        noFault_ = !countKnown || (count & 31) == 0;
        Operand x = Pick(Size(byte, o32), true);
        noFault_ = false;
        exclude_ = outer;
        if (!x.mem && kind == 2 && x.rm == ECX && !byte) x.rm = EDX;
        Prefixes(&x);
        if (kind == 0) {
            B(byte ? 0xC0 : 0xC1);
            Modrm(x, op);
            B(count);
        } else if (kind == 1) {
            B(byte ? 0xD0 : 0xD1);
            Modrm(x, op);
        } else {
            B(byte ? 0xD2 : 0xD3);
            Modrm(x, op);
        }
    }

    // SHLD, SHRD; a 16-bit operand shifted by more than 16 is undefined.
    void DoubleShift() {
        bool cl = rng_.Coin();
        bool o32 = OperandSize(50);
        uint32_t count = rng_.R(o32 ? 32 : 17);
        if (cl) {
            MovReg(ECX, count | (rng_.U32() & 0xFFFFFFE0u));
            exclude_ = 1u << ECX;
        }
        noFault_ = count == 0;
        Operand x = Pick(o32 ? 4 : 2, true);
        noFault_ = false;
        exclude_ = 0;
        int reg = int(rng_.R(8));
        if (cl && !x.mem && x.rm == ECX) x.rm = EDX;
        Prefixes(&x);
        bool left = rng_.Coin();
        B(0x0F);
        B(left ? (cl ? 0xA5 : 0xA4) : (cl ? 0xAD : 0xAC));
        Modrm(x, reg);
        if (!cl) B(count);
    }

    void BitTest() {
        bool o32 = OperandSize();
        uint32_t size = o32 ? 4 : 2;
        if (rng_.Coin()) {  // BT, BTS, BTR, BTC with an immediate
            int op = 4 + int(rng_.R(4));
            Operand x = Pick(size, op != 4);
            Prefixes(&x, x.mem && rng_.Chance(10));
            B(0x0F);
            B(0xBA);
            Modrm(x, op);
            B(rng_.R(256));
            return;
        }
        // With a register bit offset, which reaches beyond the operand: the
        // access lands (bit >> 5) dwords (or >> 4 words) from the operand.
        int op = int(rng_.R(4));
        int reg = FreeReg();
        if (reg < 0) return;
        int32_t bit = int32_t(rng_.R(o32 ? 2048 : 1024)) - (o32 ? 1024 : 512);
        if (rng_.Chance(30)) bit = int32_t(rng_.R(o32 ? 32 : 16));
        Operand x;
        x.rm = op == 0 ? int(rng_.R(8)) : DestReg(false);
        if (x.rm == reg) x.rm = reg == EAX ? EDX : EAX;
        if (rng_.Chance(60)) {
            int32_t delta = o32 ? (bit >> 5) * 4 : (bit >> 4) * 2;
            exclude_ = 1u << reg;
            x.mem = Aim(size, op != 0, x.m, false, delta);
            exclude_ = 0;
        }
        MovReg(reg, uint32_t(bit), o32 || rng_.Coin());
        Prefixes(&x, x.mem && op != 0 && rng_.Chance(10));
        B(0x0F);
        B(0xA3 + 8 * op);
        Modrm(x, reg);
    }

    void Move() {
        bool byte = rng_.Coin();
        bool o32 = OperandSize(byte ? 5 : 30);
        uint32_t size = Size(byte, o32);
        switch (rng_.R(8)) {
        case 0: {
            Operand x = Pick(size, true);
            Prefixes(&x);
            B(byte ? 0x88 : 0x89);
            Modrm(x, int(rng_.R(8)));
            return;
        }
        case 1: {
            Operand x = Pick(size, false);
            Prefixes(&x);
            B(byte ? 0x8A : 0x8B);
            Modrm(x, DestReg(byte));
            return;
        }
        case 2: {
            Operand x = Pick(size, true);
            Prefixes(&x);
            B(byte ? 0xC6 : 0xC7);
            Modrm(x, 0);
            if (byte) B(Imm());
            else Z(o32, Imm());
            return;
        }
        case 3: {
            int r = DestReg(byte);
            Prefixes(nullptr);
            B(byte ? 0xB0 + r : 0xB8 + r);
            if (byte) B(Imm());
            else Z(o32, Imm());
            return;
        }
        case 4: {  // MOV AL/eAX <-> moffs
            Mem m;
            bool write = rng_.Coin();
            m.a32 = rng_.Chance(70) ? code32_ : !code32_;
            uint32_t offset;
            if (!Place(DS, size, write, m.a32, m, &offset)) return;
            Operand x;
            x.mem = true;
            x.m = m;
            Prefixes(&x);
            B(0xA0 + (write ? 2 : 0) + (byte ? 0 : 1));
            if (m.a32) D(offset);
            else W(offset);
            return;
        }
        case 5: {  // MOVZX, MOVSX
            bool fromByte = rng_.Coin();
            Operand x = Pick(fromByte ? 1 : 2, false);
            Prefixes(&x);
            B(0x0F);
            B(0xB6 + (fromByte ? 0 : 1) + 8 * rng_.R(2));
            Modrm(x, DestReg(false));
            return;
        }
        case 6: {  // MOV r/m, sreg
            Operand x = Pick(2, true);
            Prefixes(&x);
            B(0x8C);
            Modrm(x, int(rng_.R(6)));
            return;
        }
        default: {  // XLAT
            bool a32 = rng_.Chance(70) ? code32_ : !code32_;
            Mem m;
            m.a32 = a32;
            uint32_t offset;
            if (!Place(DS, 1, false, a32, m, &offset)) return;
            uint32_t al = rng_.R(256);
            MovReg(EAX, (rng_.U32() & 0xFFFFFF00u) | al);
            uint32_t bx = offset - al;
            if (a32) MovReg(EBX, bx);
            else MovReg(EBX, bx & 0xFFFF, false);
            Operand x;
            x.mem = true;
            x.m = m;
            Prefixes(&x);
            B(0xD7);
        }
        }
    }

    void Lea() {
        OperandSize();
        Operand x;
        if (!Aim(1, false, x.m)) return;
        x.mem = true;
        Prefixes(&x);
        B(0x8D);
        Modrm(x, DestReg(false));
    }

    void Exchange() {
        bool byte = rng_.Coin();
        bool o32 = OperandSize(byte ? 5 : 30);
        uint32_t size = Size(byte, o32);
        uint32_t form = rng_.R(5);
        switch (form) {
        case 1:
            Prefixes(nullptr);
            B(0x90 + DestReg(false));
            return;
        case 0:    // XCHG
        case 2:    // XADD
        case 3: {  // CMPXCHG
            Operand x = Pick(size, true);
            Prefixes(&x, x.mem && rng_.Chance(10));
            if (form != 0) B(0x0F);
            B((form == 0 ? 0x86 : form == 2 ? 0xC0 : 0xB0) + (byte ? 0 : 1));
            Modrm(x, DestReg(byte));
            return;
        }
        default:  // BSWAP, 32-bit only (16 bits is undefined)
            if (!code32_) B(0x66);
            B(0x0F);
            B(0xC8 + DestReg(false));
            return;
        }
    }

    void OneByte() {
        static const uint8_t ops[] = {0x98, 0x99, 0x9E, 0x9F, 0xF5, 0xF8, 0xF9, 0xFC, 0xFD, 0x90, 0xD6, 0x9B};
        uint8_t op = ops[rng_.R(sizeof ops)];
        OperandSize(op == 0x98 || op == 0x99 ? 40 : 0);
        Prefixes(nullptr);
        B(op);
    }

    void SetOrJump() {
        if (rng_.Coin()) {
            Operand x = Pick(1, true);
            Prefixes(&x);
            B(0x0F);
            B(0x90 + rng_.R(16));
            Modrm(x, 0);
            return;
        }
        // Jcc (short or near) or JMP over a block that may not run.
        int kind = int(rng_.R(4));
        bool o16 = !code32_ ? false : rng_.Chance(15);
        if (kind < 3 && o16) B(0x66);
        uint32_t patch;
        bool wide;
        if (kind == 0) {
            B(0x70 + rng_.R(16));
            patch = Here();
            B(0);
            wide = false;
        } else if (kind == 1) {
            B(0x0F);
            B(0x80 + rng_.R(16));
            patch = Here();
            wide = true;
            if (code32_ != o16) D(0);
            else W(0);
        } else if (kind == 2) {
            B(0xE9);
            patch = Here();
            wide = true;
            if (code32_ != o16) D(0);
            else W(0);
        } else {
            B(0xEB);
            patch = Here();
            B(0);
            wide = false;
        }
        uint32_t from = Here();
        Block(int(1 + rng_.R(3)));
        uint32_t rel = Here() - from;
        if (!wide) {
            if (rel > 127) {  // too far: make the block smaller
                c_.resize(from);
                B(0x90);
                rel = 1;
            }
            c_[patch] = uint8_t(rel);
        } else {
            bool four = (kind == 1 || kind == 2) && (code32_ != o16);
            for (int k = 0; k < (four ? 4 : 2); k++) c_[patch + size_t(k)] = uint8_t(rel >> (8 * k));
        }
    }

    // A few instructions that may or may not run: nothing in them may change
    // what the generator knows.
    void Block(int n) {
        bool was = neutral_;
        neutral_ = true;
        for (int k = 0; k < n; k++) One();
        neutral_ = was;
    }

    // LOOP, LOOPE, LOOPNE back over a small body; JCXZ forward; or a loop
    // of DEC ECX and JNZ back, or JZ out and JMP back, now and then long
    // enough for its block to learn the side its JNZ takes.
    void Loop() {
        if (rng_.Chance(30)) return CountedLoop();
        uint8_t op = uint8_t(0xE0 + rng_.R(4));
        bool count16 = rng_.Chance(30);  // CX counts, by a 16-bit address size
        uint32_t n = op == 0xE3 ? rng_.R(3) : 1 + rng_.R(4);
        MovReg(ECX, n | (count16 ? (rng_.U32() & 0xFFFF0000u) : 0));
        if (op == 0xE3) {
            if (count16 != !code32_) B(0x67);
            B(0xE3);
            uint32_t patch = Here();
            B(0);
            uint32_t from = Here();
            static const uint8_t skipped[] = {0x40, 0x43, 0x4A, 0x90};
            int k = 1 + int(rng_.R(3));
            for (int j = 0; j < k; j++) B(skipped[rng_.R(4)]);
            c_[patch] = uint8_t(Here() - from);
            return;
        }
        uint32_t top = Here();
        // A body that leaves ECX alone: INC/DEC of EAX, EDX, EBX; a flag op.
        static const uint8_t body[] = {0x40, 0x42, 0x43, 0x48, 0x4A, 0x4B, 0xF5, 0xF9, 0xF8};
        int k = 1 + int(rng_.R(3));
        for (int j = 0; j < k; j++) B(body[rng_.R(sizeof body)]);
        if (count16 == code32_) B(0x67);
        B(op);
        int32_t rel = int32_t(top) - int32_t(Here() + 1);
        B(uint32_t(rel));
    }

    void CountedLoop() {
        // A long one has a body of one instruction, to stay well inside
        // the program's steps.
        bool learns = rng_.Chance(3);
        MovReg(ECX, learns ? 65 + rng_.R(8) : 1 + rng_.R(4));
        uint32_t top = Here();
        static const uint8_t body[] = {0x40, 0x42, 0x43, 0x48, 0x4A, 0x4B, 0xF5, 0xF9, 0xF8};
        int k = learns ? 1 : 1 + int(rng_.R(3));
        for (int j = 0; j < k; j++) B(body[rng_.R(sizeof body)]);
        B(0x49);  // DEC ECX (CX in 16-bit code)
        if (rng_.Coin()) {
            B(0x75);  // JNZ top
        } else {
            B(0x74);  // JZ out; JMP top; out:
            B(2);
            B(0xEB);
        }
        B(uint32_t(int32_t(top) - int32_t(Here() + 1)));
    }

    // CALL to a RET just after a two-byte jump: CALL L; JMP over; L: RET.
    void CallReturn() {
        bool o16 = code32_ && rng_.Chance(15);
        bool imm = rng_.Coin();
        if (o16) B(0x66);
        B(0xE8);
        if (code32_ != o16) D(2);
        else W(2);
        B(0xEB);
        B(imm ? 3 : 1);
        if (o16) {
            // the RET needs the CALL's operand size
            c_.back() += 1;
            B(0x66);
        }
        if (imm) {
            B(0xC2);
            W(rng_.Chance(70) ? 0 : 2 * rng_.R(4));
        } else {
            B(0xC3);
        }
    }

    // CALL to a callee of a few register and memory instructions (some of
    // them jumped over, any of them may fault) that leave ESP alone, and its
    // RET or RET n: CALL L; JMP over; L: ...; RET.
    void CallBody() {
        bool o16 = code32_ && rng_.Chance(15);
        bool imm = rng_.Chance(20);
        if (o16) B(0x66);
        B(0xE8);
        if (code32_ != o16) D(2);
        else W(2);
        B(0xEB);
        uint32_t patch = Here();
        B(0);
        uint32_t from = Here();
        const uint32_t outer = exclude_;
        exclude_ = outer | 1u << ESP;
        readsOnly_ = true;
        int k = int(rng_.R(5));
        for (int j = 0; j < k; j++) CalleeStep(true);
        readsOnly_ = false;
        exclude_ = outer;
        if (Here() - from > 120) c_.resize(from);
        pending66_ = false;
        if (o16) B(0x66);
        if (imm) {
            B(0xC2);
            W(rng_.Chance(50) ? 0 : 2 * rng_.R(4));
        } else {
            B(0xC3);
        }
        c_[patch] = uint8_t(Here() - from);
    }
    void CalleeStep(bool jumps) {
        pending66_ = false;
        switch (rng_.R(jumps ? 9 : 8)) {
        case 0: case 1: Alu(); return;
        case 2: AluImmediate(); return;
        case 3: Unary(); return;
        case 4: Move(); return;
        case 5: Lea(); return;
        case 6: Shift(); return;
        case 7: if (rng_.Chance(20)) Divide(); else Multiply(); return;
        default: {  // a Jcc over one of them
            B(0x70 + rng_.R(16));
            uint32_t patch = Here();
            B(0);
            uint32_t from = Here();
            CalleeStep(false);
            c_[patch] = uint8_t(Here() - from);
        }
        }
    }

    // CALL or JMP through a register or memory, to the next instruction.
    void Indirect() {
        bool call = rng_.Coin();
        bool o32 = code32_;
        bool viaMemory = rng_.Coin();
        if (viaMemory) {
            Operand x;
            if (!Aim(o32 ? 4 : 2, true, x.m)) return;
            x.mem = true;
            // MOV [m], target; CALL/JMP [m]. Lengths: the store, then the transfer.
            Prefixes(&x);
            B(0xC7);
            Modrm(x, 0);
            uint32_t patch = Here();
            Z(o32, 0);
            Prefixes(&x);
            B(0xFF);
            Modrm(x, call ? 2 : 4);
            uint32_t target = Here() + (call ? 0 : 1);
            for (int k = 0; k < (o32 ? 4 : 2); k++) c_[patch + size_t(k)] = uint8_t(target >> (8 * k));
        } else {
            int r = FreeReg();
            if (r < 0) return;
            uint32_t at = Here() + (o32 ? 5 : 3) + 2;
            MovReg(r, at + (call ? 0 : 1), o32);
            B(0xFF);
            B(0xC0 | (call ? 2 : 4) << 3 | r);
        }
        if (call) {
            B(0x58 + DestReg(false));  // take the return address off
        } else {
            B(0x40);  // skipped
        }
    }

    void Stack() {
        switch (rng_.R(9)) {
        case 0: OperandSize(20); Prefixes(nullptr); B(0x50 + rng_.R(8)); return;
        case 1: OperandSize(20); Prefixes(nullptr); B(0x58 + DestReg(false)); return;
        case 2: {
            bool o32 = OperandSize(20);
            Prefixes(nullptr);
            if (rng_.Coin()) {
                B(0x68);
                Z(o32, Imm());
            } else {
                B(0x6A);
                B(Imm());
            }
            return;
        }
        case 3: {  // PUSH m
            bool o32 = OperandSize(20);
            Operand x;
            if (!Aim(o32 ? 4 : 2, false, x.m)) return;
            x.mem = true;
            Prefixes(&x);
            B(0xFF);
            Modrm(x, 6);
            return;
        }
        case 4: {  // POP m (its address is taken after the pop)
            bool o32 = OperandSize(20);
            Operand x;
            exclude_ = 1u << ESP;
            bool ok = Aim(o32 ? 4 : 2, true, x.m);
            exclude_ = 0;
            if (!ok) return;
            x.mem = true;
            Prefixes(&x);
            B(0x8F);
            Modrm(x, 0);
            return;
        }
        case 5: {  // PUSHA, POPA, on a stack with room (see the gaps: PUSHA onto a missing page)
            if (neutral_) return;
            MovReg(ESP, StackValue());
            bool o32 = OperandSize(30);
            Prefixes(nullptr);
            B(0x60);
            if (rng_.Chance(80)) {
                pending66_ = o32 != code32_;
                Prefixes(nullptr);
                B(0x61);
            }
            return;
        }
        case 6:  // PUSH sreg
            OperandSize(30);
            Prefixes(nullptr);
            switch (rng_.R(6)) {
            case 0: B(0x06); return;
            case 1: B(0x0E); return;
            case 2: B(0x16); return;
            case 3: B(0x1E); return;
            case 4: B(0x0F); B(0xA0); return;
            default: B(0x0F); B(0xA8); return;
            }
        case 7:  // PUSH then POP
            OperandSize(20);
            Prefixes(nullptr);
            B(0x50 + rng_.R(8));
            OperandSize(20);
            Prefixes(nullptr);
            B(0x58 + DestReg(false));
            return;
        default:  // a new stack pointer
            if (neutral_) return;
            MovReg(ESP, StackValue());
            return;
        }
    }

    // PUSHF; POPF of any value: TF (rarely: it ends the program), NT, the
    // protected IOPL and IF. A 386 has no AC or ID (bits 18 and 21).
    void Flags() {
        bool o32 = OperandSize(25);
        if (rng_.Coin()) {
            Prefixes(nullptr);
            B(0x9C);
            B(0x58 + DestReg(false));
            return;
        }
        uint32_t v = rng_.U32() & ~((1u << 18) | (1u << 21) | cpu::TF);
        if (rng_.Chance(neutral_ ? 0 : 4)) v |= cpu::TF;
        pending66_ = false;
        if (o32 != code32_) B(0x66);
        B(0x68);
        Z(o32, v);
        pending66_ = o32 != code32_;
        Prefixes(nullptr);
        B(0x9D);
    }

    // ENTER copies level - 1 frame pointers from below EBP, which must lie
    // on the stack. Its operand size is the stack's: the other way round is
    // an exception (Unicorn keeps EBP's upper half with a 16-bit stack).
    void EnterLeave() {
        int level = rng_.Chance(30) ? int(rng_.R(32)) : int(rng_.R(4));
        if (level > 1) MovReg(EBP, StackValue());
        pending66_ = Stack32() != code32_;
        Prefixes(nullptr);
        B(0xC8);
        W(rng_.R(rng_.Coin() ? 0x40 : 0x400));
        B(level);
        if (rng_.Chance(70)) {
            pending66_ = Stack32() != code32_;
            Prefixes(nullptr);
            B(0xC9);
        }
    }

    void Strings() {
        static const uint8_t ops[] = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
        uint8_t op = ops[rng_.R(10)];
        bool byte = !(op & 1);
        bool o32 = OperandSize(byte ? 0 : 30);
        uint32_t size = Size(byte, o32);
        bool rep = rng_.Chance(70);
        uint32_t count = rep ? rng_.R(13) : 1;
        bool down = rng_.Coin();
        bool a32 = rng_.Chance(70) ? code32_ : !code32_;
        bool usesSource = op <= 0xA7 || op == 0xAC || op == 0xAD;  // DS:ESI
        bool usesDest = op != 0xAC && op != 0xAD;                  // ES:EDI
        bool destWrite = op == 0xA4 || op == 0xA5 || op == 0xAA || op == 0xAB;
        uint32_t span = count * size;
        // The whole run must stay in its segments: place it from its lowest byte.
        // CMPS faulting on both sides would depend on which side is read
        // first, which the 386 does not define: its destination never faults.
        auto place = [&](int s, bool write, uint32_t* offset) {
            bool mayFault = !(op == 0xA6 || op == 0xA7) || s != ES;
            for (int attempt = 0; attempt < 8; attempt++) {
                uint32_t linear = Linear(span ? span : size, write, mayFault);
                uint32_t o;
                if (!Usable(s, write) || !OffsetIn(s, linear, span ? span : size, a32, &o)) continue;
                *offset = down ? o + (span ? span - size : 0) : o;
                return true;
            }
            return false;
        };
        int source = DS;
        if (usesSource && (rng_.Chance(25) || !Usable(DS, false))) source = int(rng_.R(6));
        uint32_t si = 0, di = 0;
        if (usesSource && !place(source, false, &si)) return;
        if (usesDest && !place(ES, destWrite, &di)) return;
        B(down ? 0xFD : 0xFC);
        if (rep) MovReg(ECX, count | (a32 ? 0 : rng_.U32() & 0xFFFF0000u));
        if (usesSource) {
            if (a32) MovReg(ESI, si);
            else MovReg(ESI, si, false);
        }
        if (usesDest) {
            if (a32) MovReg(EDI, di);
            else MovReg(EDI, di, false);
        }
        Operand x;
        x.mem = true;
        x.m.a32 = a32;
        x.m.override = usesSource && (source != DS || rng_.Chance(10)) ? source : -1;
        Prefixes(&x, false, rep ? (rng_.Coin() ? 0xF3 : 0xF2) : 0);
        B(op);
    }

    void Decimal() {
        static const uint8_t ops[] = {0x37, 0x3F, 0xD4, 0xD5, 0x27, 0x2F};
        uint8_t op = ops[rng_.R(6)];
        B(op);
        if (op == 0xD4 || op == 0xD5) B(rng_.Chance(5) ? 0 : 1 + rng_.R(255));
    }

    // A selector for a segment load: mostly ones that load, some that fault.
    uint16_t LoadSelector(int reg) {
        static const int data[] = {FLAT, DATA16, OFFSET_DATA, READ_ONLY_DATA, FRESH_FLAT, FRESH_DATA16,
                                   CONFORMING, CODE32, CODE16, FRESH_CODE16, EXPAND_DOWN};
        static const int stacks[] = {FLAT, DATA16, OFFSET_DATA, FRESH_FLAT, FRESH_DATA16, EXPAND_DOWN};
        if (rng_.Chance(12)) {
            switch (rng_.R(5)) {
            case 0: return uint16_t(Selector(int(1 + rng_.R(SLOTS - 1)), int(rng_.R(4))));
            case 1: return uint16_t(rng_.R(4));  // null
            case 2: return uint16_t(8 * (1 + rng_.R(6)) | rng_.R(4));  // the global table
            case 3: return Selector(SLOTS + int(rng_.R(4)));  // past the local table
            default: return uint16_t(rng_.U32());
            }
        }
        if (reg == SS) return Selector(stacks[rng_.R(6)]);
        if (rng_.Chance(8)) return uint16_t(rng_.R(4));
        return Selector(data[rng_.R(11)], int(rng_.R(4)));
    }

    void Loaded(int reg, uint16_t selector) {
        if (!Loads(reg, selector)) return;  // the program ends there
        seg_[reg] = SegmentOf(selector);
    }

    // MOV sreg, POP sreg, LDS/LES/LFS/LGS/LSS.
    void SegmentLoad() {
        static const int regs[] = {ES, DS, FS, GS, SS, ES, DS, FS, GS};
        int reg = regs[rng_.R(9)];
        uint16_t s = LoadSelector(reg);
        switch (rng_.R(4)) {
        case 0: {
            int r = FreeReg();
            if (r < 0) return;
            MovReg(r, (rng_.U32() & 0xFFFF0000u) | s);
            OperandSize(20);
            Prefixes(nullptr);
            B(0x8E);
            B(0xC0 | reg << 3 | r);
            break;
        }
        case 1: {  // from memory
            Operand x;
            if (!Aim(2, true, x.m)) return;
            x.mem = true;
            pending66_ = code32_;
            Prefixes(&x);
            B(0xC7);
            Modrm(x, 0);
            W(s);
            Prefixes(&x);
            B(0x8E);
            Modrm(x, reg);
            break;
        }
        case 2: {  // PUSH imm; POP sreg
            bool o32 = OperandSize(25);
            Prefixes(nullptr);
            B(0x68);
            Z(o32, (rng_.U32() & 0xFFFF0000u) | s);
            pending66_ = o32 != code32_;
            Prefixes(nullptr);
            if (reg == ES) B(0x07);
            else if (reg == SS) B(0x17);
            else if (reg == DS) B(0x1F);
            else if (reg == FS) { B(0x0F); B(0xA1); }
            else { B(0x0F); B(0xA9); }
            break;
        }
        default: {  // a far pointer in memory
            bool o32 = OperandSize(25);
            bool keep66 = pending66_;
            uint32_t size = o32 ? 4 : 2;
            Operand x;
            int dest = DestReg(false);
            exclude_ = 1u << dest;
            bool ok = Aim(size + 2, true, x.m, true);
            exclude_ = 0;
            if (!ok) {
                pending66_ = false;
                return;
            }
            x.mem = true;
            uint32_t offset = reg == SS ? StackValueFor(s) : Imm();
            StoreFarPointer(x, o32, keep66, offset, s);
            Prefixes(&x);
            switch (reg) {
            case ES: B(0xC4); break;
            case DS: B(0xC5); break;
            case SS: B(0x0F); B(0xB2); break;
            case FS: B(0x0F); B(0xB4); break;
            default: B(0x0F); B(0xB5); break;
            }
            Modrm(x, reg == SS ? ESP : dest);
            Loaded(reg, s);
            // A 16-bit LSS leaves ESP's upper half for a 32-bit stack to use.
            if (reg == SS && Loads(SS, s)) MovReg(ESP, StackValue());
            return;
        }
        }
        Loaded(reg, s);
        if (reg == SS && Loads(SS, s)) MovReg(ESP, StackValue());
    }

    uint32_t StackValueFor(uint16_t s) {
        Seg was = seg_[SS];
        seg_[SS] = SegmentOf(s);
        uint32_t v = StackValue();
        seg_[SS] = was;
        return v;
    }

    // A code selector for a far transfer: the four that enter, and some that
    // do not.
    uint16_t CodeSelector() {
        static const int code[] = {CODE32, CODE16, CONFORMING, EXECUTE_ONLY, CODE32, CODE16, CODE16};
        if (rng_.Chance(10)) {
            switch (rng_.R(3)) {
            case 0: {
                int slot = int(1 + rng_.R(SLOTS - 1));
                if (slot == FRESH_CODE16) slot = CODE16;  // Unicorn sets no accessed bit on a far transfer
                return Selector(slot, int(rng_.R(4)));
            }
            case 1: return uint16_t(rng_.R(4));
            default: return uint16_t(8 * (1 + rng_.R(6)) | rng_.R(4));
            }
        }
        return Selector(code[rng_.R(7)], rng_.Chance(80) ? 3 : int(rng_.R(4)));
    }

    void Entered(uint16_t selector) {
        if (!Enters(selector)) return;
        seg_[CS] = SegmentOf(selector);
        seg_[CS].selector = uint16_t((selector & ~3) | 3);
        code32_ = LocalTable()[selector >> 3].Big();
    }

    // JMP FAR, CALL FAR (its frame popped after), RETF, IRET, through a
    // pointer in the instruction or in memory; each to the next instruction,
    // in the target's code size.
    void FarTransfer() {
        uint16_t s = CodeSelector();
        bool o32 = OperandSize(20);
        uint32_t width = o32 ? 4 : 2;
        switch (rng_.R(5)) {
        case 4: {  // IRET: flags (no AC, ID, RF, VM; TF rarely), selector, offset
            uint32_t flags = rng_.U32() & ~((1u << 18) | (1u << 21) | (1u << 16) | (1u << 17) | cpu::TF);
            if (rng_.Chance(4)) flags |= cpu::TF;
            for (uint32_t v : {flags, (rng_.U32() & 0xFFFF0000u) | s, 0u}) {
                pending66_ = o32 != code32_;
                Prefixes(nullptr);
                B(0x68);
                Z(o32, v);
            }
            uint32_t patch = Here() - width;
            pending66_ = o32 != code32_;
            Prefixes(nullptr);
            B(0xCF);
            uint32_t target = Here();
            for (uint32_t k = 0; k < width; k++) c_[patch + k] = uint8_t(target >> (8 * k));
            Entered(s);
            return;
        }
        case 0:
        case 1: {
            bool call = rng_.Coin();
            Prefixes(nullptr);
            B(call ? 0x9A : 0xEA);
            Z(o32, Here() + width + 2);
            W(s);
            bool wasCall = call;
            Entered(s);
            if (wasCall && Enters(s)) PopFrame(o32);
            return;
        }
        case 2: {  // RETF [n]
            uint32_t release = rng_.Chance(70) ? 0 : width * rng_.R(3);
            for (uint32_t k = 0; k < release / width; k++) {
                pending66_ = o32 != code32_;
                Prefixes(nullptr);
                B(0x68);
                Z(o32, Imm());
            }
            pending66_ = o32 != code32_;
            Prefixes(nullptr);
            B(0x68);
            Z(o32, (rng_.U32() & 0xFFFF0000u) | s);
            pending66_ = o32 != code32_;
            Prefixes(nullptr);
            B(0x68);
            uint32_t patch = Here();
            Z(o32, 0);
            pending66_ = o32 != code32_;
            Prefixes(nullptr);
            if (release) {
                B(0xCA);
                W(release);
            } else {
                B(0xCB);
            }
            uint32_t target = Here();
            for (uint32_t k = 0; k < width; k++) c_[patch + k] = uint8_t(target >> (8 * k));
            Entered(s);
            return;
        }
        default: {  // through memory
            bool call = rng_.Coin();
            bool keep66 = pending66_;
            Operand x;
            if (!Aim(width + 2, true, x.m, true)) {
                pending66_ = false;
                return;
            }
            x.mem = true;
            uint32_t patch = StoreFarPointer(x, o32, keep66, 0, s);
            Prefixes(&x);
            B(0xFF);
            Modrm(x, call ? 3 : 5);
            uint32_t target = Here();
            for (uint32_t k = 0; k < width; k++) c_[patch + k] = uint8_t(target >> (8 * k));
            Entered(s);
            if (call && Enters(s)) PopFrame(o32);
        }
        }
    }

    // After a far CALL to the next instruction: pop its offset and selector.
    void PopFrame(bool o32) {
        for (int k = 0; k < 2; k++) {
            if (o32 != code32_) B(0x66);
            B(0x58 + DestReg(false));
        }
    }

    // LAR, LSL, VERR, VERW of a selector in a register or in memory.
    void Descriptors() {
        uint16_t s = rng_.Chance(70) ? Selector(int(rng_.R(SLOTS + 2)), int(rng_.R(4))) : uint16_t(rng_.U32());
        int kind = int(rng_.R(4));  // LAR, LSL, VERR, VERW
        Operand x;
        if (rng_.Coin() && Aim(2, true, x.m)) {
            x.mem = true;
            pending66_ = code32_;
            Prefixes(&x);
            B(0xC7);
            Modrm(x, 0);
            W(s);
        } else {
            x.rm = FreeReg();
            if (x.rm < 0) return;
            MovReg(x.rm, (rng_.U32() & 0xFFFF0000u) | s);
        }
        OperandSize(kind < 2 ? 30 : 0);
        Prefixes(&x);
        B(0x0F);
        if (kind < 2) {
            B(kind == 0 ? 0x02 : 0x03);
            Modrm(x, DestReg(false));
        } else {
            B(0x00);
            Modrm(x, kind == 2 ? 4 : 5);
        }
    }

    // SLDT, STR, SGDT, SIDT, SMSW: the host's values.
    void SystemStores() {
        int kind = int(rng_.R(5));
        if (kind == 2 || kind == 3) {  // SGDT, SIDT: memory only
            OperandSize(40);
            Operand x;
            if (!Aim(6, true, x.m)) {
                pending66_ = false;
                return;
            }
            x.mem = true;
            Prefixes(&x);
            B(0x0F);
            B(0x01);
            Modrm(x, kind - 2);
            return;
        }
        // A word: to memory, or to a 16-bit register (SMSW also to a 32-bit one).
        Operand x;
        bool toMemory = rng_.Chance(60) && Aim(2, true, x.m);
        if (toMemory) {
            x.mem = true;
            OperandSize(30);
        } else {
            x.rm = DestReg(false);
            pending66_ = kind == 4 ? rng_.Chance(50) : code32_;
        }
        Prefixes(&x);
        B(0x0F);
        B(kind == 4 ? 0x01 : 0x00);
        Modrm(x, kind == 4 ? 4 : kind);
    }

    void BoundArpl() {
        if (rng_.Coin()) {
            bool o32 = OperandSize(30);
            bool keep66 = pending66_;
            uint32_t size = o32 ? 4 : 2;
            int reg = DestReg(false);
            exclude_ = 1u << reg;
            Operand x;
            bool ok = Aim(2 * size, true, x.m, true);
            exclude_ = 0;
            if (!ok) {
                pending66_ = false;
                return;
            }
            x.mem = true;
            if (rng_.Chance(80)) {  // bounds around a value: inside or one out
                int32_t v = int32_t(Value());
                int32_t lo = int32_t(uint32_t(v) - rng_.R(3)), hi = int32_t(uint32_t(v) + rng_.R(3) - 1);
                if (!o32) {
                    v = int16_t(v);
                    lo = int16_t(lo);
                    hi = int16_t(hi);
                }
                pending66_ = keep66;
                Prefixes(&x);
                B(0xC7);
                Modrm(x, 0);
                Z(o32, uint32_t(lo));
                Operand y = x;
                y.m = Shifted(x.m, size);
                pending66_ = keep66;
                Prefixes(&y);
                B(0xC7);
                Modrm(y, 0);
                Z(o32, uint32_t(hi));
                MovReg(reg, uint32_t(v), o32);
            }
            pending66_ = keep66;
            Prefixes(&x);
            B(0x62);
            Modrm(x, reg);
            return;
        }
        // ARPL to memory that cannot be written: Unicorn writes even when the
        // RPL stays, a 386 only when it changes.
        noFault_ = true;
        Operand x = Pick(2, true);
        noFault_ = false;
        Prefixes(&x);
        B(0x63);
        Modrm(x, int(rng_.R(8)));
    }

    // INTO after an OR, AND or XOR that clears OF: with OF set it is a gap.
    void Into() {
        static const uint8_t clearing[] = {0xC8, 0xE0, 0xF0};  // /1 OR, /4 AND, /6 XOR
        B(0x83);
        B(clearing[rng_.R(3)] + DestReg(false));
        B(rng_.R(256));
        B(0xCE);
    }

    // Instructions that fault at CPL 3, and encodings a 386 does not define.
    void Faulting() {
        static const std::vector<uint8_t> cases[] = {
            {0xF4}, {0xFA}, {0xFB}, {0x0F, 0x0B}, {0x0F, 0x06}, {0x0F, 0x20, 0xC0}, {0x0F, 0x22, 0xD8},
            {0x0F, 0x21, 0xC0}, {0x0F, 0x00, 0xD0}, {0x0F, 0x00, 0xD8}, {0x0F, 0x01, 0xF0},
            {0x0F, 0x00, 0xF0}, {0x0F, 0x01, 0xE8}, {0x0F, 0x01, 0xF8}, {0x0F, 0x01, 0xC0},
            {0xF0, 0x90}, {0xF0, 0x01, 0xC0}, {0xC6, 0xC8, 0x00}, {0xF1},
            {0x62, 0xC0}, {0x8D, 0xC0}, {0xC4, 0xC0}, {0x8E, 0xC8}, {0x0F, 0xFF}, {0xFE, 0xF8},
        };
        if (rng_.Chance(20)) {
            // A jump onto a page that is not there: #PF at the fetch. 32-bit
            // code reaches the hole (the offset wraps), 16-bit code a page
            // above its own.
            uint32_t target = code32_ ? HOLE - CODE + rng_.R(PAGE) : PAGE + rng_.R(0xF000);
            B(0xE9);
            uint32_t next = Here() + (code32_ ? 4 : 2);
            Z(code32_, target - next);
            return;
        }
        const std::vector<uint8_t>& t = cases[rng_.R(sizeof cases / sizeof cases[0])];
        for (uint8_t b : t) B(b);
    }
};

}  // namespace

Program GenerateProgram(uint64_t seed) {
    Generator g(seed);
    return g.Make();
}

}  // namespace difftest
