// One 386 test machine on two engines: the interpreter and Unicorn, run side
// by side at CPL 3 in protected mode with the same local table and the same
// pages, compared at every instruction boundary and at the fault that ends
// each program.
//
// Unicorn runs with paging on (unmapped and read-only pages give a precise
// #PF), a code hook before every instruction and an interrupt hook, and no
// memory hook: Unicorn 2.0.1 computes wrong CF/OF after memory-destination
// shifts by CL, and wrong ENTER frames at level 2 and up, whenever one is
// installed.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpu/cpu.h"

namespace difftest {

// Linear layout, the same for both (identity-paged on Unicorn).
const uint32_t PAGE = 0x1000;
const uint32_t DATA_LOW = 0x1000;    // 7 writable pages
const uint32_t READ_ONLY = 0x8000;   // a read-only page
const uint32_t HOLE = 0x9000;        // not present
const uint32_t DATA_HIGH = 0xA000;   // 6 writable pages, to FFFF
const uint32_t CODE = 0x10000;       // the program's page (read-only), the code descriptors' base
const uint32_t USER_END = 0x11000;   // the user pages end here; the rest is not present for CPL 3

// The local table: the program's selectors (RPL 3) and what each holds.
enum Slot {
    CODE32 = 1,     // 32-bit code, base CODE, limit 4 GB, readable
    CODE16,         // 16-bit code, base CODE, limit FFFF
    FLAT,           // 32-bit data, base 0, limit 4 GB
    DATA16,         // 16-bit data (a 16-bit stack), base 0, limit FFFF
    OFFSET_DATA,    // data, base 1000, limit EFFF
    READ_ONLY_DATA, // read-only data, base 0, limit FFFF
    FRESH_FLAT,     // as FLAT, accessed bit clear
    FRESH_DATA16,   // as DATA16, accessed bit clear
    CONFORMING,     // conforming readable code, DPL 0, 32-bit, base CODE
    EXECUTE_ONLY,   // execute-only code, 32-bit, base CODE
    KERNEL_DATA,    // data, DPL 0
    ABSENT_DATA,    // data, not present
    LDT_TYPE,       // a system descriptor (an LDT), DPL 3
    ABSENT_CODE,    // code, not present
    FRESH_CODE16,   // as CODE16, accessed bit clear
    EXPAND_DOWN,    // expand-down data, limit 0FFF, 16-bit
    SLOTS
};
inline uint16_t Selector(int slot, int rpl = 3) { return uint16_t(slot << 3 | 4 | rpl); }
const cpu::Descriptor* LocalTable();  // SLOTS entries, entry 0 empty

// The state compared at every instruction boundary.
struct State {
    uint32_t eip = 0;  // offset in CS
    uint32_t reg[8] = {};
    uint32_t eflags = 0;
    uint16_t sel[6] = {};  // ES, CS, SS, DS, FS, GS
};

// A program: code at CODE (the rest of the page is HLT) and where it starts.
struct Program {
    std::vector<uint8_t> code;
    State start;  // eip 0; CS, SS a code and a stack selector; DS..GS data or null
    uint32_t mark = 0;  // the offset of the instruction a program is about (the sweep's)
};

// How a run ended, on either engine.
struct Ending {
    int vector = -1;  // the fault or trap; -1: the step limit
    uint32_t address = 0;  // #PF: the linear address (CR2)
    uint16_t code = 0;     // the error code (the interpreter's only)
    State state;
};

// The flags a 386 leaves undefined after the instruction at bytes, given the
// state before it (shift counts come from CL or the immediate).
uint32_t UndefinedFlags(const uint8_t* bytes, size_t size, bool code32, const State& before);
// A REP-prefixed string instruction, which both engines run one iteration
// at a time.
bool IsRepString(const uint8_t* bytes, size_t size);

struct Tally {
    uint64_t programs = 0;
    uint64_t instructions = 0;
    uint64_t differing = 0;
};

// Both engines, reused from program to program.
class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs the program on both; true when they agree at every instruction,
    // at the end, in memory and in the local table. Otherwise why names the
    // first difference.
    bool Compare(const Program& p, Tally& tally, std::string* why);

    bool trace = false;  // print each instruction as Compare steps through it

    // The interpreter's side alone, for hand-written cases: runs the program
    // from its start and gives how it ended. With slice, in runs of
    // slice(k) steps (k = 0, 1, ...; 1 or more) until the same step limit.
    Ending RunOurs(const Program& p, std::vector<uint8_t>* memory = nullptr,
                   const std::function<uint64_t(int)>& slice = nullptr);

private:
    struct Snapshot {
        uint32_t linear;
        State state;
    };
    static void OnCode(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static void OnInterrupt(uc_engine* uc, uint32_t vector, void* self);
    static bool OnInvalid(uc_engine* uc, void* self);
    void ReadUnicorn(State& s);
    void Reset(const Program& p);

    // The interpreter.
    cpu::Cpu ours_;
    cpu::Descriptor ldt_[SLOTS];
    std::vector<uint8_t> mem_;       // linear 0 to USER_END
    std::vector<uint8_t> pristine_;  // the data pages every program starts from
    // Unicorn.
    uc_engine* uc_ = nullptr;
    uc_context* start_ = nullptr;  // CPL 0, before the stub
    uc_hook code_ = 0, interrupt_ = 0, invalid_ = 0;
    std::vector<Snapshot> snaps_;
    Ending theirs_;
    bool ended_ = false;
    uint64_t runs_ = 0;
    std::vector<uint8_t> seen_;  // Unicorn's user pages after a run
};

std::string Describe(const State& s);
std::string Hex(const uint8_t* bytes, size_t n);

}  // namespace difftest
