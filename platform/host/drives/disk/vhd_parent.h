// The parent of a differencing VHD, which holds every sector the child does
// not. The child's dynamic header names it: its unique id (at 40), its time
// stamp (56), its file name (64) and up to eight locators (576, 24 bytes
// each: the platform code, the space, the length and the offset in the file
// of the locator's bytes). Of these the relative path (W2ru, from the
// child's folder) is tried first, then the absolute one (W2ku), each
// UTF-16 little-endian as Windows writes them. The parent is opened for
// reading only, and must be a VHD of the child's size whose unique id is
// the one the child names; it may be a differencing VHD in turn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/drives/disk/block_device.h"
#include "platform/host/drives/disk/vhd.h"

namespace host {
namespace disk {

// At most this many parents above a differencing VHD.
const unsigned kMaxVhdParents = 8;

// The parent's virtual disk for the child at childPath (in the file child,
// its dynamic header header, its disk size bytes); Refused with why.
VhdOpen OpenVhdParent(BlockDevice& child, const uint8_t* header, uint64_t size, const std::string& childPath,
                      unsigned depth, std::shared_ptr<BlockDevice>* parent, std::string* why);

}  // namespace disk
}  // namespace host
