// An open file of an image drive.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/host/drives/drive.h"
#include "platform/host/drives/fat/volume.h"

namespace host {
namespace fat {

// The current local time in DOS's forms.
void Now(win::WORD* date, win::WORD* time);

// What an image drive and its open files share: the volume, which entries
// are open (so that no entry is deleted, renamed or emptied under an open
// file), and what the check when it opened found (check.h).
struct DriveState {
    std::shared_ptr<Volume> volume;
    std::map<uint64_t, int> open;  // entry offset -> open files
    char letter = 0;
    // Damaged: never written, failing with checkError when it is set.
    enum class Fat { Unchecked, Sound, Damaged } fat = Fat::Unchecked;
    win::WORD checkError = 0;
    std::string damage;  // what the check found, when Damaged
    bool refused = false;  // a write was refused for the damage since the drive was last asked

    bool IsOpen(uint64_t entry) const {
        auto it = open.find(entry);
        return it != open.end() && it->second > 0;
    }
};

// The file whose 32-byte directory entry is at image offset where. Opened for
// reading it reads chain; created for writing (the entry already emptied or
// new) it starts empty.
std::unique_ptr<DriveFile> OpenImageFile(std::shared_ptr<DriveState> state, const uint8_t* entry, uint64_t where,
                                         bool writable, std::vector<uint32_t> chain);

}  // namespace fat
}  // namespace host
