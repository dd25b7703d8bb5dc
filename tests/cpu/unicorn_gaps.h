// Where Unicorn 2.0.1 is not a 386, each with the 386 manual's rule: the
// random programs never reach these places, the opcode sweep leaves the
// forms out, and a table of hand-written cases checks the interpreter
// against the rule instead (unicorn_gaps_test.cpp).
#pragma once

#include <cstddef>

#include "tests/cpu/opcode_sweep.h"

namespace difftest {

struct Gap {
    const char* name;
    const char* rule;     // what a 386 does, from its manual
    const char* unicorn;  // what Unicorn does instead
    bool (*form)(const Form& f);  // the sweep's forms it covers; null: none
    int vector;  // the fault a 386 raises at those forms (checked on the interpreter); -1: see the table
};

extern const Gap GAPS[];
extern const size_t GAP_COUNT;

// The gap a sweep form falls in, or null.
const Gap* GapOf(const Form& f);

}  // namespace difftest
