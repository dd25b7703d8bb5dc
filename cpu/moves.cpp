// MOV in all forms, MOVZX/MOVSX, LEA, the far pointer loads, XCHG, XADD,
// CMPXCHG, BSWAP, XLAT, the conversions and LAHF/SAHF.
#include "cpu/alu.h"

namespace cpu {

namespace {

void MovEbGb(Cpu& c, Insn& i) { SetE<uint8_t>(c, i, GetReg8(c, i.reg)); }
void MovEvGv(Cpu& c, Insn& i) {
    if (i.o32) SetE<uint32_t>(c, i, c.reg[i.reg]);
    else SetE<uint16_t>(c, i, uint16_t(c.reg[i.reg]));
}
void MovGbEb(Cpu& c, Insn& i) { SetReg8(c, i.reg, GetE<uint8_t>(c, i)); }
void MovGvEv(Cpu& c, Insn& i) {
    if (i.o32) c.reg[i.reg] = GetE<uint32_t>(c, i);
    else SetReg<uint16_t>(c, i.reg, GetE<uint16_t>(c, i));
}
void MovEvSw(Cpu& c, Insn& i) {
    if (i.reg > GS) Raise(c, FaultKind::UD);
    uint16_t v = c.seg[i.reg].selector;
    if (i.mem) Write<uint16_t>(c, i.segment, i.ea, v);
    else if (i.o32) c.reg[i.rm] = v;
    else SetReg<uint16_t>(c, i.rm, v);
}
void MovSwEw(Cpu& c, Insn& i) {
    if (i.reg > GS || i.reg == CS) Raise(c, FaultKind::UD);
    LoadDataSegment(c, i.reg, GetE<uint16_t>(c, i));
    if (i.reg == SS) c.noTrap_ = true;
}
void Lea(Cpu& c, Insn& i) {
    if (!i.mem) Raise(c, FaultKind::UD);
    if (i.o32) c.reg[i.reg] = i.ea;
    else SetReg<uint16_t>(c, i.reg, uint16_t(i.ea));
}
void MovAlMoffs(Cpu& c, Insn& i) { SetReg8(c, EAX, Read<uint8_t>(c, i.segment, i.imm)); }
void MovEaxMoffs(Cpu& c, Insn& i) {
    if (i.o32) c.reg[EAX] = Read<uint32_t>(c, i.segment, i.imm);
    else SetReg<uint16_t>(c, EAX, Read<uint16_t>(c, i.segment, i.imm));
}
void MovMoffsAl(Cpu& c, Insn& i) { Write<uint8_t>(c, i.segment, i.imm, uint8_t(c.reg[EAX])); }
void MovMoffsEax(Cpu& c, Insn& i) {
    if (i.o32) Write<uint32_t>(c, i.segment, i.imm, c.reg[EAX]);
    else Write<uint16_t>(c, i.segment, i.imm, uint16_t(c.reg[EAX]));
}
void MovRegIb(Cpu& c, Insn& i) { SetReg8(c, i.op & 7, uint8_t(i.imm)); }
void MovRegIv(Cpu& c, Insn& i) {
    if (i.o32) c.reg[i.op & 7] = i.imm;
    else SetReg<uint16_t>(c, i.op & 7, uint16_t(i.imm));
}
// C6 and C7 are MOV only with a reg field of 0.
void MovEbIb(Cpu& c, Insn& i) {
    if (i.reg != 0) Raise(c, FaultKind::UD);
    SetE<uint8_t>(c, i, uint8_t(i.imm));
}
void MovEvIv(Cpu& c, Insn& i) {
    if (i.reg != 0) Raise(c, FaultKind::UD);
    if (i.o32) SetE<uint32_t>(c, i, i.imm);
    else SetE<uint16_t>(c, i, uint16_t(i.imm));
}

void SetGv(Cpu& c, Insn& i, uint32_t v) {
    if (i.o32) c.reg[i.reg] = v;
    else SetReg<uint16_t>(c, i.reg, uint16_t(v));
}
void MovzxB(Cpu& c, Insn& i) { SetGv(c, i, GetE<uint8_t>(c, i)); }
void MovzxW(Cpu& c, Insn& i) { SetGv(c, i, GetE<uint16_t>(c, i)); }
void MovsxB(Cpu& c, Insn& i) { SetGv(c, i, uint32_t(int32_t(int8_t(GetE<uint8_t>(c, i))))); }
void MovsxW(Cpu& c, Insn& i) { SetGv(c, i, uint32_t(int32_t(int16_t(GetE<uint16_t>(c, i))))); }

// LDS, LES, LSS, LFS, LGS: offset then selector from memory.
void LoadFarPointer(Cpu& c, Insn& i, int s) {
    if (!i.mem) Raise(c, FaultKind::UD);
    uint32_t off = i.o32 ? Read<uint32_t>(c, i.segment, i.ea) : Read<uint16_t>(c, i.segment, i.ea);
    uint16_t sel = Read<uint16_t>(c, i.segment, EaPlus(i, i.o32 ? 4 : 2));
    LoadDataSegment(c, s, sel);
    SetGv(c, i, off);
}
void Les(Cpu& c, Insn& i) { LoadFarPointer(c, i, ES); }
void Lds(Cpu& c, Insn& i) { LoadFarPointer(c, i, DS); }
void Lss(Cpu& c, Insn& i) { LoadFarPointer(c, i, SS); }
void Lfs(Cpu& c, Insn& i) { LoadFarPointer(c, i, FS); }
void Lgs(Cpu& c, Insn& i) { LoadFarPointer(c, i, GS); }

void XchgEbGb(Cpu& c, Insn& i) {
    uint8_t a = GetE<uint8_t>(c, i);
    SetE<uint8_t>(c, i, GetReg8(c, i.reg));
    SetReg8(c, i.reg, a);
}
template <typename T> void XchgEv(Cpu& c, Insn& i) {
    T a = GetE<T>(c, i);
    SetE<T>(c, i, GetReg<T>(c, i.reg));
    SetReg<T>(c, i.reg, a);
}
void XchgEvGv(Cpu& c, Insn& i) { i.o32 ? XchgEv<uint32_t>(c, i) : XchgEv<uint16_t>(c, i); }
void XchgEaxReg(Cpu& c, Insn& i) {
    int r = i.op & 7;
    if (i.o32) {
        uint32_t t = c.reg[EAX];
        c.reg[EAX] = c.reg[r];
        c.reg[r] = t;
    } else {
        uint16_t t = uint16_t(c.reg[EAX]);
        SetReg<uint16_t>(c, EAX, uint16_t(c.reg[r]));
        SetReg<uint16_t>(c, r, t);
    }
}

// The register takes the old destination; with both operands one register,
// the sum is what stays. To memory the register is written after the store.
template <typename T> void XaddT(Cpu& c, Insn& i) {
    T d = GetModify<T>(c, i);
    T s = GetReg<T>(c, i.reg);
    T sum = AddFlags<T>(c, d, s, 0);
    if (i.mem) {
        SetE<T>(c, i, sum);
        SetReg<T>(c, i.reg, d);
    } else {
        SetReg<T>(c, i.reg, d);
        SetE<T>(c, i, sum);
    }
}
void XaddB(Cpu& c, Insn& i) { XaddT<uint8_t>(c, i); }
void XaddV(Cpu& c, Insn& i) { i.o32 ? XaddT<uint32_t>(c, i) : XaddT<uint16_t>(c, i); }

template <typename T> void CmpxchgT(Cpu& c, Insn& i) {
    T d = GetModify<T>(c, i);
    T a = GetReg<T>(c, EAX);
    SubFlags<T>(c, a, d, 0);
    if (a == d) {
        SetE<T>(c, i, GetReg<T>(c, i.reg));
    } else {
        if (i.mem) SetE<T>(c, i, d);  // the 486 writes the old value back
        SetReg<T>(c, EAX, d);
    }
}
void CmpxchgB(Cpu& c, Insn& i) { CmpxchgT<uint8_t>(c, i); }
void CmpxchgV(Cpu& c, Insn& i) { i.o32 ? CmpxchgT<uint32_t>(c, i) : CmpxchgT<uint16_t>(c, i); }

void Bswap(Cpu& c, Insn& i) {
    int r = i.op & 7;
    if (i.o32) c.reg[r] = __builtin_bswap32(c.reg[r]);
    else SetReg<uint16_t>(c, r, 0);  // 16-bit BSWAP is undefined; the 486 clears the word
}

void Xlat(Cpu& c, Insn& i) {
    uint32_t off = c.reg[EBX] + (c.reg[EAX] & 0xFF);
    if (!i.a32) off &= 0xFFFF;
    SetReg8(c, EAX, Read<uint8_t>(c, i.segment, off));
}

void Cbw(Cpu& c, Insn& i) {
    if (i.o32) c.reg[EAX] = uint32_t(int32_t(int16_t(c.reg[EAX])));
    else SetReg<uint16_t>(c, EAX, uint16_t(int16_t(int8_t(c.reg[EAX]))));
}
void Cwd(Cpu& c, Insn& i) {
    if (i.o32) c.reg[EDX] = (c.reg[EAX] & 0x80000000u) ? 0xFFFFFFFFu : 0;
    else SetReg<uint16_t>(c, EDX, (c.reg[EAX] & 0x8000) ? 0xFFFF : 0);
}
void Lahf(Cpu& c, Insn&) { SetReg8(c, 4, uint8_t((c.eflags & (SF | ZF | AF | PF | CF)) | 2)); }
void Sahf(Cpu& c, Insn&) {
    uint32_t mask = SF | ZF | AF | PF | CF;
    c.eflags = (c.eflags & ~mask) | (GetReg8(c, 4) & mask);
}
void Salc(Cpu& c, Insn&) { SetReg8(c, EAX, (c.eflags & CF) ? 0xFF : 0); }
void Nop(Cpu&, Insn&) {}

}  // namespace

void InstallMoves(Handler* t) {
    t[0x88] = MovEbGb;
    t[0x89] = MovEvGv;
    t[0x8A] = MovGbEb;
    t[0x8B] = MovGvEv;
    t[0x8C] = MovEvSw;
    t[0x8D] = Lea;
    t[0x8E] = MovSwEw;
    t[0xA0] = MovAlMoffs;
    t[0xA1] = MovEaxMoffs;
    t[0xA2] = MovMoffsAl;
    t[0xA3] = MovMoffsEax;
    for (int k = 0; k < 8; k++) {
        t[0xB0 + k] = MovRegIb;
        t[0xB8 + k] = MovRegIv;
        t[0x1C8 + k] = Bswap;
    }
    t[0xC6] = MovEbIb;
    t[0xC7] = MovEvIv;
    t[0x1B6] = MovzxB;
    t[0x1B7] = MovzxW;
    t[0x1BE] = MovsxB;
    t[0x1BF] = MovsxW;
    t[0xC4] = Les;
    t[0xC5] = Lds;
    t[0x1B2] = Lss;
    t[0x1B4] = Lfs;
    t[0x1B5] = Lgs;
    t[0x86] = XchgEbGb;
    t[0x87] = XchgEvGv;
    t[0x90] = Nop;
    for (int k = 0x91; k <= 0x97; k++) t[k] = XchgEaxReg;
    t[0x1C0] = XaddB;
    t[0x1C1] = XaddV;
    t[0x1B0] = CmpxchgB;
    t[0x1B1] = CmpxchgV;
    t[0xD7] = Xlat;
    t[0x98] = Cbw;
    t[0x99] = Cwd;
    t[0x9F] = Lahf;
    t[0x9E] = Sahf;
    t[0xD6] = Salc;
    t[0x9B] = Nop;  // WAIT: no coprocessor, nothing pending
}

}  // namespace cpu
