// The payload: the header resource and the table of chunk resources.
#pragma once

#include "formats/payload_format.h"
#include "platform/win16.h"

// The payload, filled once at start-up by LoadPayload.
extern PayloadHeaderRecord PayloadHeader;
extern const win::BYTE* ChunkTable[payload_format::kChunkTableEntries];

// The RCDATA resource with that number, locked; null when absent.
const win::BYTE* LoadRcData(win::HINSTANCE instance, win::UINT number);
// Copies a counted block's bytes when they fit maximum and can be read; their
// count, 0 on failure (and for an empty block).
win::DWORD CopyCountedBlock(void* destination, const win::BYTE* block, win::DWORD maximum);
// Loads the header and every chunk, and checks the digest against the
// header; reports its own failure.
win::BOOL LoadPayload(win::HINSTANCE instance);
