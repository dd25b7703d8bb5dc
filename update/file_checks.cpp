// The identical-file and volume-label tests (file_checks.h).
#include "update/file_checks.h"

using namespace win;

static const unsigned COMPARE_BLOCK_SIZE = 4096;

BOOL CompareFiles(const char* first, const char* second, BOOL prefix) {
    BYTE blockA[COMPARE_BLOCK_SIZE], blockB[COMPARE_BLOCK_SIZE];
    OFSTRUCT ofA, ofB;
    HFILE a = OpenFile(first, &ofA, OF_READ);
    if (a == HFILE_ERROR) return 0;
    HFILE b = OpenFile(second, &ofB, OF_READ);
    if (b == HFILE_ERROR) {
        _lclose(a);
        return 0;
    }
    BOOL same = 1;
    LONG lengthA = DosGetFileLength(a), lengthB = DosGetFileLength(b);
    if (lengthA < 0 || (prefix ? lengthA > lengthB : lengthA != lengthB)) same = 0;
    LONG remaining = same ? lengthA : 0;
    while (remaining > 0) {
        UINT size = UINT(remaining > LONG(COMPARE_BLOCK_SIZE) ? COMPARE_BLOCK_SIZE : UINT(remaining));
        if (_lread(a, blockA, size) != size || _lread(b, blockB, size) != size) {
            same = 0;
            break;
        }
        for (UINT i = 0; i < size && same; ++i)
            if (blockA[i] != blockB[i]) same = 0;
        if (!same) break;
        remaining -= LONG(size);
    }
    _lclose(a);
    _lclose(b);
    return same;
}

static BYTE LowerAscii(BYTE c) { return (c >= 'A' && c <= 'Z') ? BYTE(c - 'A' + 'a') : c; }

BOOL DiskHasLabel(const char* pattern, const char* expected) {
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    FINDDATA found;
    WORD error = DosFindFirst(pattern, FA_LABEL, &found);
    SetErrorMode(previous);
    if (error) return 0;
    const BYTE* a = reinterpret_cast<const BYTE*>(found.name);
    const BYTE* b = reinterpret_cast<const BYTE*>(expected);
    for (; *a || *b; ++a, ++b)
        if (LowerAscii(*a) != LowerAscii(*b)) return 0;
    return 1;
}
