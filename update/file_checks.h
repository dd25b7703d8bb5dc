// The identical-file test and the volume-label test.
#pragma once

#include "platform/win16.h"

// 1 when both files can be read and first's bytes are second's: all of
// them, or with prefix the first ones of a file at least as long.
win::BOOL CompareFiles(const char* first, const char* second, win::BOOL prefix);
// 1 when both files can be read and have the same length and bytes.
inline win::BOOL FilesIdentical(const char* first, const char* second) { return CompareFiles(first, second, 0); }
// 1 when the first volume label found for pattern equals expected, without
// regard to the case of ASCII letters.
win::BOOL DiskHasLabel(const char* pattern, const char* expected);
