// The decoder: prefixes, opcode, ModRM/SIB with the form of the effective
// offset, and immediates, read through CS with its limit checked on every
// byte; then the handler of the form. A fault of the fetch or of the
// decoding becomes an instruction that raises it when it runs.
#include "cpu/blocks.h"

namespace cpu {

namespace {

enum Imm : uint8_t { NONE, IB, IW, IZ, IWB, PTR, MOFFS };

// Where LOCK may stand: before these read-modify-write instructions (and
// BT, which the 386 lets lock too) when their ModRM operand is memory.
enum Lock : uint8_t { NEVER, MEMORY, GROUP };  // GROUP: only for some reg fields

struct OpInfo {
    bool modrm[512];
    uint8_t imm[512];
    bool prefix[256];
    uint8_t lock[512];
    bool relative[512];  // the immediate is a jump's displacement
    bool signedByte[512];  // the byte immediate is sign-extended
    OpInfo() {
        for (int k = 0; k < 256; k++) prefix[k] = false;
        for (int k : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}) prefix[k] = true;
        for (int k = 0; k < 512; k++) {
            modrm[k] = false;
            imm[k] = NONE;
            relative[k] = false;
            signedByte[k] = false;
        }
        for (int k = 0; k < 0x40; k += 8) {
            modrm[k] = modrm[k + 1] = modrm[k + 2] = modrm[k + 3] = true;
            imm[k + 4] = IB;
            imm[k + 5] = IZ;
        }
        for (int k : {0x62, 0x63, 0x69, 0x6B, 0xC0, 0xC1, 0xC4, 0xC5, 0xC6, 0xC7, 0xD0, 0xD1, 0xD2, 0xD3,
                      0xF6, 0xF7, 0xFE, 0xFF})
            modrm[k] = true;
        for (int k = 0x80; k <= 0x8F; k++) modrm[k] = true;
        for (int k = 0xD8; k <= 0xDF; k++) modrm[k] = true;
        for (int k : {0x6A, 0x6B, 0x80, 0x82, 0x83, 0xA8, 0xC0, 0xC1, 0xC6, 0xCD, 0xD4, 0xD5, 0xE4, 0xE5,
                      0xE6, 0xE7, 0xEB})
            imm[k] = IB;
        for (int k = 0x70; k <= 0x7F; k++) imm[k] = IB;
        for (int k = 0xB0; k <= 0xB7; k++) imm[k] = IB;
        for (int k = 0xB8; k <= 0xBF; k++) imm[k] = IZ;
        for (int k = 0xE0; k <= 0xE3; k++) imm[k] = IB;
        for (int k : {0x68, 0x69, 0x81, 0xA9, 0xC7, 0xE8, 0xE9}) imm[k] = IZ;
        imm[0xC2] = imm[0xCA] = IW;
        imm[0xC8] = IWB;
        imm[0x9A] = imm[0xEA] = PTR;
        for (int k = 0xA0; k <= 0xA3; k++) imm[k] = MOFFS;
        // After 0F.
        for (int k : {0x00, 0x01, 0x02, 0x03, 0x20, 0x21, 0x22, 0x23, 0x24, 0x26, 0xA3, 0xA4, 0xA5, 0xAB,
                      0xAC, 0xAD, 0xAF, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1})
            modrm[0x100 + k] = true;
        for (int k = 0x90; k <= 0x9F; k++) modrm[0x100 + k] = true;
        for (int k = 0xB0; k <= 0xB7; k++) modrm[0x100 + k] = true;
        for (int k = 0x80; k <= 0x8F; k++) imm[0x100 + k] = IZ;
        imm[0x1A4] = imm[0x1AC] = imm[0x1BA] = IB;
        for (int k = 0; k < 512; k++) lock[k] = NEVER;
        for (int k = 0; k < 0x38; k += 8) lock[k] = lock[k + 1] = MEMORY;  // ADD ... XOR E, G
        for (int k : {0x86, 0x87, 0x1A3, 0x1AB, 0x1B3, 0x1BB, 0x1B0, 0x1B1, 0x1C0, 0x1C1}) lock[k] = MEMORY;
        for (int k : {0x80, 0x81, 0x82, 0x83, 0xF6, 0xF7, 0xFE, 0xFF, 0x1BA}) lock[k] = GROUP;
        for (int k = 0x70; k <= 0x7F; k++) relative[k] = relative[0x110 + k] = true;
        for (int k : {0xE0, 0xE1, 0xE2, 0xE3, 0xE8, 0xE9, 0xEB}) relative[k] = true;
        for (int k : {0x6A, 0x6B, 0x83}) signedByte[k] = true;
    }
};

const OpInfo info;

// LOCK with anything but a memory operand of a lockable instruction is #UD.
bool Lockable(const Insn& i) {
    if (!i.mem) return false;
    switch (info.lock[i.op]) {
    case MEMORY: return true;
    case GROUP:
        switch (i.op) {
        case 0x80: case 0x81: case 0x82: case 0x83: return i.reg != 7;  // not CMP
        case 0xF6: case 0xF7: return i.reg == 2 || i.reg == 3;          // NOT, NEG
        case 0xFE: case 0xFF: return i.reg < 2;                         // INC, DEC
        default: return i.reg >= 4;                                     // BT, BTS, BTR, BTC
        }
    default: return false;
    }
}

const int MAX_LENGTH = 15;

// The checked fetch, near a limit or a region's end: a copy of the code
// bytes that can be fetched, with the fault the first missing byte raises.
// Held to one region, a byte past its end that another region maps is a
// crossing (CAUGHT_CROSSING).
struct Fetcher {
    const uint8_t* p;
    uint32_t eip;
    uint32_t valid = 0;
    uint32_t pos = 0;
    FaultKind missing = FaultKind::GP;
    uint32_t missingAddress = 0;
    bool crosses = false;
    uint8_t copy[MAX_LENGTH];

