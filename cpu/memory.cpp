// The linear space: host regions, the region lookup and the slow paths.
#include "cpu/exec.h"

namespace cpu {

void DropAllCode(Cpu& c);  // blocks.cpp

bool Cpu::Map(uint32_t linear, uint32_t size, uint8_t* host, uint8_t permissions) {
    if (size == 0 || uint64_t(linear) + size > (uint64_t(1) << 32)) return false;
    Unmap(linear);
    for (int k = 0; k < regionCount_; k++) {
        const Region& r = regions_[k];
        if (linear < r.linear + uint64_t(r.size) && r.linear < linear + uint64_t(size)) return false;
    }
    if (regionCount_ == MAX_REGIONS) return false;
    regions_[regionCount_++] = Region{linear, size, host, permissions};
    lastRegion_ = nullptr;
    BindAll();
    DropAllCode(*this);
    return true;
}

void Cpu::Unmap(uint32_t linear) {
    for (int k = 0; k < regionCount_; k++) {
        if (regions_[k].linear == linear) {
            regions_[k] = regions_[--regionCount_];
            lastRegion_ = nullptr;
            BindAll();
            DropAllCode(*this);
            return;
        }
    }
}

void Cpu::Bind(Segment& s) {
    s.fastReadSpan = s.fastWriteSpan = -1;
    s.bias = 0;
    s.nearCode = false;
    if (s.lo > s.hi) return;
    uint64_t first = uint64_t(s.base) + s.lo, last = uint64_t(s.base) + s.hi;
    if (last > 0xFFFFFFFFu) return;  // wraps around the linear space
    const Region* r = nullptr;
    for (int k = 0; k < regionCount_; k++)
        if (first >= regions_[k].linear && last < uint64_t(regions_[k].linear) + regions_[k].size) r = &regions_[k];
    if (!r) return;
    s.bias = reinterpret_cast<uintptr_t>(r->host) + uintptr_t(s.base) - uintptr_t(r->linear);
    if (r->perms & MAP_READ) s.fastReadSpan = s.readSpan;
    if ((r->perms & MAP_WRITE) && (r->perms & MAP_READ)) s.fastWriteSpan = s.writeSpan;
    WatchCode();
}

void Cpu::WatchCode() {
    for (Segment& s : seg) {
        uintptr_t lo = s.bias + s.lo, hi = s.bias + s.hi;
        s.nearCode = s.fastWriteSpan >= 0 && lo < codeHi_ && hi >= codeLo_;
    }
}

void Cpu::BindAll() {
    for (Segment& s : seg) Bind(s);
}

const Cpu::Region* Cpu::FindRegion(uint32_t linear, uint32_t size) {
    const Region* last = lastRegion_;
    if (last && linear - last->linear < last->size && uint64_t(linear - last->linear) + size <= last->size)
        return last;
    for (int k = 0; k < regionCount_; k++) {
        const Region& r = regions_[k];
        if (linear - r.linear < r.size && uint64_t(linear - r.linear) + size <= r.size) {
            lastRegion_ = &r;
            return &r;
        }
    }
    return nullptr;
}

void SegmentFault(Cpu& c, int s, uint32_t off) { Raise(c, s == SS ? FaultKind::SS : FaultKind::GP, off, 0); }

namespace {

// The host bytes behind size linear bytes in one region, or a #PF.
uint8_t* Translate(Cpu& c, uint32_t linear, uint32_t size, bool write) {
    const Cpu::Region* r = c.FindRegion(linear, size);
    if (!r) {
        // Name the first byte that is not mapped.
        for (uint32_t k = 0; k < size; k++)
            if (!c.FindRegion(linear + k, 1)) Raise(c, FaultKind::PF, linear + k);
        Raise(c, FaultKind::PF, linear);  // spans two regions: byte by byte
    }
    if (!(r->perms & (write ? MAP_WRITE : MAP_READ))) Raise(c, FaultKind::PF, linear);
    return r->host + (linear - r->linear);
}

// The #PF that SlowWrite would raise, if any.
void ProbeWrite(Cpu& c, uint32_t linear, uint32_t size) {
    const Cpu::Region* r = c.FindRegion(linear, size);
    if (r && (r->perms & MAP_WRITE)) return;
    for (uint32_t k = 0; k < size; k++) Translate(c, linear + k, 1, true);
}

}  // namespace

void SlowRead(Cpu& c, uint32_t linear, void* out, uint32_t size) {
    uint8_t* p = static_cast<uint8_t*>(out);
    const Cpu::Region* r = c.FindRegion(linear, size);
    if (r && (r->perms & MAP_READ)) {
        std::memcpy(p, r->host + (linear - r->linear), size);
        return;
    }
    for (uint32_t k = 0; k < size; k++) p[k] = *Translate(c, linear + k, 1, false);
}

void SlowWrite(Cpu& c, uint32_t linear, const void* in, uint32_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(in);
    const Cpu::Region* r = c.FindRegion(linear, size);
    if (r && (r->perms & MAP_WRITE)) {
        uint8_t* to = r->host + (linear - r->linear);
        std::memcpy(to, p, size);
        NoteWrite(c, reinterpret_cast<uintptr_t>(to), size);
        return;
    }
    // Check every byte before writing any, so a faulting write changes nothing.
    for (uint32_t k = 0; k < size; k++) Translate(c, linear + k, 1, true);
    for (uint32_t k = 0; k < size; k++) {
        uint8_t* to = Translate(c, linear + k, 1, true);
        *to = p[k];
        NoteWrite(c, reinterpret_cast<uintptr_t>(to), 1);
    }
}

template <typename T> T ReadChecked(Cpu& c, int s, uint32_t off) {
    const Segment& g = c.seg[s];
    if (!Fits(off, g.lo, g.readSpan, sizeof(T))) SegmentFault(c, s, off);
    T v;
    SlowRead(c, g.base + off, &v, sizeof(T));
    return v;
}

// Past the fast path, a write is one that a segment over more than one
// region makes, or one into decoded code.
template <typename T> void WriteChecked(Cpu& c, int s, uint32_t off, T v) {
    const Segment& g = c.seg[s];
    if (!Fits(off, g.lo, g.writeSpan, sizeof(T))) SegmentFault(c, s, off);
    if (Fits(off, g.lo, g.fastWriteSpan, sizeof(T))) {
        uintptr_t p = g.bias + off;
        std::memcpy(reinterpret_cast<void*>(p), &v, sizeof(T));
        NoteWrite(c, p, sizeof(T));
        return;
    }
    SlowWrite(c, g.base + off, &v, sizeof(T));
}

void CheckWriteChecked(Cpu& c, int s, uint32_t off, uint32_t size) {
    const Segment& g = c.seg[s];
    if (!Fits(off, g.lo, g.writeSpan, size)) SegmentFault(c, s, off);
    ProbeWrite(c, g.base + off, size);
}

template uint8_t ReadChecked<uint8_t>(Cpu&, int, uint32_t);
template uint16_t ReadChecked<uint16_t>(Cpu&, int, uint32_t);
template uint32_t ReadChecked<uint32_t>(Cpu&, int, uint32_t);
template void WriteChecked<uint8_t>(Cpu&, int, uint32_t, uint8_t);
template void WriteChecked<uint16_t>(Cpu&, int, uint32_t, uint16_t);
template void WriteChecked<uint32_t>(Cpu&, int, uint32_t, uint32_t);

bool Cpu::ReadLinear(uint32_t linear, void* out, uint32_t size) {
    std::jmp_buf here;
    std::jmp_buf* outer = catcher_;
    catcher_ = &here;
    if (setjmp(here)) {
        catcher_ = outer;
        return false;
    }
    SlowRead(*this, linear, out, size);
    catcher_ = outer;
    return true;
}

}  // namespace cpu
