// The module checksum.
#include "formats/checksum.h"

#include "formats/bytes.h"

// Rotate-and-XOR is linear over GF(2): of n words, word i enters the sum
// rotated left by (n - 1 - i) mod 32. Words 32 apart enter alike, so 32
// lanes gather them by XOR alone, and each lane is rotated into the sum
// once.
uint32_t ChecksumBlock(const void* data, uint16_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const unsigned LANES = 32;
    unsigned n = length / 4u;
    uint32_t lane[LANES] = {};
    unsigned i = 0;
    for (; i + LANES <= n; i += LANES)
        for (unsigned j = 0; j < LANES; ++j) lane[j] ^= bytes::Get32(p + 4 * (i + j));
    for (unsigned j = 0; i < n; ++i, ++j) lane[j] ^= bytes::Get32(p + 4 * i);
    uint32_t acc = 0;
    for (unsigned j = 0; j < LANES; ++j) {
        unsigned r = (n - 1 - j) & 31;
        acc ^= r ? (lane[j] << r) | (lane[j] >> (32 - r)) : lane[j];
    }
    return acc;
}

uint32_t ChecksumBytes(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t off = 0; off < size; off += CHECKSUM_PIECE_SIZE) {
        size_t n = size - off < CHECKSUM_PIECE_SIZE ? size - off : CHECKSUM_PIECE_SIZE;
        sum ^= ChecksumBlock(data + off, uint16_t(n));
    }
    return sum;
}
