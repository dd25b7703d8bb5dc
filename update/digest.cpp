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

namespace {

// Eight tables, made at the first call: table[k][n] is the CRC of byte n
// followed by k zero bytes, so that eight bytes take one step.
struct Crc32Tables {
    DWORD table[8][256];
    Crc32Tables() {
        for (DWORD n = 0; n < 256; ++n) {
            DWORD c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[0][n] = c;
        }
        for (DWORD n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k) table[k][n] = table[0][table[k - 1][n] & 0xFF] ^ (table[k - 1][n] >> 8);
    }
};

}  // namespace

DWORD Crc32(DWORD crc, const void* data, DWORD length) {
    static const Crc32Tables tables;
    const DWORD (*t)[256] = tables.table;
    const BYTE* p = static_cast<const BYTE*>(data);
    crc = ~crc;
    for (; length >= 8; length -= 8, p += 8) {
        DWORD a = crc ^ (DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24);
        DWORD b = DWORD(p[4]) | DWORD(p[5]) << 8 | DWORD(p[6]) << 16 | DWORD(p[7]) << 24;
        crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
              t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    }
    for (; length; --length, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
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
