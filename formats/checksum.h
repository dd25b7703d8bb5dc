// The module checksum that the integrity self-check computes (app/) and
// that kestrel-stamp makes come out 0: each 8,192-byte piece of the file is
// summed by rotate-and-XOR over its whole 32-bit little-endian words, and
// the pieces' sums are combined by XOR.
#pragma once

#include <cstddef>
#include <cstdint>

const unsigned CHECKSUM_PIECE_SIZE = 8192;

// Rotate-and-XOR over the block's whole 32-bit little-endian words.
uint32_t ChecksumBlock(const void* data, uint16_t length);
// The checksum of a whole file's bytes.
uint32_t ChecksumBytes(const uint8_t* data, size_t size);
