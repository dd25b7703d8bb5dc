// The integrity self-check of the module file.
#pragma once

#include "formats/checksum.h"
#include "platform/win16.h"

// XOR of the pieces' sums, 8,192 bytes a piece; 1 when the file cannot be read.
win::DWORD ComputeFileChecksum(win::HINSTANCE instance);
// 1 to go on (checksum 0, or a warning stamp of 0 or 1); 0 after the refusal.
win::BOOL RunSelfCheck(win::HINSTANCE instance);
