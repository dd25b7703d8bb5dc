// The FAT check made before a volume's first change. A volume whose chains
// could not be trusted (freeing one file's clusters could free another's)
// is never written: every writing call fails as a disk error, reads go on.
#pragma once

#include <string>

#include "platform/host/fat/image_file.h"

namespace host {
namespace fat {

// Walks the directory tree: every chain, the directories' own included, ends
// inside the volume, no cluster is in two chains, and a file's chain has as
// many clusters as its size needs (none for an empty file), as CHKDSK
// accepts a volume. 0 with problem empty when the volume is sound, 0 with a
// one-line problem when it is damaged; a DOS error when a directory cannot
// be read.
win::WORD CheckVolume(Volume& volume, std::string* problem);

// Whether a writing call may change the volume: 0; DOSERR_WRITE_PROTECT for
// a write-protected image; DOSERR_WRITE_FAULT for a damaged volume (checked
// once, before its first change, and said once in the transcript); or the
// read error that stopped the check.
win::WORD Writable(DriveState& state);

}  // namespace fat
}  // namespace host
