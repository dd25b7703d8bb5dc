// kestrel-stamp over arbitrary ELF or PE bytes: the record found lies in
// the file, and a stamped image checks out to 0 with its record in place.
#include <string>
#include <vector>

#include "formats/payload_format.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tools/kestrel-stamp/stamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    size_t record = 0;
    std::string error;
    if (!stamp::FindStampRecord(file, &record, &error)) {
        fuzz_support::Check(!error.empty(), "no record and no reason");
        return 0;
    }
    fuzz_support::Check(record <= size && size - record >= payload_format::kStampRecordBytes,
                        "a record outside the file");
    std::vector<uint8_t> stamped = file;
    if (!stamp::StampImage(&stamped, &error)) return 0;
    fuzz_support::Check(stamped.size() == file.size(), "the stamp changed the file's length");
    for (size_t k = 0; k < size; k++)
        if (k < record || k >= record + payload_format::kStampRecordBytes)
            fuzz_support::Check(stamped[k] == file[k], "the stamp changed a byte outside its record");
    fuzz_support::Check(stamp::FileChecksum(stamped) == 0, "a stamped file whose checksum is not 0");
    size_t again = 0;
    fuzz_support::Check(stamp::FindStampRecord(stamped, &again, &error) && again == record,
                        "the stamped file's record moved");
    return 0;
}
