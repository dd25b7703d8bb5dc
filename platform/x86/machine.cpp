// The program's 386: the descriptor table, the host's code and stack, and
// DGROUP, whose only mapped bytes are the blocks placed in it.
#include <cstring>

#include "platform/win16.h"
#include "platform/x86/state.h"

namespace x86 {

State::State() {
    ldt[HOST_CODE_SELECTOR >> 3] = cpu::Descriptor::Make(HOST_CODE_LINEAR, HOST_CODE_SIZE - 1, 0xF8, false);
    ldt[DATA_SEGMENT_SELECTOR >> 3] = cpu::Descriptor::Make(DATA_SEGMENT_LINEAR, DATA_SEGMENT_LIMIT, 0xF3, false);
    ldt[HOST_STACK_SELECTOR >> 3] = cpu::Descriptor::Make(HOST_STACK_LINEAR, HOST_STACK_SIZE - 1, 0xF3, false);
    // The host's code: at the entry a 16-bit RETF that takes the routine's
    // selector and offset 0; the return point is never executed.
    std::memset(hostCode, 0xF4, sizeof hostCode);
    hostCode[HOST_ENTRY] = 0xCB;
    cpu.SetLdt(ldt, LDT_ENTRIES);
    cpu.system.ldtr = HOST_LDTR;
    cpu.system.tr = HOST_TR;
    cpu.system.gdtBase = HOST_GDT_BASE;
    cpu.system.gdtLimit = HOST_GDT_LIMIT;
    cpu.system.idtBase = HOST_IDT_BASE;
    cpu.system.idtLimit = HOST_IDT_LIMIT;
    cpu.system.msw = HOST_MSW;
    cpu.Map(HOST_CODE_LINEAR, HOST_CODE_SIZE, hostCode, cpu::MAP_READ);
    cpu.Map(HOST_STACK_LINEAR, HOST_STACK_SIZE, hostStack, cpu::MAP_READ | cpu::MAP_WRITE);
    cpu.SetReturnPoint(HOST_CODE_SELECTOR, HOST_RETURN_POINT);
    ResetHost();
}

void State::ResetHost() {
    for (uint32_t& r : cpu.reg) r = 0;
    cpu.reg[cpu::ESP] = HOST_STACK_SIZE;
    cpu.eflags = 0x202;
    cpu.eip = HOST_RETURN_POINT;
    cpu.LoadSegment(cpu::CS, HOST_CODE_SELECTOR);
    cpu.LoadSegment(cpu::SS, HOST_STACK_SELECTOR);
    cpu.LoadSegment(cpu::DS, DATA_SEGMENT_SELECTOR);
    cpu.LoadSegment(cpu::ES, DATA_SEGMENT_SELECTOR);
    cpu.LoadSegment(cpu::FS, 0);
    cpu.LoadSegment(cpu::GS, 0);
}

State& TheState() {
    static State state;
    return state;
}

int IndexOf(uint16_t selector) {
    int index = selector >> 3;
    if (!(selector & 4) || index >= LDT_ENTRIES) return -1;
    return index;
}

cpu::Cpu& Machine() { return TheState().cpu; }

void ResetMachine() {
    State& s = TheState();
    for (int k = 0; k < LDT_ENTRIES; k++) {
        if (s.allocated[k]) {
            s.allocated[k] = false;
            s.ldt[k] = cpu::Descriptor();
        }
    }
    s.freeCalls = 0;
    s.budget = 0;
    s.last = CallRecord();
    s.ResetHost();
}

const CallRecord& LastCall() { return TheState().last; }
void SetCallBudget(uint64_t steps) { TheState().budget = steps; }
void SetFaultHook(bool (*shouldFail)(const char*)) { TheState().faultHook = shouldFail; }
unsigned FreeSelectorCalls() { return TheState().freeCalls; }

unsigned SelectorsInUse() {
    unsigned n = 0;
    for (bool a : TheState().allocated) n += a;
    return n;
}

bool IsAllocated(uint16_t selector) {
    int index = IndexOf(selector);
    return index >= 0 && TheState().allocated[index];
}

const cpu::Descriptor* DescriptorOf(uint16_t selector) {
    int index = IndexOf(selector);
    return index < 0 ? nullptr : &TheState().ldt[index];
}

}  // namespace x86

namespace win {

UINT GetDataSegment() { return x86::DATA_SEGMENT_SELECTOR; }

// Maps the block into DGROUP at the next free 16-byte boundary; the same
// block placed again keeps its offset. 0 when DGROUP has no room left.
UINT PlaceInDataSegment(void* block, DWORD size) {
    x86::State& s = x86::TheState();
    for (int k = 0; k < s.placedCount; k++)
        if (s.placed[k].block == block && s.placed[k].size == size) return s.placed[k].offset;
    if (size == 0 || s.placedCount == x86::State::MAX_PLACED) return 0;
    uint32_t offset = s.nextOffset;
    if (uint64_t(offset) + size - 1 > x86::DATA_SEGMENT_LIMIT) return 0;
    if (!s.cpu.Map(x86::DATA_SEGMENT_LINEAR + offset, size, static_cast<uint8_t*>(block),
                   cpu::MAP_READ | cpu::MAP_WRITE))
        return 0;
    s.placed[s.placedCount++] = x86::PlacedBlock{block, size, uint16_t(offset)};
    s.nextOffset = (offset + size + 15) & ~15u;
    return UINT(offset);
}

}  // namespace win
