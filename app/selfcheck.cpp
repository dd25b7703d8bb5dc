#include "app/selfcheck.h"

#include "base/globals.h"
#include "base/messages.h"
#include "formats/bytes.h"
#include "formats/resource_ids.h"
#include "payload/payload.h"

using namespace win;

DWORD ComputeFileChecksum(HINSTANCE instance) {
    BYTE buffer[CHECKSUM_PIECE_SIZE];
    char path[PATH_BUFFER_SIZE];
    if (GetModuleFileName(instance, path, INT(sizeof path)) == 0) return 1;
    OFSTRUCT of;
    HFILE file = OpenFile(path, &of, OF_READ);
    if (file == HFILE_ERROR) return 1;
    LONG length = DosGetFileLength(file);
    if (length <= 0) {
        _lclose(file);
        return 1;
    }
    DWORD sum = 0;
    LONG remaining = length;
    while (remaining > 0) {
        UINT piece = UINT(remaining < LONG(CHECKSUM_PIECE_SIZE) ? remaining : LONG(CHECKSUM_PIECE_SIZE));
        UINT n = _lread(file, buffer, piece);
        if (n != piece) {
            _lclose(file);
            return 1;
        }
        sum ^= ChecksumBlock(buffer, WORD(n));
        remaining -= LONG(n);
    }
    _lclose(file);
    return sum;
}

BOOL RunSelfCheck(HINSTANCE instance) {
    DWORD sum = ComputeFileChecksum(instance);
    if (sum == 0) return 1;
    BYTE record[payload_format::kStampRecordBytes];
    const BYTE* block = LoadRcData(instance, RC_INTEGRITY_STAMP);
    if (block && CopyCountedBlock(record, block, sizeof record) == sizeof record) {
        DWORD stamp = bytes::Get32(record + payload_format::kStampOffsetInRecord);
        if (stamp <= 1) {
            ShowFormattedBox(0, IDS_SELFCHECK_CODE, IDS_UPDATE_FAILED, MB_ICONHAND, sum);
            return 1;
        }
    }
    ReportFailure(0, IDS_SELFCHECK_FAILED);
    return 0;
}
