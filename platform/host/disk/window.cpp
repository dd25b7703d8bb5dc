// Reads and writes of a window, checked against its length.
#include "platform/host/disk/window.h"

namespace host {
namespace disk {

win::WORD Window::Read(uint64_t offset, void* buffer, size_t count) {
    if (!Inside(offset, count)) return DOSERR_READ_FAULT;
    return base_->Read(start_ + offset, buffer, count);
}

win::WORD Window::Write(uint64_t offset, const void* buffer, size_t count) {
    if (ReadOnly()) return win::DOSERR_WRITE_PROTECT;
    if (!Inside(offset, count)) return DOSERR_WRITE_FAULT;
    return base_->Write(start_ + offset, buffer, count);
}

}  // namespace disk
}  // namespace host
