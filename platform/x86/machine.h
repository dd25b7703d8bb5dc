// The program's 386, shared by every backend: its local descriptor table,
// the data segment (DGROUP), the host's 16-bit code and stack, and what the
// last far call did. Tests inspect and steer it through this header.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

namespace x86 {

// Selectors of the program itself (LDT, RPL 3).
const uint16_t HOST_CODE_SELECTOR = 0x000F;   // 16-bit, execute-only
const uint16_t DATA_SEGMENT_SELECTOR = 0x0017;  // DGROUP, 64 KB
const uint16_t HOST_STACK_SELECTOR = 0x001F;  // 16-bit stack
const int LDT_ENTRIES = 64;                    // entries 4 and up are for AllocSelector

// Linear layout.
const uint32_t HOST_CODE_LINEAR = 0x00010000;
const uint32_t HOST_CODE_SIZE = 0x100;
const uint16_t HOST_ENTRY = 0x0000;         // a 16-bit RETF into the routine
const uint16_t HOST_RETURN_POINT = 0x0010;  // where the routine's far return lands
const uint32_t HOST_STACK_LINEAR = 0x00020000;
const uint32_t HOST_STACK_SIZE = 0x2000;
const uint32_t DATA_SEGMENT_LINEAR = 0x00100000;
const uint32_t DATA_SEGMENT_LIMIT = 0xFFFF;

// The host's system registers, which SLDT, STR, SGDT, SIDT and SMSW store:
// a global table at GDT_BASE holding the local table's descriptor (LDTR)
// and the task state (TR), the interrupt table's 256 gates at IDT_BASE,
// and a machine status word with PE and EM set (protected mode, no
// coprocessor). None of these tables is in the routine's reach.
const uint32_t HOST_GDT_BASE = 0x80010000;
const uint16_t HOST_GDT_LIMIT = 0x00FF;
const uint32_t HOST_IDT_BASE = 0x80011000;
const uint16_t HOST_IDT_LIMIT = 0x07FF;
const uint16_t HOST_LDTR = 0x0028;
const uint16_t HOST_TR = 0x0030;
const uint16_t HOST_MSW = cpu::MSW_PE | cpu::MSW_EM;

// Steps one call may take: far above what expanding 4,096 bytes needs.
const uint64_t CALL_BUDGET = 50000000;

// The processor, with the host's state between calls.
cpu::Cpu& Machine();
// Back to the state at program start: every allocated selector freed, the
// host registers reset, the call budget cleared (a backend's fault hook
// stays).
// Blocks placed in the data segment stay placed.
void ResetMachine();

// What the last CallFar32 saw and did.
struct CallRecord {
    cpu::Stop stop = cpu::Stop::Budget;
    cpu::Fault fault;
    uint64_t steps = 0;
    uint32_t entry[8] = {};  // general registers at the routine's first instruction
    uint16_t entryDs = 0, entryEs = 0;
    uint32_t exit[8] = {};  // general registers when the run stopped
};
const CallRecord& LastCall();
void SetCallBudget(uint64_t steps);  // for tests of runaway code; 0: CALL_BUDGET

// The backend's start of a call (the host's CallRefused): asked with
// "AllocSelector" on every call; true makes that call give 0. Null: none.
void SetFaultHook(bool (*shouldFail)(const char* operation));
// Selectors allocated and not freed, and every FreeSelector call made.
unsigned SelectorsInUse();
unsigned FreeSelectorCalls();
bool IsAllocated(uint16_t selector);
const cpu::Descriptor* DescriptorOf(uint16_t selector);  // nullptr when not in the table

}  // namespace x86
