// platform/host/drives/disk/: the block devices a FAT volume sits on,
// stacked: an image file or a block device of the host (file_device,
// host_device), a VHD inside it (vhd, and a differencing VHD's parent:
// vhd_parent), a slice of either (an MBR partition: slice,
// partition_table), the shared opening of an image by every drive on it
// (image, which hands QEMU's formats to drives/qemu/), which part of a disk
// a drive takes (partition_choice), and the letters DOS gives the hard
// disks' partitions (dos_letters). It may include drives/qemu/,
// drives/holders.h, base/seam.h, base/text.h, platform/win16.h and
// formats/.
//
// The one interface below the volume: read, write, size, flush. Each layer
// checks its own bounds and answers as a failing disk does, with DOS's
// critical-error codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win16.h"

namespace host {
namespace disk {

// DOS's critical-error codes (INT 24h failed, as the extended error gives them).
const win::WORD DOSERR_WRITE_FAULT = 0x1D;
const win::WORD DOSERR_READ_FAULT = 0x1E;
const win::WORD DOSERR_GENERAL_FAILURE = 0x1F;  // e.g. an unformatted diskette

const uint32_t kSectorBytes = 512;

class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    virtual uint64_t Size() const = 0;
    virtual bool ReadOnly() const = 0;
    // 0, or a DOS error: a read fault for a read past the end, a write fault
    // for a write past it, DOSERR_WRITE_PROTECT on a read-only device.
    virtual win::WORD Read(uint64_t offset, void* buffer, size_t count) = 0;
    virtual win::WORD Write(uint64_t offset, const void* buffer, size_t count) = 0;
    // What was written reaches the disk.
    virtual win::WORD Flush() = 0;
};

}  // namespace disk
}  // namespace host
