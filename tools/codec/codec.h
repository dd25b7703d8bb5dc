// The reference chunk format: one 4,096-byte block per chunk, either stored
// (a chunk of exactly 4,096 bytes) or an LZ77 stream of 4 to 4,095 bytes that
// the reference expansion routine (tools/refroutine) decodes. See
// tools/refroutine/expand.asm for the stream layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace codec {

const size_t kBlockBytes = 4096;
const size_t kMinStreamBytes = 4;

// The chunk for one 4,096-byte block: the shortest stream found, or the block
// itself when no stream is shorter than 4,096 bytes.
std::vector<uint8_t> CompressBlock(const uint8_t* block);

// Expands a chunk into out (4,096 bytes). False, with a reason, for anything
// that is not a well-formed chunk; never reads past in + size or writes past
// out + 4,096.
bool DecodeChunk(const uint8_t* in, size_t size, uint8_t* out, std::string* error);

}  // namespace codec
