// The payload: the header resource and the table of chunk resources.
#pragma once

#include "payload/format.h"
#include "platform/win16.h"

// The 16 bytes of RCDATA 1 as they lie in the resource (little-endian, as
// the x86 machines the updater runs on keep them).
#pragma pack(push, 1)
struct PayloadHeaderRecord {
    win::WORD driverChunkCount;
    win::DWORD driverLength;
    win::WORD setupChunkCount;
    win::DWORD setupLength;
    win::WORD fileDate;
    win::WORD fileTime;
};
#pragma pack(pop)
static_assert(sizeof(PayloadHeaderRecord) == payload_format::kHeaderBytes, "the header record is 16 bytes");

extern PayloadHeaderRecord PayloadHeader;
extern const win::BYTE* ChunkTable[payload_format::kChunkTableEntries];

// The RCDATA resource with that number, locked; null when absent.
const win::BYTE* LoadRcData(win::HINSTANCE instance, win::UINT number);
// Copies a counted block's bytes when they fit maximum and can be read; their
// count, 0 on failure (and for an empty block).
win::DWORD CopyCountedBlock(void* destination, const win::BYTE* block, win::DWORD maximum);
// Loads the header and every chunk; reports its own failure.
win::BOOL LoadPayload(win::HINSTANCE instance);
