#include "update/recovery.h"

#include "base/globals.h"
#include "base/messages.h"
#include "formats/payload_format.h"
#include "formats/resource_ids.h"
#include "update/digest.h"
#include "update/file_checks.h"
#include "update/numbered_names.h"

using namespace win;

static const unsigned CRC_BLOCK_SIZE = 4096;

// 1 when the file at path is length bytes long and has that CRC-32, 0 when
// it is not; -1 when path names no file.
static INT FileMatches(const char* path, DWORD crc, DWORD length) {
    BYTE block[CRC_BLOCK_SIZE];
    OFSTRUCT of;
    HFILE file = OpenFile(path, &of, OF_READ);
    if (file == HFILE_ERROR) return of.nErrCode == DOSERR_FILE_NOT_FOUND ? -1 : 0;
    BOOL same = DosGetFileLength(file) == LONG(length);
    DWORD sum = 0;
    LONG remaining = same ? LONG(length) : 0;
    while (remaining > 0) {
        UINT size = UINT(remaining > LONG(CRC_BLOCK_SIZE) ? CRC_BLOCK_SIZE : UINT(remaining));
        if (_lread(file, block, size) != size) {
            same = 0;
            break;
        }
        sum = Crc32(sum, block, size);
        remaining -= LONG(size);
    }
    _lclose(file);
    return same && sum == crc;
}

static BOOL SameText(const char* a, const char* b) {
    for (; *a || *b; ++a, ++b)
        if (*a != *b) return 0;
    return 1;
}

UINT FindWholeFile(const char* base, UINT record, BOOL untilFree, char* found) {
    DWORD crc, length;
    if (LoadFileDigest(record, &crc, &length) != 1) return 0;
    for (UINT counter = 1; counter <= 999; ++counter) {
        if (!NumberedName(base, counter, found)) return 0;
        INT match = FileMatches(found, crc, length);
        if (match > 0) return counter;
        if (match < 0 && untilFree) return 0;
    }
    return 0;
}

// 1 when path names a file of no bytes: what a rename over a file that held
// the name first leaves when it is cut (file systems without hard links).
static BOOL EmptyFile(const char* path) {
    OFSTRUCT of;
    HFILE file = OpenFile(path, &of, OF_READ);
    if (file == HFILE_ERROR) return 0;
    BOOL empty = DosGetFileLength(file) == 0;
    _lclose(file);
    return empty;
}

BOOL CompleteInterruptedUpdate(const char* driverPath, const char* temporaryBase, char* backup) {
    OFSTRUCT of;
    BOOL empty = 0;
    if (OpenFile(driverPath, &of, OF_EXIST) != HFILE_ERROR) {
        empty = EmptyFile(driverPath);
        if (!empty) return 0;
    } else if (of.nErrCode != DOSERR_FILE_NOT_FOUND) {
        return 0;
    }
    char temporary[PATH_BUFFER_SIZE];
    UINT counter = FindWholeFile(temporaryBase, payload_format::kDigestDriver, 0, temporary);
    if (!counter) return 0;
    DeleteLeftovers(temporaryBase, temporary);
    if (empty && DosDeleteFile(driverPath) != 0) return 0;
    if (DosRenameFile(temporary, driverPath) != 0) return 0;
    if (!NumberedName(driverPath, counter, backup) || OpenFile(backup, &of, OF_EXIST) == HFILE_ERROR) backup[0] = 0;
    return 1;
}

void DeleteLeftovers(const char* base, const char* whole) {
    char name[PATH_BUFFER_SIZE];
    BOOL passed = 0;
    for (UINT counter = 1; counter <= 999; ++counter) {
        if (!NumberedName(base, counter, name)) return;
        if (SameText(name, whole)) {
            passed = 1;
        } else if (NameIsFree(name)) {
            if (passed) return;
        } else if (CompareFiles(name, whole, 1)) {
            DosDeleteFile(name);
        }
    }
}

void ShowCompleted(HWND dialog, const char* backup, BOOL setupOnly) {
    UINT text = setupOnly ? IDS_SETUP_COMPLETED : backup[0] ? IDS_UPDATE_COMPLETED : IDS_COMPLETED_NO_BACKUP;
    ShowFormattedBox(dialog, text, IDS_UPDATE_SUCCESSFUL, MB_OK, backup);
}
