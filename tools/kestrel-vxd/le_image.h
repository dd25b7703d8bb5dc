// A Windows 3.x virtual device driver file in the LE format: MZ header and
// stub, LE header, object table and page map, resident names, entry table
// (ordinal 1: the device descriptor block), fixups, data pages, non-resident
// names. Object 1 (data) is the first page and holds the DDB; object 2 (code)
// is every page after it and carries the expansion routine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxd {

struct Options {
    unsigned major = 1, minor = 0;
    uint16_t deviceId = 0x2E41;
    int ddbDeviceId = -1;         // the DDB's own ID when it differs (-1: the same)
    long size = -1;               // total file size (-1: two full pages)
    long routineAt = -1;          // file offset of the routine (-1: the default place)
    bool routine = true;
    std::vector<uint8_t> routineBytes;  // empty: the reference routine
    std::vector<long> decoys;     // file offsets of bare signatures
};

const uint32_t kNewHeaderOffset = 0x80;
const uint32_t kPageBytes = 4096;
const uint32_t kDdbOffset = 0x60;        // in object 1
const uint32_t kRoutineInCode = 0x2A0;   // default place in object 2
const char kName[] = "KESTRELV";

// The file, or false with a one-line reason.
bool BuildImage(const Options& options, std::vector<uint8_t>* image, std::string* error);

}  // namespace vxd
