#include "update/helpers.h"

#include "base/format.h"
#include "base/globals.h"

using namespace win;

static const unsigned COMPARE_BLOCK_SIZE = 4096;

BOOL NumberedName(const char* source, UINT counter, char* destination) {
    unsigned length = 0, dot = 0;
    bool haveDot = false;
    for (; source[length]; ++length) {
        if (length >= PATH_BUFFER_SIZE) return 0;
        if (source[length] == '.') {
            dot = length;
            haveDot = true;
        }
    }
    // The name with its new extension must fit the buffer.
    if (!haveDot || dot + 5 > PATH_BUFFER_SIZE) return 0;
    for (unsigned i = 0; i < dot; ++i) destination[i] = source[i];
    FormatText(destination + dot, PATH_BUFFER_SIZE - dot, ".%3.3u", counter);
    return 1;
}

BOOL NameIsFree(const char* path) {
    OFSTRUCT of;
    return OpenFile(path, &of, OF_EXIST) == HFILE_ERROR && of.nErrCode == DOSERR_FILE_NOT_FOUND;
}

BOOL MakeNumberedName(const char* source, char* destination) {
    for (UINT counter = 1; counter <= 999; ++counter) {
        if (!NumberedName(source, counter, destination)) return 0;
        if (NameIsFree(destination)) return 1;
    }
    return 0;
}

BOOL MakeNumberedPair(const char* first, const char* second, char* firstNamed, char* secondNamed) {
    for (UINT counter = 1; counter <= 999; ++counter) {
        if (!NumberedName(first, counter, firstNamed) || !NumberedName(second, counter, secondNamed)) return 0;
        if (NameIsFree(firstNamed) && NameIsFree(secondNamed)) return 1;
    }
    return 0;
}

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
