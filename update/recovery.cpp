#include "update/recovery.h"

#include "base/format.h"
#include "base/globals.h"
#include "base/messages.h"
#include "payload/format.h"
#include "resources/ids.h"
#include "update/digest.h"
#include "update/helpers.h"

using namespace win;

static const unsigned CRC_BLOCK_SIZE = 4096;
static const char NO_BACKUP[] = "not found";

// 1 when the file at path is length bytes long and has that CRC-32.
static BOOL FileMatches(const char* path, DWORD crc, DWORD length) {
    BYTE block[CRC_BLOCK_SIZE];
    OFSTRUCT of;
    HFILE file = OpenFile(path, &of, OF_READ);
    if (file == HFILE_ERROR) return 0;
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

// The newest of source's numbered names by the file's date and time (the
// later number of two alike), in newest; 0 when there is none. Source
// itself (KESTRELV.386 is number 386) is not one of them.
static BOOL NewestNumbered(const char* source, char* newest) {
    BOOL found = 0;
    DWORD best = 0;
    char name[PATH_BUFFER_SIZE];
    for (UINT counter = 1; counter <= 999; ++counter) {
        if (!NumberedName(source, counter, name)) return 0;
        if (SameText(name, source)) continue;
        OFSTRUCT of;
        HFILE file = OpenFile(name, &of, OF_READ);
        if (file == HFILE_ERROR) continue;
        WORD date, time;
        WORD error = DosGetFileDateTime(file, &date, &time);
        _lclose(file);
        DWORD stamp = DWORD(date) << 16 | time;
        if (error == 0 && (!found || stamp >= best)) {
            found = 1;
            best = stamp;
            FormatText(newest, PATH_BUFFER_SIZE, "%s", name);
        }
    }
    return found;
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

BOOL CompleteInterruptedUpdate(HWND dialog, const char* driverPath, const char* temporaryBase) {
    DWORD crc, length;
    if (LoadFileDigest(payload_format::kDigestDriver, &crc, &length) != 1) return 0;
    OFSTRUCT of;
    BOOL empty = 0;
    if (OpenFile(driverPath, &of, OF_EXIST) != HFILE_ERROR) {
        empty = EmptyFile(driverPath);
        if (!empty) return 0;
    } else if (of.nErrCode != DOSERR_FILE_NOT_FOUND) {
        return 0;
    }
    char temporary[PATH_BUFFER_SIZE];
    UINT counter = 1;
    for (; counter <= 999; ++counter) {
        if (!NumberedName(temporaryBase, counter, temporary)) return 0;
        if (FileMatches(temporary, crc, length)) break;
    }
    if (counter > 999) return 0;
    if (empty && DosDeleteFile(driverPath) != 0) return 0;
    if (DosRenameFile(temporary, driverPath) != 0) return 0;
    char backup[PATH_BUFFER_SIZE];
    ShowFormattedBox(dialog, IDS_UPDATE_COMPLETED, IDS_UPDATE_SUCCESSFUL, MB_OK,
                     NewestNumbered(driverPath, backup) ? backup : NO_BACKUP);
    return 1;
}
