// MOVS, CMPS, SCAS, LODS, STOS in both address sizes, with REP, REPE and
// REPNE. Every iteration past the first spends one step of the budget; a
// run that stops inside a REP leaves the instruction to be resumed. Each
// iteration is complete in itself (its registers move after its accesses):
// a fault keeps the ones before it, and a set TF traps after each. A
// repeated MOVS, STOS or LODS whose whole run lies in one region, inside
// its limits and without wrapping, is made at once. A repeated CMPS, SCAS
// or LODS ends its block; a repeated MOVS or STOS goes on in it when made
// at once as a short run, and leaves it otherwise. One iteration whose
// accesses are fast ones, and a short run made at once, take paths without
// a call; the rest is out of line.
#include "cpu/alu.h"
#include "cpu/blocks.h"

namespace cpu {

namespace {

enum Kind { MOVS, CMPS, STOS, LODS, SCAS };

// ESI, EDI and ECX as the address size has them: SI, DI and CX with 16 bits.
struct Index {
    uint32_t mask;
    uint32_t Get(const Cpu& c, int r) const { return c.reg[r] & mask; }
    void Step(Cpu& c, int r, uint32_t delta) const { c.reg[r] = (c.reg[r] & ~mask) | ((c.reg[r] + delta) & mask); }
};

// One iteration with 32-bit addresses when its accesses are fast ones
// (TryRead, TryWrite), or false with nothing done. (With 16-bit ones, a
// single one takes the full path, Once.)
template <typename T, Kind K> inline bool TryOnce(Cpu& c, const Insn* i) {
    const Index X{0xFFFFFFFFu};  // 32-bit addresses
    uint32_t delta = (c.eflags & DF) ? uint32_t(-int32_t(sizeof(T))) : uint32_t(sizeof(T));
    T a, b;
    switch (K) {
    case MOVS:
        if (!TryRead<T>(c, i->segment, X.Get(c, ESI), &a) || !TryWrite<T>(c, ES, X.Get(c, EDI), a)) return false;
        X.Step(c, ESI, delta);
        X.Step(c, EDI, delta);
        break;
    case CMPS:
        if (!TryRead<T>(c, i->segment, X.Get(c, ESI), &a) || !TryRead<T>(c, ES, X.Get(c, EDI), &b)) return false;
        SubFlags<T>(c, a, b, 0);
        X.Step(c, ESI, delta);
        X.Step(c, EDI, delta);
        break;
    case STOS:
        if (!TryWrite<T>(c, ES, X.Get(c, EDI), GetReg<T>(c, EAX))) return false;
        X.Step(c, EDI, delta);
        break;
    case LODS:
        if (!TryRead<T>(c, i->segment, X.Get(c, ESI), &a)) return false;
        SetReg<T>(c, EAX, a);
        X.Step(c, ESI, delta);
        break;
    case SCAS:
        if (!TryRead<T>(c, ES, X.Get(c, EDI), &b)) return false;
        SubFlags<T>(c, GetReg<T>(c, EAX), b, 0);
        X.Step(c, EDI, delta);
        break;
    }
    return true;
}

template <typename T, Kind K> inline void Once(Cpu& c, const Insn* i) {
    const Index X{i->addrMask};
    uint32_t delta = (c.eflags & DF) ? uint32_t(-int32_t(sizeof(T))) : uint32_t(sizeof(T));
    switch (K) {
    case MOVS:
        Write<T>(c, ES, X.Get(c, EDI), Read<T>(c, i->segment, X.Get(c, ESI)));
        X.Step(c, ESI, delta);
        X.Step(c, EDI, delta);
        break;
    case CMPS: {
        T a = Read<T>(c, i->segment, X.Get(c, ESI));
        T b = Read<T>(c, ES, X.Get(c, EDI));
        SubFlags<T>(c, a, b, 0);
        X.Step(c, ESI, delta);
        X.Step(c, EDI, delta);
        break;
    }
    case STOS:
        Write<T>(c, ES, X.Get(c, EDI), GetReg<T>(c, EAX));
        X.Step(c, EDI, delta);
        break;
    case LODS:
        SetReg<T>(c, EAX, Read<T>(c, i->segment, X.Get(c, ESI)));
        X.Step(c, ESI, delta);
        break;
    case SCAS:
        SubFlags<T>(c, GetReg<T>(c, EAX), Read<T>(c, ES, X.Get(c, EDI)), 0);
        X.Step(c, EDI, delta);
        break;
    }
}

// The host address of the lowest of bytes bytes that a run of elements of
// size bytes covers from off, upwards or downwards, when they all lie in
// the segment's one region, inside its limits, without wrapping.
[[gnu::always_inline]] inline bool Span(const Cpu& c, int s, uint32_t off, uint64_t bytes, uint32_t size, bool down,
                                       bool write, bool a32, uintptr_t* host) {
    const Segment& g = c.seg[s];
    uint64_t low = off;
    if (down) {
        if (uint64_t(off) + size < bytes) return false;
        low = uint64_t(off) + size - bytes;
    }
    if (low + bytes - 1 > (a32 ? 0xFFFFFFFFull : 0xFFFFull)) return false;
    int64_t span = write ? g.fastWriteSpan : g.fastReadSpan;
    if (int64_t(uint32_t(uint32_t(low) - g.lo)) + int64_t(bytes - 1) > span) return false;
    *host = g.bias + uintptr_t(low);
    return true;
}

// A repeated MOVS or STOS of at most SHORT_RUN bytes, going up with 32-bit
// addresses, whole in the budget and in fast accesses, and not into
// decoded code: element by element inline, with no call. False with
// nothing done otherwise.
const uint32_t SHORT_RUN = 64;

template <typename T, Kind K> inline bool ShortRun(Cpu& c, const Insn* i) {
    uint32_t count = c.reg[ECX];
    uint32_t bytes = count * uint32_t(sizeof(T));
    if (!i->a32 || (c.eflags & DF) || count == 0 || count > SHORT_RUN / sizeof(T) || count - 1 > c.budget_)
        return false;
    uint32_t di = c.reg[EDI], si = c.reg[ESI];
    const Segment& es = c.seg[ES];
    const Segment& sg = c.seg[i->segment];
    uint8_t* d = reinterpret_cast<uint8_t*>(es.bias + di);
    if (!Fits(di, es.lo, es.fastWriteSpan, bytes) || uint64_t(di) + bytes > 0x100000000ull ||
        (es.nearCode && IntoCode(c, uintptr_t(d), bytes)))
        return false;
    if (K == MOVS) {
        if (!Fits(si, sg.lo, sg.fastReadSpan, bytes) || uint64_t(si) + bytes > 0x100000000ull) return false;
        const uint8_t* from = reinterpret_cast<const uint8_t*>(sg.bias + si);
        T v;
        for (uint32_t k = 0; k < bytes; k += sizeof(T)) {  // each read before it is written: the copy may run into its source
            std::memcpy(&v, from + k, sizeof(T));
            std::memcpy(d + k, &v, sizeof(T));
        }
        c.reg[ESI] = si + bytes;
    } else {
        T v = GetReg<T>(c, EAX);
        for (uint32_t k = 0; k < bytes; k += sizeof(T)) std::memcpy(d + k, &v, sizeof(T));
    }
    c.reg[EDI] = di + bytes;
    c.reg[ECX] = 0;
    c.budget_ -= count - 1;
    c.repeats_ += count - 1;
    Next(c, i);
    return true;
}

// Past the short run, a REP leaves its block: the budget of the rest of
// the block back (none where the REP ends it).
inline void LeaveBlock(Cpu& c, const Insn* i) {
    c.budget_ += i->left - 1u;
    Settle(c, i);
}

template <typename T, Kind K> inline bool Bulk(Cpu& c, const Insn* i) {
    const Index X{i->addrMask};
    bool a32 = i->a32;
    uint32_t count = X.Get(c, ECX);
    if (count < 2 || c.budget_ == 0) return false;
    uint64_t n = count;
    if (n - 1 > c.budget_) n = c.budget_ + 1;
    const uint32_t size = sizeof(T);
    bool down = (c.eflags & DF) != 0;
    uint64_t bytes = n * size;
    uintptr_t src = 0, dst = 0;
    if (K != STOS && !Span(c, i->segment, X.Get(c, ESI), bytes, size, down, false, a32, &src)) return false;
    if (K != LODS && !Span(c, ES, X.Get(c, EDI), bytes, size, down, true, a32, &dst)) return false;
    uint8_t* d = reinterpret_cast<uint8_t*>(dst);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    if (K == MOVS) {
        if (!down && (d <= s || d >= s + bytes)) {
            std::memmove(d, s, size_t(bytes));
        } else if (!down) {  // element by element, each read before it is written (the copy may run into its source)
            T v;
            for (uint64_t k = 0; k < bytes; k += size) {
                std::memcpy(&v, s + k, size);
                std::memcpy(d + k, &v, size);
            }
        } else {
            T v;
            for (uint64_t k = bytes; k > 0; k -= size) {
                std::memcpy(&v, s + k - size, size);
                std::memcpy(d + k - size, &v, size);
            }
        }
    } else if (K == STOS) {
        T v = GetReg<T>(c, EAX);
        if (size == 1) {
            std::memset(d, int(v), size_t(bytes));
        } else {
            for (uint64_t k = 0; k < bytes; k += size) std::memcpy(d + k, &v, size);
        }
    } else {  // LODS: the last element read
        T v;
        std::memcpy(&v, s + (down ? 0 : bytes - size), size);
        SetReg<T>(c, EAX, v);
    }
    uint32_t delta = down ? uint32_t(-bytes) : uint32_t(bytes);
    if (K != STOS) X.Step(c, ESI, delta);
    if (K != LODS) X.Step(c, EDI, delta);
    X.Step(c, ECX, uint32_t(-n));
    c.budget_ -= n - 1;
    c.repeats_ += n - 1;
    if (K != LODS) NoteWrite(c, dst, uint32_t(bytes));
    LeaveBlock(c, i);
    if (n == count) GotoFixed(c, i, i->next);
    else c.eip = i->start;  // resumed by the next run
    return true;
}

template <typename T, Kind K> [[gnu::noinline, gnu::cold]] void SingleSlow(Cpu& c, const Insn* i) {
    c.cur_ = i;
    Once<T, K>(c, i);
    Next(c, i);
}
template <typename T, Kind K> void Single(Cpu& c, const Insn* i) {
    if (!TryOnce<T, K>(c, i)) return SingleSlow<T, K>(c, i);
    Next(c, i);
}

template <typename T, Kind K> [[gnu::noinline]] void RepeatedSlow(Cpu& c, const Insn* i) {
    c.cur_ = i;
    const Index X{i->addrMask};
    if ((K == MOVS || K == STOS || K == LODS) && Bulk<T, K>(c, i)) return;
    for (;;) {
        uint32_t count = X.Get(c, ECX);
        if (count == 0) break;
        Once<T, K>(c, i);
        X.Step(c, ECX, uint32_t(-1));
        if (K == CMPS || K == SCAS) {
            bool zf = GetZF(c);
            if ((i->rep == 0xF3 && !zf) || (i->rep == 0xF2 && zf)) break;
        }
        if (count == 1) break;
        if (c.budget_ == 0) {
            LeaveBlock(c, i);
            c.eip = i->start;  // resumed by the next run
            return;
        }
        c.budget_--;
        c.repeats_++;
    }
    LeaveBlock(c, i);
    GotoFixed(c, i, i->next);
}
template <typename T, Kind K> void Repeated(Cpu& c, const Insn* i) {
    if ((K == MOVS || K == STOS) && ShortRun<T, K>(c, i)) return;
    RepeatedSlow<T, K>(c, i);
}

template <typename T, Kind K> Exec ByPrefix(const Insn& i, bool* ends) {
    *ends = i.rep != 0 && K != MOVS && K != STOS;
    if (i.rep) return Repeated<T, K>;
    return i.a32 ? Single<T, K> : SingleSlow<T, K>;
}

template <Kind K, bool BYTE> Exec Pick(const Insn& i, bool* ends) {
    if (BYTE) return ByPrefix<uint8_t, K>(i, ends);
    return i.o32 ? ByPrefix<uint32_t, K>(i, ends) : ByPrefix<uint16_t, K>(i, ends);
}

}  // namespace

void InstallStrings() {
    SetForm(0xA4, Picked(Pick<MOVS, true>));
    SetForm(0xA5, Picked(Pick<MOVS, false>));
    SetForm(0xA6, Picked(Pick<CMPS, true>));
    SetForm(0xA7, Picked(Pick<CMPS, false>));
    SetForm(0xAA, Picked(Pick<STOS, true>));
    SetForm(0xAB, Picked(Pick<STOS, false>));
    SetForm(0xAC, Picked(Pick<LODS, true>));
    SetForm(0xAD, Picked(Pick<LODS, false>));
    SetForm(0xAE, Picked(Pick<SCAS, true>));
    SetForm(0xAF, Picked(Pick<SCAS, false>));
}

}  // namespace cpu
