// Virtual PC / Hyper-V disk images (VHD), fixed and dynamic.
//
// A fixed VHD is the disk's bytes followed by the 512-byte footer. A
// dynamic one is the footer's copy, the dynamic disk header, the block
// allocation table (BAT) and the blocks that hold data, each its sector
// bitmap and then its sectors, with the footer last. Reads of a block not
// allocated, or of a sector its bitmap does not mark, give zeros. A write
// into a block not allocated allocates it where the footer was, in the
// order that leaves a VHD other programs open at every step: the block with
// its bitmap (the file then reaches the block's end), the BAT entry, then
// the footer moved after the block and written last. A differencing VHD is
// a dynamic one over a parent (vhd_parent.h), which gives what the child
// does not hold: a new block copies from it what the write does not cover,
// and nothing is ever written to it. Every footer and header checksum is
// checked on open; a footer written carries its checksum.
#pragma once

#include <memory>
#include <string>

#include "platform/host/drives/disk/block_device.h"

namespace host {
namespace disk {

enum class VhdOpen {
    NotVhd,   // no VHD footer at either end
    Opened,   // *disk is the virtual disk
    Refused,  // a VHD we must not use: why says why in one line
};

// The VHD in file, whose path (for a differencing VHD's relative locator)
// is path, depth parents below the disk opened.
VhdOpen OpenVhd(std::shared_ptr<BlockDevice> file, std::shared_ptr<BlockDevice>* disk, std::string* why,
                const std::string& path = "", unsigned depth = 0);

}  // namespace disk
}  // namespace host
