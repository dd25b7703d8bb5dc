// Reads and writes of a slice, checked against its length.
#include "platform/host/drives/disk/slice.h"

namespace host {
namespace disk {

win::WORD Slice::Read(uint64_t offset, void* buffer, size_t count) {
    if (!Inside(offset, count)) return DOSERR_READ_FAULT;
    return base_->Read(start_ + offset, buffer, count);
}

win::WORD Slice::Write(uint64_t offset, const void* buffer, size_t count) {
    if (ReadOnly()) return win::DOSERR_WRITE_PROTECT;
    if (!Inside(offset, count)) return DOSERR_WRITE_FAULT;
    return base_->Write(start_ + offset, buffer, count);
}

}  // namespace disk
}  // namespace host
