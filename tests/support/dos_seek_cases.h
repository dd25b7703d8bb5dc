// Seeks from the start of the 10-byte file "0123456789", each followed by a
// read of 16 bytes, as DOS answers them (INT 21h functions 42h and 3Fh): the
// offset is the unsigned position, the new position comes back as a LONG
// of its 32 bits, and a read past the end gives 0 bytes. One table for every
// backend: the host's folder and image drives, and the Win32 build.
#pragma once

#include <cstdint>

struct DosSeekCase {
    const char* what;
    uint32_t position;  // _llseek's offset, from the start
    int32_t reported;   // what _llseek gives
    uint16_t bytes;     // what the read after it gives
};

const DosSeekCase kDosSeekCases[] = {
    {"the last byte", 9, 9, 1},
    {"the end", 10, 10, 0},
    {"0x7FFFFFFF", 0x7FFFFFFFu, 0x7FFFFFFF, 0},
    {"0x80000000", 0x80000000u, INT32_MIN, 0},
    {"0xFFFFFFFF", 0xFFFFFFFFu, -1, 0},
};
