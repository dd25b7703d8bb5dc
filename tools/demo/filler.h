// Plausible, deterministic contents for the demo files: runs of 32-bit or
// 16-bit code, message text, tables, zeros and packed data, in the mixture a
// driver or a setup program of the time would show.
#pragma once

#include <cstddef>
#include <cstdint>

namespace filler {

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint32_t Next();
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint64_t state_;
};

enum class Code { Bits32, Bits16 };

// Fills n bytes at p.
void Fill(uint8_t* p, size_t n, Code code, Rng& rng);

// True when the expansion routine's signature (60 FC 83 F9 04) starts at a
// multiple of 16 within [p, p + n), counting positions from base.
bool HasAlignedSignature(const uint8_t* p, size_t n, size_t base);

}  // namespace filler
