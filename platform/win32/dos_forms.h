// What DOS makes of the figures Win32 gives: pure functions, no Windows
// header, so the host's tests can check them too.
#pragma once

#include <cstdint>

#include "platform/win16.h"

namespace win32 {

// INT 21h AH=36h from Win32's free-space figures. DOS's are 16-bit: a disk
// whose figures do not fit is given as 32 KB clusters (64 sectors of 512
// bytes), at most 65,535 of them, so at most 2 GB - 32 KB.
win::DISKFREE DosDiskFigures(uint64_t sectorsPerCluster, uint64_t bytesPerSector, uint64_t availClusters,
                             uint64_t totalClusters);

// A volume label as DOS's find-first gives it: the first eight characters, a
// dot and the rest (up to three), upper case; no dot for eight or fewer. A
// label written in that form already (KESTREL_.DSK) is taken as it is.
// name has room for 13 bytes. Gives 0, or DOSERR_NO_MORE_FILES for no label.
win::WORD DosLabelName(const char* label, char* name);

}  // namespace win32
