// payload/: the payload resources: their form (format.h, a leaf shared with
// the tools), the module checksum beside it (checksum.h, a leaf), and the
// loading of the header and the chunk table (payload.h). It may include
// base/, platform/win16.h and the leaf files.
//
// The module checksum.
#include "payload/checksum.h"

#include "base/bytes.h"

uint32_t ChecksumBlock(const void* data, uint16_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t acc = 0;
    for (unsigned i = 0; i < unsigned(length / 4); ++i) acc = ((acc << 1) | (acc >> 31)) ^ bytes::Get32(p + 4 * i);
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
