// The digest of the payload's files (RCDATA 98): a CRC-32 and a length each.
#pragma once

#include "platform/win16.h"

// The CRC-32 of the bytes (the polynomial of zlib and PKZIP), continuing from crc.
win::DWORD Crc32(win::DWORD crc, const void* data, win::DWORD length);

// The expected CRC-32 and length of one of the two files (a record number
// of formats/payload_format.h: kDigestDriver, kDigestSetup). 1 when the digest
// resource exists and is well formed; 0 when the payload carries none; -1
// when it is there but damaged.
win::INT LoadFileDigest(win::UINT which, win::DWORD* crc, win::DWORD* length);
