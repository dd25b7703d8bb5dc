// A slice of a block device: an MBR partition, or a fixed VHD's disk in its
// file. Every read and write is confined to the slice's bytes: one that
// would reach past its end fails and touches nothing.
#pragma once

#include <memory>

#include "platform/host/drives/disk/block_device.h"

namespace host {
namespace disk {

class Slice : public BlockDevice {
public:
    Slice(std::shared_ptr<BlockDevice> base, uint64_t start, uint64_t length)
        : base_(std::move(base)), start_(start), length_(length) {}

    uint64_t Start() const { return start_; }
    uint64_t Size() const override { return length_; }
    bool ReadOnly() const override { return base_->ReadOnly(); }
    win::WORD Read(uint64_t offset, void* buffer, size_t count) override;
    win::WORD Write(uint64_t offset, const void* buffer, size_t count) override;
    win::WORD Flush() override { return base_->Flush(); }

private:
    bool Inside(uint64_t offset, size_t count) const { return offset <= length_ && count <= length_ - offset; }
    std::shared_ptr<BlockDevice> base_;
    uint64_t start_, length_;
};

}  // namespace disk
}  // namespace host
