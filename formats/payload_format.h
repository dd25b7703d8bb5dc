// The form of the payload resources, shared by the updater and the tools
// that write them. All fields little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/resource_ids.h"

namespace payload_format {

// Every payload resource is a counted block: a 16-bit count, then the bytes.
const unsigned kCountBytes = 2;

// RCDATA 1 (RC_PAYLOAD_HEADER): the header, a counted block of exactly 16
// bytes, laid out as PayloadHeaderRecord below.
const unsigned kHeaderBytes = 16;
const unsigned kOffDriverChunkCount = 0;  // 16-bit
const unsigned kOffDriverLength = 2;      // 32-bit
const unsigned kOffSetupChunkCount = 6;   // 16-bit
const unsigned kOffSetupLength = 8;       // 32-bit
const unsigned kOffFileDate = 12;         // 16-bit DOS date
const unsigned kOffFileTime = 14;         // 16-bit DOS time

// Chunks: RCDATA RC_FIRST_CHUNK upward, the driver's first, then the setup
// program's; each the compressed form of one 4,096-byte block.
const unsigned kBlockBytes = 4096;
const unsigned kMaxChunkBytes = 4096;
const unsigned kChunkTableEntries = 52;  // chunk numbers 0 to 51
const unsigned kMaxChunks = kChunkTableEntries - RC_FIRST_CHUNK;

// RCDATA 98 (RC_PAYLOAD_DIGEST): the digest, a counted block of two records,
// the driver's then the setup program's, each the CRC-32 (zlib's) of the
// expanded file and then its length, both 32-bit.
const unsigned kDigestDriver = 0;  // record numbers
const unsigned kDigestSetup = 1;
const unsigned kDigestRecordBytes = 8;
const unsigned kDigestCrcInRecord = 0;
const unsigned kDigestLengthInRecord = 4;
const unsigned kDigestBytes = 2 * kDigestRecordBytes;
inline unsigned DigestCrcOffset(unsigned record) { return record * kDigestRecordBytes + kDigestCrcInRecord; }
inline unsigned DigestLengthOffset(unsigned record) { return record * kDigestRecordBytes + kDigestLengthInRecord; }

// RCDATA 99 (RC_INTEGRITY_STAMP): the integrity stamp, a counted block of 6
// bytes: an unused word, then the 32-bit stamp.
const unsigned kStampRecordBytes = 6;
const unsigned kStampOffsetInRecord = 2;

}  // namespace payload_format

// The 16 bytes of RCDATA 1 as they lie in the resource (little-endian, as
// the x86 machines the updater runs on keep them).
#pragma pack(push, 1)
struct PayloadHeaderRecord {
    uint16_t driverChunkCount;
    uint32_t driverLength;
    uint16_t setupChunkCount;
    uint32_t setupLength;
    uint16_t fileDate;
    uint16_t fileTime;
};
#pragma pack(pop)
static_assert(sizeof(PayloadHeaderRecord) == payload_format::kHeaderBytes, "the header record is 16 bytes");
static_assert(offsetof(PayloadHeaderRecord, driverChunkCount) == payload_format::kOffDriverChunkCount, "");
static_assert(offsetof(PayloadHeaderRecord, driverLength) == payload_format::kOffDriverLength, "");
static_assert(offsetof(PayloadHeaderRecord, setupChunkCount) == payload_format::kOffSetupChunkCount, "");
static_assert(offsetof(PayloadHeaderRecord, setupLength) == payload_format::kOffSetupLength, "");
static_assert(offsetof(PayloadHeaderRecord, fileDate) == payload_format::kOffFileDate, "");
static_assert(offsetof(PayloadHeaderRecord, fileTime) == payload_format::kOffFileTime, "");

// The chunk numbers of one file, first to last (an empty range when first
// is past last), in 16 bits as the updater counts them.
struct ChunkRange {
    uint16_t first;
    uint16_t last;
};
// The driver's chunks: from RC_FIRST_CHUNK, driverChunkCount of them.
inline ChunkRange DriverChunks(const PayloadHeaderRecord& header) {
    return {uint16_t(RC_FIRST_CHUNK), uint16_t(RC_FIRST_CHUNK + header.driverChunkCount - 1)};
}
// The setup program's chunks: right after the driver's, setupChunkCount of them.
inline ChunkRange SetupChunks(const PayloadHeaderRecord& header) {
    return {uint16_t(RC_FIRST_CHUNK + header.driverChunkCount),
            uint16_t(RC_FIRST_CHUNK + header.driverChunkCount + header.setupChunkCount - 1)};
}
