// Random programs for the differential machine: every integer instruction
// of a 386 user program in both code sizes, operand and address sizes,
// segment overrides, memory operands aimed at writable, read-only and
// missing pages, faults, segment loads, far transfers between 16- and
// 32-bit code, the 16-bit stack under 32-bit code, POPF with TF and NT.
// Registers start anywhere in their range; each memory operand is aimed by
// loading its base (and index) just before it.
#pragma once

#include <cstdint>

#include "tests/cpu/differential_machine.h"

namespace difftest {

Program GenerateProgram(uint64_t seed);

}  // namespace difftest
