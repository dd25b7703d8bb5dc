// payload/: the loading of the payload's header and its chunk table
// (payload.h); the form of the resources it reads and the module checksum
// are the ground's (formats/payload_format.h, formats/checksum.h). It may
// include base/, platform/win16.h and formats/.
//
// The payload load.
#include "payload/payload.h"

#include "base/messages.h"
#include "formats/bytes.h"
#include "formats/resource_ids.h"

using namespace win;

PayloadHeaderRecord PayloadHeader;
const BYTE* ChunkTable[payload_format::kChunkTableEntries];

const BYTE* LoadRcData(HINSTANCE instance, UINT number) {
    HRSRC found = FindResource(instance, MAKEINTRESOURCE(number), RT_RCDATA);
    if (!found) return 0;
    HGLOBAL loaded = LoadResource(instance, found);
    if (!loaded) return 0;
    return static_cast<const BYTE*>(LockResource(loaded));
}

DWORD CopyCountedBlock(void* destination, const BYTE* block, DWORD maximum) {
    if (IsBadHugeReadPtr(block, payload_format::kCountBytes)) return 0;
    DWORD count = bytes::Get16(block);
    if (count > maximum) return 0;
    if (IsBadHugeReadPtr(block, count + payload_format::kCountBytes)) return 0;
    hmemcpy(destination, block + payload_format::kCountBytes, LONG(count));
    return count;
}

// The header, every chunk, and the digest when the payload has one: its two
// records, whose lengths must be the header's. 0 at the first that fails.
static BOOL LoadAll(HINSTANCE instance) {
    const BYTE* block = LoadRcData(instance, RC_PAYLOAD_HEADER);
    if (!block || CopyCountedBlock(&PayloadHeader, block, sizeof PayloadHeader) != sizeof PayloadHeader) return 0;
    WORD last = SetupChunks(PayloadHeader).last;
    // The table holds chunk numbers up to 51: a larger payload is refused.
    if (DWORD(PayloadHeader.driverChunkCount) + PayloadHeader.setupChunkCount > payload_format::kMaxChunks) return 0;
    for (WORD i = RC_FIRST_CHUNK; i <= last; ++i) {
        ChunkTable[i] = LoadRcData(instance, i);
        if (!ChunkTable[i]) return 0;
    }
    block = LoadRcData(instance, RC_PAYLOAD_DIGEST);
    if (!block) return 1;
    BYTE digest[payload_format::kDigestBytes];
    return CopyCountedBlock(digest, block, sizeof digest) == sizeof digest &&
           bytes::Get32(digest + payload_format::DigestLengthOffset(payload_format::kDigestDriver)) ==
               PayloadHeader.driverLength &&
           bytes::Get32(digest + payload_format::DigestLengthOffset(payload_format::kDigestSetup)) ==
               PayloadHeader.setupLength;
}

BOOL LoadPayload(HINSTANCE instance) {
    if (LoadAll(instance)) return 1;
    ReportFailure(0, IDS_CALL_SUPPORT);
    return 0;
}
