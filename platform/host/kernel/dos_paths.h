// DOS paths as DOS reads them: "X:\DIR\NAME.EXT" (or "X:NAME", "\NAME",
// "NAME" on C:'s root); "." and ".." are resolved and never climb above a
// drive's root; names are cut to 8.3 and upper-cased as DOS does, and
// characters DOS refuses fail.
#pragma once

#include <string>

#include "platform/host/drives/drive.h"

namespace host {

struct ParsedPath {
    char drive = 'C';
    DosPath components;
    std::string full;  // "X:\A\B"
};

// The drive letter a path or pattern starts with ("A:\*.*"), upper case, or
// 'C' without one; 0, or DOSERR_PATH_NOT_FOUND for "1:" and the like.
win::WORD DriveLetterOf(const char* path, char* letter);
// 0, or the DOS error for a path that cannot name a file.
win::WORD ParsePath(const char* path, ParsedPath* p);
// The drive of a letter, or null with the DOS error of a call on it: a
// diskette drive with nothing in it (A: or B:) shows the system's
// critical-error box first and gives DOSERR_NOT_READY, any other
// DOSERR_PATH_NOT_FOUND.
Drive* DriveOf(char letter, win::WORD* error);

}  // namespace host
