// update/: the file update: the payload's digest (digest.h), the expanded
// file writer (writer.h) and its free-space test (free_space.h), the
// numbered names (numbered_names.h), the identical-file and label tests
// (file_checks.h), the completion of an interrupted update (recovery.h) and
// the two update procedures (procedures.h). It may include payload/,
// driver/, expand/, base/, platform/win16.h and formats/.
//
// The digest of the payload's files.
#include "update/digest.h"

#include "base/globals.h"
#include "formats/bytes.h"
#include "formats/resource_ids.h"
#include "payload/payload.h"

using namespace win;

DWORD Crc32(DWORD crc, const void* data, DWORD length) {
    static DWORD table[256];
    if (!table[1]) {
        for (DWORD n = 0; n < 256; ++n) {
            DWORD c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    const BYTE* p = static_cast<const BYTE*>(data);
    crc = ~crc;
    for (DWORD i = 0; i < length; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

INT LoadFileDigest(UINT which, DWORD* crc, DWORD* length) {
    const BYTE* block = LoadRcData(appInstance, RC_PAYLOAD_DIGEST);
    if (!block) return 0;
    BYTE record[payload_format::kDigestBytes];
    if (CopyCountedBlock(record, block, sizeof record) != sizeof record) return -1;
    *crc = bytes::Get32(record + payload_format::DigestCrcOffset(which));
    *length = bytes::Get32(record + payload_format::DigestLengthOffset(which));
    return 1;
}