    Fetcher(Cpu& c, uint32_t off, const Cpu::Region* within) : p(copy), eip(off) {
        const Segment& cs = c.seg[CS];
        uint64_t room = off <= cs.hi ? uint64_t(cs.hi) - off + 1 : 0;
        uint32_t lin = cs.base + off;
        while (valid < MAX_LENGTH) {
            if (valid >= room) {
                missing = FaultKind::GP;
                missingAddress = off + valid;
                break;
            }
            uint32_t at = lin + valid;
            const Cpu::Region* r = within && at - within->linear < within->size ? within : c.FindRegion(at, 1);
            if (!r || !(r->perms & MAP_READ)) {
                missing = FaultKind::PF;
                missingAddress = at;
                break;
            }
            if (within && r != within) {
                crosses = true;
                break;
            }
            copy[valid] = r->host[at - r->linear];
            valid++;
        }
    }

    uint8_t Byte(Cpu& c) {
        if (pos >= valid) {
            if (pos >= MAX_LENGTH) Raise(c, FaultKind::GP, eip + pos, 0);
            if (crosses) std::longjmp(*c.catcher_, CAUGHT_CROSSING);
            Raise(c, missing, missingAddress, 0);
        }
        return p[pos++];
    }
    uint16_t Word(Cpu& c) {
        uint16_t lo = Byte(c);
        return uint16_t(lo | Byte(c) << 8);
    }
    uint32_t Dword(Cpu& c) {
        uint32_t lo = Word(c);
        return lo | uint32_t(Word(c)) << 16;
    }
};

// Straight from host memory, when the segment and the region hold at least
// FAST_ROOM bytes from EIP: enough for 15 bytes and the longest tail.
const uint32_t FAST_ROOM = 32;
struct Direct {
    const uint8_t* p;
    uint32_t pos = 0;
    uint8_t Byte(Cpu&) { return p[pos++]; }
    uint16_t Word(Cpu&) {
        uint16_t v;
        std::memcpy(&v, p + pos, 2);
        pos += 2;
        return v;
    }
    uint32_t Dword(Cpu&) {
        uint32_t v;
        std::memcpy(&v, p + pos, 4);
        pos += 4;
        return v;
    }
};

const uint8_t NO_REG = EAX;  // with a mask of 0

void SetBase(Insn& i, int r) {
    i.base = uint8_t(r);
    i.baseMask = 0xFFFFFFFFu;
}
void SetIndex(Insn& i, int r, int scale) {
    i.index = uint8_t(r);
    i.scale = uint8_t(scale);
    i.indexMask = 0xFFFFFFFFu;
}

// The effective offset of a memory operand: its registers and displacement.
template <typename F> void DecodeAddress(Cpu& c, Insn& i, F& f, int override) {
    int def = DS;
    if (!i.a32) {
        static const int8_t bases[8] = {EBX, EBX, EBP, EBP, -1, -1, EBP, EBX};
        static const int8_t indexes[8] = {ESI, EDI, ESI, EDI, ESI, EDI, -1, -1};
        if (i.mod == 0 && i.rm == 6) {
            i.disp = f.Word(c);
        } else {
            if (bases[i.rm] >= 0) SetBase(i, bases[i.rm]);
            if (indexes[i.rm] >= 0) SetIndex(i, indexes[i.rm], 0);
            if (bases[i.rm] == EBP) def = SS;
            if (i.mod == 1) i.disp = uint32_t(int32_t(int8_t(f.Byte(c))));
            else if (i.mod == 2) i.disp = f.Word(c);
        }
    } else {
        int base = i.rm;
        if (i.rm == 4) {
            uint8_t sib = f.Byte(c);
            int index = (sib >> 3) & 7;
            base = sib & 7;
            if (index != 4) SetIndex(i, index, sib >> 6);
        }
        if (base == 5 && i.mod == 0) {
            i.disp = f.Dword(c);
        } else {
            SetBase(i, base);
            if (base == ESP || base == EBP) def = SS;
            if (base == ESP) i.espBase = true;
        }
        if (i.mod == 1) i.disp += uint32_t(int8_t(f.Byte(c)));
        else if (i.mod == 2) i.disp += f.Dword(c);
    }
    if (override < 0) i.segment = uint8_t(def);
    i.based = i.a32 && i.baseMask && !i.indexMask;
}

template <typename F, bool PREFIXED> void DecodeFrom(Cpu& c, Insn& i, F& f, uint32_t op, uint32_t off, bool* ends);

// Instructions without a prefix, the common case, take a path of their own.
template <typename F> void DecodeWith(Cpu& c, Insn& i, F& f, uint32_t off, bool* ends) {
    uint32_t op = f.Byte(c);
    if (info.prefix[op]) DecodeFrom<F, true>(c, i, f, op, off, ends);
    else DecodeFrom<F, false>(c, i, f, op, off, ends);
}

template <typename F, bool PREFIXED> void DecodeFrom(Cpu& c, Insn& i, F& f, uint32_t op, uint32_t off, bool* ends) {
    bool big = c.seg[CS].big;
    i.start = off;
    i.o32 = big;
    i.a32 = big;
    i.rep = 0;
    bool lock = false;
    int override = -1;
    while (PREFIXED && info.prefix[op]) {
        switch (op) {
        case 0x26: override = ES; break;
        case 0x2E: override = CS; break;
        case 0x36: override = SS; break;
        case 0x3E: override = DS; break;
        case 0x64: override = FS; break;
        case 0x65: override = GS; break;
        case 0x66: i.o32 = !big; break;
        case 0x67: i.a32 = !big; break;
        case 0xF0: lock = true; break;
        default: i.rep = uint8_t(op); break;  // F2, F3
        }
        if (f.pos >= MAX_LENGTH) Raise(c, FaultKind::GP, off + f.pos, 0);
        op = f.Byte(c);
    }
    if (op == 0x0F) op = 0x100 | f.Byte(c);
    i.op = uint16_t(op);
    i.segment = uint8_t(override >= 0 ? override : DS);
    i.mem = false;
    i.espBase = false;
    i.inverted = false;
    i.turnable = false;
    i.based = false;
    i.exits = 0;
    i.stays = 0;
    i.mod = i.reg = i.rm = 0;
    i.deferred = 0;
    i.base = i.index = NO_REG;
    i.scale = 0;
    i.baseMask = i.indexMask = 0;
    i.disp = 0;
    i.addrMask = i.a32 ? 0xFFFFFFFFu : 0xFFFFu;
    i.imm = i.imm2 = 0;
    i.fault = FaultKind::None;
    if (info.modrm[op]) {
        uint8_t m = f.Byte(c);
        i.mod = m >> 6;
        i.reg = (m >> 3) & 7;
        i.rm = m & 7;
        if (i.mod != 3) {
            i.mem = true;
            DecodeAddress(c, i, f, override);
        }
    }
    uint8_t kind = info.imm[op];
    if (kind == IB) {
        i.imm = f.Byte(c);
        if (info.signedByte[op] || info.relative[op]) i.imm = uint32_t(int32_t(int8_t(i.imm)));
    } else if (kind == IZ) {
        i.imm = i.o32 ? f.Dword(c) : f.Word(c);
    } else if (kind != NONE) {
        switch (kind) {
        case IW: i.imm = f.Word(c); break;
        case IWB:
            i.imm = f.Word(c);
            i.imm2 = f.Byte(c);
            break;
        case PTR:
            i.imm = i.o32 ? f.Dword(c) : f.Word(c);
            i.imm2 = f.Word(c);
            break;
        default: i.imm = i.a32 ? f.Dword(c) : f.Word(c); break;  // MOFFS
        }
    }
    // TEST in group 3 carries an immediate.
    if ((op == 0xF6 || op == 0xF7) && i.reg < 2) i.imm = op == 0xF6 ? f.Byte(c) : (i.o32 ? f.Dword(c) : f.Word(c));
    if (op == 0xD0 || op == 0xD1) i.imm = 1;  // shift by 1
    if (f.pos > MAX_LENGTH) Raise(c, FaultKind::GP, off + MAX_LENGTH, 0);
    if (PREFIXED && lock && !Lockable(i)) Raise(c, FaultKind::UD);
    i.next = big ? off + f.pos : ((off + f.pos) & 0xFFFF);
    if (info.relative[op]) i.imm = i.o32 ? i.next + i.imm : ((i.next + i.imm) & 0xFFFF);  // the target
    i.exec = PickHandler(i, ends);
}

void RaiseDecoded(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Raise(c, i->fault, i->imm, uint16_t(i->imm2));
}

}  // namespace

