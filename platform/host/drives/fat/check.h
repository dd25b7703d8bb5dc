// The FAT check made when a writable image drive opens. A volume whose
// chains could not be trusted (freeing one file's clusters could free
// another's), or whose layout two readers compute differently, is never
// written: every writing call fails as a disk error, reads go on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/drives/fat/image_drive.h"
#include "platform/host/drives/fat/image_file.h"

namespace host {
namespace fat {

struct FatCheck {
    std::string damage;  // one line: a chain that cannot be trusted
    std::string layout;  // one line: where two readers differ
    uint32_t lost = 0;   // clusters in use that no chain reaches
};

// Refuses a layout readers differ on: root entries that do not fill whole
// sectors, clusters over 32 KB (DOS reads none). Then walks the directory
// tree: every chain, the directories' own included, ends inside the volume,
// no cluster is in two chains, and a file's chain has as many clusters as
// its size needs, or more (what a writer killed before it set the length
// leaves; CHKDSK frees the rest). Then counts the lost clusters. 0, or a
// DOS error when a directory cannot be read.
win::WORD CheckVolume(Volume& volume, FatCheck* result);

// Checks the volume of a writable drive and, when it may be written, makes
// its FAT copies one; what it found goes into state, and into notes the
// lines the machine tells.
void CheckAtOpen(DriveState& state, std::vector<DiskNote>* notes);

// Whether a writing call may change the volume: 0; DOSERR_WRITE_PROTECT for
// a write-protected image; DOSERR_WRITE_FAULT for a volume the check
// refused; or the error that stopped the check. A refusal for damage is
// kept for the drive's TakeDamage (drive.h), by which its caller notes it.
win::WORD Writable(DriveState& state);

}  // namespace fat
}  // namespace host
