/*
 * Fills a buffer with a mixture of runs, each of one kind, drawn from a seeded generator. Fill
 * picks a length and a kind for each run and hands that stretch to a helper or writes it itself.
 * The one Rng is passed by reference through all of them, so the bytes depend on its state and on
 * the exact order of draws: adding, dropping or moving a draw changes everything after it.
 */
#include "tools/demo/filler.h"

#include <cstring>

namespace filler {

// A SplitMix64 step: the state advances by a constant, and a copy is mixed by shifts and
// multiplications that wrap at 64 bits. The result is bits 16 to 47 of the mixed value.
uint32_t Rng::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 16);
}

namespace {

const char* const kWords[] = {
    "Kestrel", "memory", "compression", "page", "pages", "cannot", "allocate", "virtual", "device",
    "driver", "Windows", "error", "the", "of", "to", "is", "not", "in", "for", "swap", "file",
    "enhanced", "mode", "installed", "version", "please", "restart", "system", "free", "disk",
    "space", "buffer", "cache", "compressed", "ratio", "invalid", "parameter", "setup", "copy",
    "diskette", "insert", "drive", "directory", "SYSTEM.INI", "386enh", "section", "entry",
};

// Instruction shapes: bytes, with 0x100 for a random byte and 0x101 for a
// byte from a small set of common displacements.
const uint16_t kCode32[][8] = {
    {0x8B, 0x45, 0x101, 0xFFFF}, {0x89, 0x45, 0x101, 0xFFFF}, {0x8B, 0x46, 0x101, 0xFFFF},
    {0x85, 0xC0, 0xFFFF},        {0x74, 0x100, 0xFFFF},       {0x75, 0x100, 0xFFFF},
    {0x55, 0x8B, 0xEC, 0xFFFF},  {0x5D, 0xC3, 0xFFFF},        {0x83, 0xEC, 0x101, 0xFFFF},
    {0xE8, 0x100, 0x100, 0x00, 0x00, 0xFFFF}, {0x68, 0x100, 0x100, 0x00, 0x00, 0xFFFF},
    {0xB8, 0x100, 0x00, 0x00, 0x00, 0xFFFF},  {0x8B, 0xC3, 0xFFFF}, {0x33, 0xC0, 0xFFFF},
    {0x50, 0xFFFF}, {0x53, 0xFFFF}, {0x5B, 0xFFFF}, {0x58, 0xFFFF}, {0x56, 0x57, 0xFFFF},
    {0x5F, 0x5E, 0xFFFF}, {0xFF, 0x15, 0x100, 0x100, 0x00, 0x00, 0xFFFF},
    {0x81, 0xE1, 0xFF, 0x0F, 0x00, 0x00, 0xFFFF}, {0xC1, 0xE0, 0x0C, 0xFFFF},
    {0x3B, 0x4D, 0x101, 0xFFFF}, {0x0F, 0x84, 0x100, 0x100, 0x00, 0x00, 0xFFFF},
    {0xCD, 0x20, 0x100, 0x00, 0x100, 0x00, 0xFFFF}, {0xF7, 0xC1, 0x100, 0x00, 0x00, 0x00, 0xFFFF},
};
// As in kCode32, 0xFFFF ends a shape. It is needed in any row shorter than eight, since the unused
// places are zero and would be written as bytes. The order counts too: CodeRun favours the front
// of the table.
const uint16_t kCode16[][8] = {
    {0x8B, 0x46, 0x101, 0xFFFF}, {0x89, 0x46, 0x101, 0xFFFF}, {0x55, 0x8B, 0xEC, 0xFFFF},
    {0x5D, 0xCB, 0xFFFF},        {0x74, 0x100, 0xFFFF},       {0x0B, 0xC0, 0xFFFF},
    {0x9A, 0x100, 0x100, 0x100, 0x00, 0xFFFF}, {0xE8, 0x100, 0x100, 0xFFFF},
    {0xB8, 0x100, 0x00, 0xFFFF}, {0x50, 0xFFFF}, {0x56, 0xFFFF}, {0x1E, 0xFFFF}, {0x1F, 0xFFFF},
    {0xCD, 0x21, 0xFFFF}, {0xB4, 0x100, 0xFFFF}, {0x8E, 0xD8, 0xFFFF}, {0xC4, 0x5E, 0x101, 0xFFFF},
    {0x26, 0x8B, 0x07, 0xFFFF}, {0x83, 0xC4, 0x101, 0xFFFF}, {0xFF, 0x76, 0x101, 0xFFFF},
};
const uint8_t kDisplacements[] = {0x04, 0x08, 0x0C, 0x10, 0xF8, 0xFC, 0xF4, 0x14};

template <size_t N>
void CodeRun(uint8_t* p, size_t n, const uint16_t (&shapes)[N][8], Rng& rng) {
    // A run favours a few shapes, as a function does.
    size_t i = 0;
    while (i < n) {
        // Three draws in four choose from the front of the table, the fourth from all of it. For
        // the 20 shapes of kCode16 that is the first 11 against all 20.
        const uint16_t* shape = shapes[rng.Below(4) ? rng.Below(N / 2 + 1) : rng.Below(N)];
        for (int k = 0; k < 8 && shape[k] != 0xFFFF && i < n; ++k, ++i) {
            if (shape[k] == 0x100) p[i] = uint8_t(rng.Next());
            else if (shape[k] == 0x101) p[i] = kDisplacements[rng.Below(sizeof kDisplacements)];
            else p[i] = uint8_t(shape[k]);
        }
    }
}

void TextRun(uint8_t* p, size_t n, Rng& rng) {
    size_t i = 0;
    while (i < n) {
        const char* w = kWords[rng.Below(sizeof kWords / sizeof *kWords)];
        for (; *w && i < n; ++w) p[i++] = uint8_t(*w);
        // Eight words in nine are followed by a space, the rest by a full stop or a zero byte.
        if (i < n) p[i++] = rng.Below(9) ? ' ' : (rng.Below(2) ? '.' : 0);
    }
}

// Writes four-byte entries: a low-byte-first 24-bit value that rises by a fixed power of two from
// 1 to 32, then a byte from 0 to 2. The last entry is cut when n is no multiple of 4.
void TableRun(uint8_t* p, size_t n, Rng& rng) {
    uint32_t value = rng.Next() & 0xFFF0, step = 1u << rng.Below(6);
    for (size_t i = 0; i < n; i += 4) {
        uint8_t word[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(rng.Below(3))};
        std::memcpy(p + i, word, n - i < 4 ? n - i : 4);
        value += step;
    }
}

}  // namespace

