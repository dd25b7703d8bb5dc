// Numbered names: an update's temporary files and backups, .001 to .999.
#pragma once

#include "platform/win16.h"

// source with its extension replaced by .NNN of counter (1 to 999), in
// destination (PATH_BUFFER_SIZE bytes). 0 when source has no dot or the name would not fit.
win::BOOL NumberedName(const char* source, win::UINT counter, char* destination);
// The first free name with the extension .001 to .999 beside source, in
// destination (PATH_BUFFER_SIZE bytes). 0 when all are taken, or when source has no dot
// or the name would not fit.
win::BOOL MakeNumberedName(const char* source, char* destination);
// The first number from .001 to .999 free beside both first and second, the
// two names in firstNamed and secondNamed: an update's temporary file and
// backup share their number, so that a later run knows which backup belongs
// to a temporary file it finds. 0 when none is free.
win::BOOL MakeNumberedPair(const char* first, const char* second, char* firstNamed, char* secondNamed);
// 1 when path can be tested and names no file.
win::BOOL NameIsFree(const char* path);
