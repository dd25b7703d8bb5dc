// The outer form of the payload resources, shared by the updater and the
// tools that write them. All fields little-endian.
#pragma once

#include <cstdint>

namespace payload_format {

// Every payload resource is a counted block: a 16-bit count, then the bytes.
const unsigned kCountBytes = 2;

// RCDATA 1: the header, a counted block of exactly 16 bytes.
const unsigned kHeaderBytes = 16;
const unsigned kOffDriverChunkCount = 0;  // 16-bit
const unsigned kOffDriverLength = 2;      // 32-bit
const unsigned kOffSetupChunkCount = 6;   // 16-bit
const unsigned kOffSetupLength = 8;       // 32-bit
const unsigned kOffFileDate = 12;         // 16-bit DOS date
const unsigned kOffFileTime = 14;         // 16-bit DOS time

// Chunks: RCDATA 2 upward, each the compressed form of one 4,096-byte block.
const unsigned kBlockBytes = 4096;
const unsigned kMaxChunkBytes = 4096;
const unsigned kFirstChunk = 2;
const unsigned kChunkTableEntries = 52;  // chunk numbers 0 to 51
const unsigned kMaxChunks = kChunkTableEntries - kFirstChunk;

// RCDATA 98: the digest, a counted block of two records, driver then setup
// program, each the zlib CRC-32 of the expanded file and its length (32-bit).
const unsigned kDigestBytes = 16;

// RCDATA 99: the integrity stamp, a counted block of 6 bytes: an unused word,
// then the 32-bit stamp.
const unsigned kStampRecordBytes = 6;
const unsigned kStampOffsetInRecord = 2;

}  // namespace payload_format
