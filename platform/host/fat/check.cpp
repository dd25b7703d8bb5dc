// The FAT check: each chain of the directory tree followed once, each
// cluster claimed by the first chain that reaches it.
#include "platform/host/fat/check.h"

#include <vector>

#include "platform/host/fat/directory.h"
#include "platform/host/results.h"
#include "platform/host/transcript.h"

namespace host {
namespace fat {
namespace {

using win::WORD;

// "SETUP   EXE" -> "SETUP.EXE", under the directory's path.
std::string EntryName(const std::string& dir, const uint8_t* e) {
    std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e) + 8, 3);
    if (base[0] == 0x05) base[0] = char(ENTRY_DELETED);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    return dir + base + (ext.empty() ? "" : "." + ext);
}

class Checker {
public:
    explicit Checker(Volume& v) : v_(v), g_(v.geometry()), owner_(g_.clusterCount + 2, 0) {
        endMark_ = g_.fatBits == 12 ? 0xFF8 : 0xFFF8;
        bad_ = endMark_ - 1;
        reserved_ = endMark_ - 8;
    }

    WORD Run(std::string* problem) {
        // Directories still to read: their first cluster (0 the root) and path.
        std::vector<std::pair<uint32_t, std::string>> dirs = {{0, ""}};
        while (!dirs.empty() && problem_.empty()) {
            auto next = dirs.back();
            dirs.pop_back();
            Dir dir;
            WORD e = ReadDir(v_, next.first, &dir);
            if (e) return e;
            for (size_t i = 0; i < dir.Count() && problem_.empty(); ++i) {
                const uint8_t* entry = dir.At(i);
                if (entry[0] == ENTRY_FREE) break;
                if (entry[0] == ENTRY_DELETED || entry[0] == '.' || IsLongName(entry)) continue;
                uint8_t attr = EntryAttr(entry);
                if ((attr & ATTR_VOLUME_ID) && !(attr & ATTR_DIRECTORY)) continue;
                std::string name = EntryName(next.second, entry);
                bool isDir = attr & ATTR_DIRECTORY;
                Claim(EntryCluster(entry), name, isDir, EntrySize(entry));
                if (isDir && problem_.empty()) dirs.push_back({EntryCluster(entry), name + "\\"});
            }
        }
        *problem = problem_;
        return 0;
    }

private:
    // Follows one chain, claiming its clusters for name.
    void Claim(uint32_t first, const std::string& name, bool isDir, uint32_t size) {
        names_.push_back(name);
        uint32_t me = uint32_t(names_.size());
        uint64_t count = 0;
        for (uint32_t c = first; c != 0;) {
            if (c >= reserved_ || !v_.IsData(c)) {
                problem_ = name + ": its chain runs past the volume (cluster " + std::to_string(c) + ")";
                return;
            }
            if (owner_[c] == me) {
                problem_ = name + ": its chain loops at cluster " + std::to_string(c);
                return;
            }
            if (owner_[c]) {
                problem_ = names_[owner_[c] - 1] + " and " + name + " share cluster " + std::to_string(c);
                return;
            }
            owner_[c] = me;
            ++count;
            uint32_t next = v_.Entry(v_.Fat(), c);
            if (next == 0 || next == bad_) {
                problem_ = name + ": its chain runs into the " + (next ? "bad" : "free") + " cluster " + std::to_string(c);
                return;
            }
            if (next >= endMark_) break;
            c = next;
        }
        if (isDir) {
            if (count == 0) problem_ = name + ": a directory without clusters";
            return;
        }
        uint64_t cb = g_.ClusterBytes(), need = (uint64_t(size) + cb - 1) / cb;
        if (count != need)
            problem_ = name + ": " + std::to_string(size) + " bytes in a chain of " + std::to_string(count) +
                       (count == 1 ? " cluster" : " clusters");
    }

    Volume& v_;
    const Geometry& g_;
    std::vector<uint32_t> owner_;  // cluster -> index + 1 in names_, 0 unclaimed
    std::vector<std::string> names_;
    std::string problem_;
    uint32_t endMark_, bad_, reserved_;
};

}  // namespace

WORD CheckVolume(Volume& volume, std::string* problem) { return Checker(volume).Run(problem); }

WORD Writable(DriveState& state) {
    if (state.volume->ReadOnly()) return win::DOSERR_WRITE_PROTECT;
    if (state.fat == DriveState::Fat::Sound) return 0;
    if (state.fat == DriveState::Fat::Unchecked) {
        WORD e = CheckVolume(*state.volume, &state.damage);
        if (e) return e;
        if (state.damage.empty()) {
            state.fat = DriveState::Fat::Sound;
            return 0;
        }
        state.fat = DriveState::Fat::Damaged;
        TranscriptDisk(state.letter, "damaged, nothing is written to it: " + state.damage);
    }
    NoteDamagedFat(state.letter, state.damage.c_str());
    return DOSERR_WRITE_FAULT;
}

}  // namespace fat
}  // namespace host
