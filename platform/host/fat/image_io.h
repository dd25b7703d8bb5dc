// Positioned I/O on a disk image file; host failures come back as the DOS
// errors a failing diskette gives. Each read, write and sync asks the test
// seam first ("image read", "image write", "image sync": seam.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win16.h"

namespace host {
namespace fat {

// DOS's critical-error codes (INT 24h failed, as the extended error gives them).
const win::WORD DOSERR_WRITE_FAULT = 0x1D;
const win::WORD DOSERR_READ_FAULT = 0x1E;
const win::WORD DOSERR_GENERAL_FAILURE = 0x1F;  // e.g. an unformatted diskette

class ImageIo {
public:
    ImageIo() = default;
    ImageIo(const ImageIo&) = delete;
    ImageIo& operator=(const ImageIo&) = delete;
    ~ImageIo();

    // Opens the image for reading and writing, or for reading only when the
    // file has no write permission or cannot be opened for writing. An image
    // open for writing is locked (flock) against any other image drive.
    bool Open(const std::string& path, std::string* error);
    bool ReadOnly() const { return readOnly_; }
    uint64_t Size() const { return size_; }

    // 0, or a DOS error. A read past the end of the file is a read fault.
    win::WORD Read(uint64_t offset, void* buffer, size_t count);
    win::WORD Write(uint64_t offset, const void* buffer, size_t count);
    win::WORD Sync();

private:
    int fd_ = -1;
    bool readOnly_ = false;
    uint64_t size_ = 0;
};

}  // namespace fat
}  // namespace host
