// Bit costs of the stream's codes, shared by the compressor's parser and the
// writer.
#pragma once

#include <cstdint>

namespace codec {

// Bits of the interlaced Elias gamma code of n (n >= 1).
inline unsigned GammaBits(uint32_t n) {
    return 2 * (31 - unsigned(__builtin_clz(n))) + 1;
}

const unsigned kLiteralBits = 1 + 8;

inline unsigned MatchBits(uint32_t offset, uint32_t length) {
    return 2 + GammaBits(((offset - 1) >> 8) + 1) + 8 + GammaBits(length - 1);
}

inline unsigned RepeatBits(uint32_t length) { return 2 + GammaBits(length); }

}  // namespace codec
