// Routine extraction over a driver file of arbitrary bytes: no read outside
// the file's bytes or past the 1,040-byte area, and the file always closed.
#include <cstring>
#include <memory>

#include "driver/extract.h"
#include "expand/window.h"
#include "platform/host/machine.h"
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
        static const win::BYTE kSignature[5] = {0x60, 0xFC, 0x83, 0xF9, 0x04};
        fuzz_support::Check(std::memcmp(area.get(), kSignature, 5) == 0, "a routine without the signature");
    }
    return 0;
}