void Fill(uint8_t* p, size_t n, Code code, Rng& rng) {
    size_t i = 0;
    while (i < n) {
        // Seven runs in eight are 48 to 767 bytes long, the eighth up to 2447; the last is cut to
        // what is left.
        size_t run = 48 + rng.Below(rng.Below(8) ? 720 : 2400);
        if (run > n - i) run = n - i;
        uint32_t kind = rng.Below(100);
        // Out of 100: 42 code, 18 text, 13 tables, 15 zeros and 12 random bytes.
        if (kind < 42) {
            if (code == Code::Bits32) CodeRun(p + i, run, kCode32, rng);
            else CodeRun(p + i, run, kCode16, rng);
        } else if (kind < 60) {
            TextRun(p + i, run, rng);
        } else if (kind < 73) {
            TableRun(p + i, run, rng);
        } else if (kind < 88) {
            std::memset(p + i, 0, run);
        } else {
            for (size_t k = 0; k < run; ++k) p[i + k] = uint8_t(rng.Next());
        }
        i += run;
    }
}

bool HasAlignedSignature(const uint8_t* p, size_t n, size_t base) {
    static const uint8_t kSignature[5] = {0x60, 0xFC, 0x83, 0xF9, 0x04};
    // Starts at the first offset whose position is a multiple of 16: for base 37 that is 11, as 37
    // + 11 = 48. Fewer than 5 bytes from there on give false.
    for (size_t i = (16 - base % 16) % 16; i + 5 <= n; i += 16)
        if (std::memcmp(p + i, kSignature, 5) == 0) return true;
    return false;
}

}  // namespace filler
