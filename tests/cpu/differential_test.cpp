// The interpreter against Unicorn: random programs, compared at every
// instruction and at the fault that ends each (KESTREL_DIFFERENTIAL_PROGRAMS
// of them, 100,000 unless set), and the opcode sweep.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "tests/cpu/differential_machine.h"
#include "tests/cpu/opcode_sweep.h"
#include "tests/cpu/program_generator.h"
#include "tests/cpu/unicorn_gaps.h"

namespace {

using namespace difftest;

uint64_t ProgramCount() {
    const char* n = std::getenv("KESTREL_DIFFERENTIAL_PROGRAMS");
    return n ? std::strtoull(n, nullptr, 10) : 100000;
}

// KESTREL_DIFFERENTIAL_SEED=N runs program N alone: its code goes to
// differential-N.bin and each instruction is printed as it runs.
bool RunOne() {
    const char* s = std::getenv("KESTREL_DIFFERENTIAL_SEED");
    if (!s) return false;
    uint64_t seed = std::strtoull(s, nullptr, 10);
    Program p = GenerateProgram(seed);
    std::string name = "differential-" + std::to_string(seed) + ".bin";
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
        std::fwrite(p.code.data(), 1, p.code.size(), f);
        std::fclose(f);
    }
    std::printf("program %llu (%s): %s\n", (unsigned long long)seed, name.c_str(), Describe(p.start).c_str());
    Machine m;
    m.trace = true;
    Tally tally;
    std::string why;
    EXPECT_TRUE(m.Compare(p, tally, &why)) << why;
    return true;
}

TEST(Differential, RandomProgramsMatchUnicorn) {
    if (RunOne()) return;
    Machine m;
    Tally tally;
    uint64_t n = ProgramCount();
    int shown = 0;
    for (uint64_t seed = 0; seed < n; seed++) {
        Program p = GenerateProgram(seed);
        std::string why;
        if (!m.Compare(p, tally, &why) && shown++ < 10) {
            ADD_FAILURE() << "program " << seed << ": " << why;
        }
    }
    std::printf("differential: %llu programs, %llu instructions compared, %llu differing\n",
                (unsigned long long)tally.programs, (unsigned long long)tally.instructions,
                (unsigned long long)tally.differing);
    EXPECT_EQ(tally.differing, 0u);
}

// The interpreter alone: each program run whole, one instruction at a time,
// and in slices of 1 to 40 steps ends alike, in its state, its fault and
// its memory (its blocks, whole, cut short by the budget and going on from
// one to the next, against single instructions).
TEST(Differential, BlocksEndAsSingleStepsDo) {
    Machine m;
    uint64_t n = ProgramCount();
    int shown = 0;
    uint64_t differing = 0;
    auto same = [](const Ending& a, const Ending& b) {
        return a.vector == b.vector && a.address == b.address && a.code == b.code &&
               Describe(a.state) == Describe(b.state);
    };
    for (uint64_t seed = 0; seed < n; seed++) {
        Program p = GenerateProgram(seed);
        std::vector<uint8_t> whole, stepped, sliced;
        Ending a = m.RunOurs(p, &whole);
        Ending b = m.RunOurs(p, &stepped, [](int) { return uint64_t(1); });
        uint64_t r = seed * 0x9E3779B97F4A7C15ull + 1;
        Ending c = m.RunOurs(p, &sliced, [&r](int) {
            r = r * 6364136223846793005ull + 1442695040888963407ull;
            return 1 + (r >> 33) % 40;
        });
        for (const auto& other : {std::make_pair(&b, &stepped), std::make_pair(&c, &sliced)}) {
            if (same(a, *other.first) && whole == *other.second) continue;
            differing++;
            if (shown++ < 10)
                ADD_FAILURE() << "program " << seed << (other.first == &b ? " stepped" : " sliced") << ": whole run "
                              << a.vector << " " << Describe(a.state) << ", other " << other.first->vector << " "
                              << Describe(other.first->state) << (whole == *other.second ? "" : ", memory differs");
        }
    }
    std::printf("blocks: %llu programs run whole, stepped and sliced, %llu differing\n", (unsigned long long)n,
                (unsigned long long)differing);
}

// Every form once; where Unicorn is no 386 (unicorn_gaps.cpp), the
// interpreter alone against the 386's fault, or the gaps' table.
TEST(Differential, OpcodeSweepMatchesUnicorn) {
    Machine m;
    Tally tally;
    int forms = 0, checked = 0, tabled = 0, shown = 0;
    std::set<const Gap*> gaps;
    for (int k = 0; k < SWEEP_FORMS; k++) {
        Form f = SweepForm(k);
        if (f.op == 0x0F) continue;  // the escape: its opcodes are the second table
        forms++;
        Program p = SweepProgram(f, uint64_t(k));
        if (const Gap* g = GapOf(f)) {
            // Where Unicorn is no 386: the interpreter alone, against the rule.
            gaps.insert(g);
            if (g->vector < 0) {
                tabled++;
                continue;
            }
            checked++;
            Ending e = m.RunOurs(p);
            if (e.vector != g->vector || e.state.eip != p.mark) {
                tally.differing++;
                if (shown++ < 20)
                    ADD_FAILURE() << g->name << ": opcode " << std::hex << f.op << " /" << int(f.reg)
                                  << " ended with vector " << std::dec << e.vector << " at " << std::hex << e.state.eip;
            }
            continue;
        }
        std::string why;
        if (!m.Compare(p, tally, &why) && shown++ < 20) {
            ADD_FAILURE() << (f.code32 ? "32-bit" : "16-bit") << " prefix " << std::hex << int(f.prefix) << " opcode "
                          << (f.op >= 0x100 ? "0F " : "") << (f.op & 0xFF) << " /" << int(f.reg)
                          << (f.mem ? " memory: " : " register: ") << why;
        }
    }
    std::printf("opcode sweep: %d forms, %llu compared with Unicorn, %d checked for the 386's fault, %d left to the "
                "table of %zu gaps, %llu differing\n",
                forms, (unsigned long long)tally.programs, checked, tabled, gaps.size(),
                (unsigned long long)tally.differing);
    EXPECT_EQ(tally.differing, 0u);
}

}  // namespace
