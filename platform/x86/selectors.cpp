// The KERNEL selector calls over the program's local descriptor table, as
// Windows 3.1 gives them: data descriptors are type 0x13 (access byte F3),
// code 0x1B (FB); entries below FIRST_FREE belong to the program itself.
#include "platform/win16.h"
#include "platform/x86/state.h"

namespace win {

namespace {

const int FIRST_FREE = 4;

uint16_t SelectorOf(int index) { return uint16_t(index << 3 | 4 | 3); }

// The table entry of a selector that names one (allocated or the program's).
cpu::Descriptor* Valid(UINT selector) {
    x86::State& s = x86::TheState();
    int index = x86::IndexOf(uint16_t(selector));
    if (index <= 0) return nullptr;
    if (index >= FIRST_FREE && !s.allocated[index]) return nullptr;
    return &s.ldt[index];
}

// Only allocated selectors may be changed; the program's own stay as they are.
cpu::Descriptor* Changeable(UINT selector) {
    int index = x86::IndexOf(uint16_t(selector));
    if (index < FIRST_FREE) return nullptr;
    return Valid(selector);
}

void SetBase(cpu::Descriptor& d, uint32_t base) {
    d.bytes[2] = uint8_t(base);
    d.bytes[3] = uint8_t(base >> 8);
    d.bytes[4] = uint8_t(base >> 16);
    d.bytes[7] = uint8_t(base >> 24);
}

}  // namespace

// A new selector whose descriptor copies the given one's (an empty data
// descriptor for 0); 0 when the table is full or the source is not valid.
UINT AllocSelector(UINT selector) {
    x86::State& s = x86::TheState();
    if (s.faultHook && s.faultHook("AllocSelector")) return 0;
    cpu::Descriptor source = cpu::Descriptor::Make(0, 0, 0xF3, false);
    if (selector != 0) {
        const cpu::Descriptor* d = Valid(selector);
        if (!d) return 0;
        source = *d;
    }
    for (int k = FIRST_FREE; k < x86::LDT_ENTRIES; k++) {
        if (!s.allocated[k]) {
            s.allocated[k] = true;
            s.ldt[k] = source;
            return SelectorOf(k);
        }
    }
    return 0;
}

// 0 when freed; the selector itself when it was not allocated.
UINT FreeSelector(UINT selector) {
    x86::State& s = x86::TheState();
    s.freeCalls++;
    cpu::Descriptor* d = Changeable(selector);
    if (!d) return selector;
    *d = cpu::Descriptor();
    s.allocated[x86::IndexOf(uint16_t(selector))] = false;
    return 0;
}

// The destination gets the source's base and limit, the executable bit of
// the type flipped (data 0x13 <-> code 0x1B), the size flags kept.
UINT PrestoChangoSelector(UINT source, UINT destination) {
    const cpu::Descriptor* from = Valid(source);
    cpu::Descriptor* to = Changeable(destination);
    if (!from || !to) return 0;
    cpu::Descriptor d = *from;
    d.bytes[5] ^= 0x08;
    *to = d;
    return destination;
}

DWORD GetSelectorBase(UINT selector) {
    const cpu::Descriptor* d = Valid(selector);
    return d ? d->Base() : 0;
}

UINT SetSelectorBase(UINT selector, DWORD base) {
    cpu::Descriptor* d = Changeable(selector);
    if (!d) return 0;
    SetBase(*d, base);
    return selector;
}

// Limits of a megabyte and more are kept in pages (the granularity bit).
UINT SetSelectorLimit(UINT selector, DWORD limit) {
    cpu::Descriptor* d = Changeable(selector);
    if (!d) return 0;
    uint8_t avl = d->bytes[6] & 0x10;
    *d = cpu::Descriptor::Make(d->Base(), limit, d->Access(), d->Big());
    d->bytes[6] |= avl;
    return selector;
}

// Operation 0 reads the rights word: descriptor byte 5 in the low byte, the
// high nibble of byte 6 (AVL 0x1000, D/B 0x4000, G 0x8000) in the high byte.
// Operation 1 writes the type bits and D/B, G and AVL; present bit, DPL and
// the segment/system bit stay. Gives the rights word, 0 when invalid.
UINT SelectorAccessRights(UINT selector, UINT operation, UINT rights) {
    cpu::Descriptor* d = operation == 0 ? Valid(selector) : Changeable(selector);
    if (!d) return 0;
    if (operation == 1) {
        d->bytes[5] = uint8_t((d->bytes[5] & ~0x0F) | (rights & 0x0F));
        d->bytes[6] = uint8_t((d->bytes[6] & ~0xD0) | ((rights >> 8) & 0xD0));
    } else if (operation != 0) {
        return 0;
    }
    return UINT(d->bytes[5] | (d->bytes[6] & 0xF0) << 8);
}

}  // namespace win
