// The state behind machine.h, shared by the files of platform/x86.
#pragma once

#include "platform/x86/machine.h"

namespace x86 {

struct PlacedBlock {
    void* block;
    uint32_t size;
    uint16_t offset;
};

struct State {
    cpu::Cpu cpu;
    cpu::Descriptor ldt[LDT_ENTRIES] = {};
    bool allocated[LDT_ENTRIES] = {};
    uint8_t hostCode[HOST_CODE_SIZE] = {};
    uint8_t hostStack[HOST_STACK_SIZE] = {};
    static const int MAX_PLACED = 8;
    PlacedBlock placed[MAX_PLACED] = {};
    int placedCount = 0;
    uint32_t nextOffset = 0x0100;  // DGROUP's first bytes stay unused
    bool (*faultHook)(const char*) = nullptr;
    unsigned freeCalls = 0;
    uint64_t budget = 0;
    CallRecord last;

    State();
    void ResetHost();
};

State& TheState();

// The table index of a selector, or -1 when it is not a local selector.
int IndexOf(uint16_t selector);

}  // namespace x86
