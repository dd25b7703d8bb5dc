// MOVS, CMPS, SCAS, LODS, STOS in both address sizes, with REP, REPE and
// REPNE. Every iteration past the first spends one step of the budget; a
// run that stops inside a REP leaves the instruction to be resumed. Each
// iteration is complete in itself (its registers move after its accesses):
// a fault keeps the ones before it, and a set TF traps after each.
#include "cpu/alu.h"

namespace cpu {

namespace {

enum Kind { MOVS, CMPS, STOS, LODS, SCAS };

struct Index {
    Cpu& c;
    bool a32;
    uint32_t Get(int r) const { return a32 ? c.reg[r] : (c.reg[r] & 0xFFFF); }
    void Step(int r, int32_t delta) {
        if (a32) c.reg[r] += uint32_t(delta);
        else SetReg<uint16_t>(c, r, uint16_t(c.reg[r] + uint32_t(delta)));
    }
};

template <typename T, Kind K> void Once(Cpu& c, const Insn& i, Index& x) {
    int32_t delta = (c.eflags & DF) ? -int32_t(sizeof(T)) : int32_t(sizeof(T));
    switch (K) {
    case MOVS:
        Write<T>(c, ES, x.Get(EDI), Read<T>(c, i.segment, x.Get(ESI)));
        x.Step(ESI, delta);
        x.Step(EDI, delta);
        break;
    case CMPS: {
        T a = Read<T>(c, i.segment, x.Get(ESI));
        T b = Read<T>(c, ES, x.Get(EDI));
        SubFlags<T>(c, a, b, 0);
        x.Step(ESI, delta);
        x.Step(EDI, delta);
        break;
    }
    case STOS:
        Write<T>(c, ES, x.Get(EDI), GetReg<T>(c, EAX));
        x.Step(EDI, delta);
        break;
    case LODS:
        SetReg<T>(c, EAX, Read<T>(c, i.segment, x.Get(ESI)));
        x.Step(ESI, delta);
        break;
    case SCAS:
        SubFlags<T>(c, GetReg<T>(c, EAX), Read<T>(c, ES, x.Get(EDI)), 0);
        x.Step(EDI, delta);
        break;
    }
}

template <typename T, Kind K> void String(Cpu& c, Insn& i) {
    Index x{c, i.a32};
    if (!i.rep) {
        Once<T, K>(c, i, x);
        return;
    }
    for (;;) {
        uint32_t count = x.Get(ECX);
        if (count == 0) return;
        Once<T, K>(c, i, x);
        x.Step(ECX, -1);
        if (K == CMPS || K == SCAS) {
            bool zf = (c.eflags & ZF) != 0;
            if ((i.rep == 0xF3 && !zf) || (i.rep == 0xF2 && zf)) return;
        }
        if (count == 1) return;
        if (c.budget_ == 0) {
            c.eip = i.start;  // resumed by the next run
            return;
        }
        c.budget_--;
    }
}

template <Kind K> void Byte(Cpu& c, Insn& i) { String<uint8_t, K>(c, i); }
template <Kind K> void Sized(Cpu& c, Insn& i) {
    if (i.o32) String<uint32_t, K>(c, i);
    else String<uint16_t, K>(c, i);
}

}  // namespace

void InstallStrings(Handler* t) {
    t[0xA4] = Byte<MOVS>;
    t[0xA5] = Sized<MOVS>;
    t[0xA6] = Byte<CMPS>;
    t[0xA7] = Sized<CMPS>;
    t[0xAA] = Byte<STOS>;
    t[0xAB] = Sized<STOS>;
    t[0xAC] = Byte<LODS>;
    t[0xAD] = Sized<LODS>;
    t[0xAE] = Byte<SCAS>;
    t[0xAF] = Sized<SCAS>;
}

}  // namespace cpu