namespace {

// Decodes with fetcher f; a fault becomes an instruction that raises it.
// False when the bytes run into another region.
template <typename F> [[gnu::noinline]] bool DecodeCaught(Cpu& c, Insn& i, F& f, uint32_t offset, bool* ends) {
    const Fault saved = c.fault_;
    std::jmp_buf here;
    std::jmp_buf* outer = c.catcher_;
    c.catcher_ = &here;
    switch (setjmp(here)) {
    case 0:
        DecodeWith(c, i, f, offset, ends);
        c.catcher_ = outer;
        return true;
    case CAUGHT_CROSSING:
        c.catcher_ = outer;
        c.fault_ = saved;
        return false;
    default:
        c.catcher_ = outer;
        i.exec = RaiseDecoded;
        i.fault = c.fault_.kind;
        i.imm = c.fault_.address;
        i.imm2 = c.fault_.code;
        i.start = i.next = offset;
        *ends = true;
        c.fault_ = saved;
        return true;
    }
}

}  // namespace

bool DecodeInsn(Cpu& c, uint32_t offset, const Cpu::Region* r, Insn& i, bool* ends, uint32_t* length) {
    i.deferred = 0;
    const Segment& cs = c.seg[CS];
    uint32_t linear = cs.base + offset;
    uint64_t room = offset <= cs.hi ? uint64_t(cs.hi) - offset + 1 : 0;
    if (r && linear - r->linear < r->size && (r->perms & MAP_READ)) {
        uint64_t inRegion = r->size - (linear - r->linear);
        if (inRegion < room) room = inRegion;
    } else {
        room = 0;
    }
    bool ok;
    if (room >= FAST_ROOM) {
        Direct f{r->host + (linear - r->linear)};
        ok = DecodeCaught(c, i, f, offset, ends);
        *length = f.pos;
    } else {
        Fetcher f(c, offset, r);
        ok = DecodeCaught(c, i, f, offset, ends);
        *length = f.pos < f.valid ? f.pos : f.valid;
    }
    if (ok && IsJcc(i.op) && i.fault == FaultKind::None && i.imm > cs.limit) i.exec = JccPastLimit();
    return ok;
}

bool Decode(Cpu& c, Insn& i) {
    bool ends;
    Fetcher f(c, c.eip, nullptr);
    std::jmp_buf here;
    std::jmp_buf* outer = c.catcher_;
    c.catcher_ = &here;
    if (setjmp(here)) {
        c.catcher_ = outer;
        return false;
    }
    DecodeWith(c, i, f, c.eip, &ends);
    c.catcher_ = outer;
    c.eip = i.next;
    return true;
}

}  // namespace cpu
