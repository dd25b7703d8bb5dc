// Numbered names, the identical-file test and the volume-label test.
#pragma once

#include "platform/win16.h"

// source with its extension replaced by .NNN of counter (1 to 999), in
// destination (PATH_BUFFER_SIZE bytes). 0 when source has no dot or the name would not fit.
win::BOOL NumberedName(const char* source, win::UINT counter, char* destination);
// The first free name with the extension .001 to .999 beside source, in
// destination (PATH_BUFFER_SIZE bytes). 0 when all are taken, or when source has no dot
// or the name would not fit.
win::BOOL MakeNumberedName(const char* source, char* destination);
// 1 when both files can be read and have the same length and bytes.
win::BOOL FilesIdentical(const char* first, const char* second);
// 1 when the first volume label found for pattern equals expected, without
// regard to the case of ASCII letters.
win::BOOL DiskHasLabel(const char* pattern, const char* expected);
