// Routine extraction over a driver file of arbitrary bytes: no read outside
// the file's bytes or past the 1,040-byte area, and the file always closed.
#include <algorithm>
#include <cstring>
#include <memory>

#include "driver/extract.h"
#include "expand/window.h"
#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/setup.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::WriteHostFile(fuzz_support::SystemFolder() + "/KESTRELV.386", data, size);
    // An area of exactly the RoutineArea's size, so that a write past it is caught.
    std::unique_ptr<win::BYTE[]> area(new win::BYTE[ROUTINE_AREA_SIZE]);
    std::memset(area.get(), 0xA5, ROUTINE_AREA_SIZE);
    win::BOOL found = ExtractExpansionRoutine("C:\\WINDOWS\\SYSTEM\\KESTRELV.386", area.get());
    fuzz_support::Check(host::OpenFileCount() == 0, "the driver file was left open");
    for (win::UINT k = 1024; k < ROUTINE_AREA_SIZE; k++)
        fuzz_support::Check(area[k] == 0xA5, "the spare bytes after the routine changed");
    if (found) {
        // The signature at the start, the byte swap in place of the call and
        // a far return (POPAD, RETF) after it.
        static const win::BYTE kSignature[5] = {0x60, 0xFC, 0x83, 0xF9, 0x04};
        static const win::BYTE kSwap[7] = {0x86, 0xC4, 0xC1, 0xC0, 0x10, 0x86, 0xC4};
        static const win::BYTE kFarReturn[2] = {0x61, 0xCB};
        const win::BYTE* begin = area.get();
        const win::BYTE* end = begin + 1024;
        fuzz_support::Check(std::memcmp(begin, kSignature, 5) == 0, "a routine without the signature");
        const win::BYTE* swap = std::search(begin, end, kSwap, kSwap + 7);
        fuzz_support::Check(swap != end, "a routine without the byte swap");
        fuzz_support::Check(std::search(swap + 7, end, kFarReturn, kFarReturn + 2) != end,
                            "a routine without a far return after the byte swap");
    }
    return 0;
}
