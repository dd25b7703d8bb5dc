// VHD files over arbitrary bytes: one we open reads its disk's first and
// last sectors; a sector we write into it (a block allocated, for a dynamic
// one) leaves a VHD we open again and that reads the sector back.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/host/drives/disk/image.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_support::SystemFolder() + "/../../../disk.vhd";
    fuzz_support::WriteHostFile(path, data, size);
    uint64_t at = 0;
    uint8_t sector[512];
    for (size_t i = 0; i < sizeof sector; ++i) sector[i] = uint8_t(i * 7 + size);
    {
        std::string error;
        std::shared_ptr<host::disk::Image> image = host::disk::Image::Open(path, &error);
        if (!image || !image->IsVhd()) return 0;
        host::disk::BlockDevice& disk = image->Disk();
        uint8_t buffer[4096];
        uint64_t bytes = disk.Size();
        if (bytes == 0) return 0;
        size_t n = size_t(std::min<uint64_t>(bytes, sizeof buffer));
        disk.Read(0, buffer, n);
        disk.Read(bytes - n, buffer, n);
        // A sector picked by the input's first bytes.
        for (size_t i = 0; i < 8 && i < size; ++i) at = at << 8 | data[i];
        at = at % (bytes / 512) * 512;
        if (bytes < 512 || disk.Write(at, sector, sizeof sector) != 0) return 0;
    }
    std::string error;
    std::shared_ptr<host::disk::Image> again = host::disk::Image::Open(path, &error);
    fuzz_support::Check(again && again->IsVhd(), "a VHD we wrote no longer opens");
    uint8_t back[512];
    fuzz_support::Check(again->Disk().Read(at, back, sizeof back) == 0 && std::memcmp(back, sector, sizeof back) == 0,
                        "a sector written does not read back");
    return 0;
}
