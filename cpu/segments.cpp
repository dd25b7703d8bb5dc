// Descriptors, segment register loads and the checks of far transfers.
#include "cpu/exec.h"

namespace cpu {

uint32_t Descriptor::Base() const {
    return uint32_t(bytes[2]) | uint32_t(bytes[3]) << 8 | uint32_t(bytes[4]) << 16 |
           uint32_t(bytes[7]) << 24;
}

uint32_t Descriptor::Limit() const {
    uint32_t limit = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[6] & 0x0F) << 16;
    if (bytes[6] & 0x80) limit = (limit << 12) | 0xFFF;
    return limit;
}

Descriptor Descriptor::Make(uint32_t base, uint32_t limit, uint8_t access, bool big) {
    Descriptor d;
    uint8_t flags = big ? 0x40 : 0x00;
    if (limit > 0xFFFFF) {
        limit >>= 12;
        flags |= 0x80;
    }
    d.bytes[0] = uint8_t(limit);
    d.bytes[1] = uint8_t(limit >> 8);
    d.bytes[2] = uint8_t(base);
    d.bytes[3] = uint8_t(base >> 8);
    d.bytes[4] = uint8_t(base >> 16);
    d.bytes[5] = access;
    d.bytes[6] = uint8_t(flags | ((limit >> 16) & 0x0F));
    d.bytes[7] = uint8_t(base >> 24);
    return d;
}

namespace {

const int CPL = 3;

bool IsSystem(uint8_t access) { return (access & 0x10) == 0; }
bool IsCode(uint8_t access) { return (access & 0x08) != 0; }
int Dpl(uint8_t access) { return (access >> 5) & 3; }
bool Present(uint8_t access) { return (access & 0x80) != 0; }

// Loads a segment register's cache from its descriptor, which the load
// marks accessed in the table.
void FillCache(Segment& s, uint16_t selector, Descriptor& d) {
    d.bytes[5] |= 0x01;
    s.selector = selector;
    s.base = d.Base();
    s.limit = d.Limit();
    s.access = d.Access();
    s.big = d.Big();
    bool code = IsCode(s.access);
    s.executable = code;
    s.readable = !code || (s.access & 0x02);
    s.writable = !code && (s.access & 0x02);
    if (!code && (s.access & 0x04)) {  // expand-down
        uint64_t lo = uint64_t(s.limit) + 1;
        uint32_t hi = s.big ? 0xFFFFFFFFu : 0xFFFFu;
        if (lo > hi) {
            s.lo = 1;
            s.hi = 0;
        } else {
            s.lo = uint32_t(lo);
            s.hi = hi;
        }
    } else {
        s.lo = 0;
        s.hi = s.limit;
    }
    int64_t span = s.lo <= s.hi ? int64_t(s.hi - s.lo) : -1;
    s.readSpan = s.readable ? span : -1;
    s.writeSpan = s.writable ? span : -1;
    s.offsetMask = s.big ? 0xFFFFFFFFu : 0xFFFFu;
}

void FillNull(Segment& s, uint16_t selector) {
    s = Segment();
    s.selector = selector;
}

// The descriptor a selector names; #GP(selector) when there is none.
Descriptor& Lookup(Cpu& c, uint16_t selector) {
    uint16_t index = selector >> 3;
    if (!(selector & 4) || index >= c.ldtCount_ || !c.ldt_) Raise(c, FaultKind::GP, 0, selector & ~3);
    return c.ldt_[index];
}

}  // namespace

const Descriptor* PeekDescriptor(const Cpu& c, uint16_t selector) {
    uint16_t index = selector >> 3;
    if (!(selector & 4) || index >= c.ldtCount_ || !c.ldt_) return nullptr;
    return &c.ldt_[index];
}

void LoadDataSegment(Cpu& c, int s, uint16_t selector) {
    uint16_t code = selector & ~3;
    if (s == SS) {
        if (code == 0) Raise(c, FaultKind::GP, 0, 0);
        Descriptor& d = Lookup(c, selector);
        uint8_t a = d.Access();
        if ((selector & 3) != CPL || IsSystem(a) || IsCode(a) || !(a & 0x02) || Dpl(a) != CPL)
            Raise(c, FaultKind::GP, 0, code);
        if (!Present(a)) Raise(c, FaultKind::SS, 0, code);
        FillCache(c.seg[SS], selector, d);
        c.Bind(c.seg[SS]);
        return;
    }
    if (code == 0) {
        FillNull(c.seg[s], selector);
        return;
    }
    Descriptor& d = Lookup(c, selector);
    uint8_t a = d.Access();
    if (IsSystem(a) || (IsCode(a) && !(a & 0x02))) Raise(c, FaultKind::GP, 0, code);
    bool conforming = IsCode(a) && (a & 0x04);
    int rpl = selector & 3;
    if (!conforming && Dpl(a) < (rpl > CPL ? rpl : CPL)) Raise(c, FaultKind::GP, 0, code);
    if (!Present(a)) Raise(c, FaultKind::NP, 0, code);
    FillCache(c.seg[s], selector, d);
    c.Bind(c.seg[s]);
}

void CheckFarTarget(Cpu& c, uint16_t selector, uint32_t offset, bool isReturn) {
    uint16_t code = selector & ~3;
    if (code == 0) Raise(c, FaultKind::GP, 0, 0);
    const Descriptor& d = Lookup(c, selector);
    uint8_t a = d.Access();
    // Gates and task switches are not offered: only code descriptors.
    if (IsSystem(a) || !IsCode(a)) Raise(c, FaultKind::GP, 0, code);
    int rpl = selector & 3;
    bool conforming = (a & 0x04) != 0;
    if (isReturn) {
        if (rpl != CPL) Raise(c, FaultKind::GP, 0, code);
        if (conforming ? Dpl(a) > rpl : Dpl(a) != rpl) Raise(c, FaultKind::GP, 0, code);
    } else {
        if (conforming ? Dpl(a) > CPL : (rpl > CPL || Dpl(a) != CPL)) Raise(c, FaultKind::GP, 0, code);
    }
    if (!Present(a)) Raise(c, FaultKind::NP, 0, code);
    if (offset > d.Limit()) Raise(c, FaultKind::GP, offset, 0);
}

void FarTransfer(Cpu& c, uint16_t selector, uint32_t offset, bool isReturn) {
    CheckFarTarget(c, selector, offset, isReturn);
    uint16_t loaded = uint16_t((selector & ~3) | CPL);
    FillCache(c.seg[CS], loaded, Lookup(c, selector));
    c.Bind(c.seg[CS]);
    c.SelectCode();
    c.eip = offset;
    if (c.returnSet_ && (loaded & ~3) == (c.returnCs_ & ~3) && offset == c.returnEip_) c.attention_ |= Cpu::LANDED;
}

}  // namespace cpu
