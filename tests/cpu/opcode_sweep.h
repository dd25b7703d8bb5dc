// The opcode sweep: every one-byte and 0F opcode, by reg field, register
// and memory form, without a prefix and with 66, 67, F2 or F3, in 32- and
// 16-bit code, each as one instruction run on both engines.
#pragma once

#include <cstdint>

#include "tests/cpu/differential_machine.h"

namespace difftest {

struct Form {
    bool code32;
    uint8_t prefix;  // 0, 0x66, 0x67, 0xF2, 0xF3
    uint16_t op;     // 0x000-0x0FF, 0x100-0x1FF after 0F
    uint8_t reg;
    bool mem;
};

const uint8_t SWEEP_PREFIXES[] = {0x00, 0x66, 0x67, 0xF2, 0xF3};
const int SWEEP_FORMS = 2 * 5 * 512 * 8 * 2;
Form SweepForm(int index);
bool IsPrefixOpcode(uint16_t op);  // a prefix byte where the sweep puts an opcode

// The program for a form: set-up (the stack and a far pointer at the
// memory operand), the instruction with its immediates kept to places both
// engines can reach, then HLT.
Program SweepProgram(const Form& f, uint64_t seed);

}  // namespace difftest
