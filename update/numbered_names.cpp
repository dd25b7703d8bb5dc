// Numbered names (numbered_names.h).
#include "update/numbered_names.h"

#include "base/format.h"
#include "base/globals.h"

using namespace win;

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
