// The FAT check: each chain of the directory tree followed once, each
// cluster claimed by the first chain that reaches it.
#include "platform/host/drives/fat/check.h"

#include <vector>

#include "platform/host/base/text.h"
#include "platform/host/drives/fat/directory.h"

namespace host {
namespace fat {
namespace {

using win::WORD;

// "SETUP   EXE" -> "SETUP.EXE", under the directory's path.
std::string EntryName(const std::string& dir, const uint8_t* e) {
    std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e) + 8, 3);
    // A stored first byte of 0x05 stands for a real 0xE5, which in that place would mark the entry
    // as deleted.
    if (base[0] == 0x05) base[0] = char(ENTRY_DELETED);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    return dir + base + (ext.empty() ? "" : "." + ext);
}

// Walks the directory tree from the root with a list of directories still to read, and gives each
// cluster to the first name whose chain reaches it. Meeting an owned cluster again reveals a loop
// or two names sharing data. The first damage found ends the walk. One instance serves one Run, as
// the owners and names are not reset.
class Checker {
public:
    // Cluster numbers start at 2, so two extra slots let a number index the table directly.
    explicit Checker(Volume& v) : v_(v), g_(v.geometry()), owner_(g_.clusterCount + 2, 0) {
        // For FAT12 this gives end marks from 0xFF8, bad 0xFF7 and reserved values from 0xFF0; for
        // FAT16, 0xFFF8, 0xFFF7 and 0xFFF0.
        endMark_ = g_.fatBits == 12 ? 0xFF8 : 0xFFF8;
        bad_ = endMark_ - 1;
        reserved_ = endMark_ - 8;
    }

    WORD Run(FatCheck* result) {
        // Directories still to read: their first cluster (0 the root) and path.
        std::vector<std::pair<uint32_t, std::string>> dirs = {{0, ""}};
        while (!dirs.empty() && problem_.empty()) {
            auto next = dirs.back();
            dirs.pop_back();
            Dir dir;
            WORD e = ReadDir(v_, next.first, &dir);
            // A directory that cannot be read is an error code, not damage, and leaves the result
            // as it was passed in.
            if (e) return e;
            for (size_t i = 0; i < dir.Count() && problem_.empty(); ++i) {
                const uint8_t* entry = dir.At(i);
                // A free entry ends the directory; whatever follows it is not looked at.
                if (entry[0] == ENTRY_FREE) break;
                // The "." and ".." entries point at clusters already claimed by this directory and
                // its parent, so following them would report sharing that is no fault.
                if (entry[0] == ENTRY_DELETED || entry[0] == '.' || IsLongName(entry)) continue;
                uint8_t attr = EntryAttr(entry);
                if ((attr & ATTR_VOLUME_ID) && !(attr & ATTR_DIRECTORY)) continue;
                std::string name = EntryName(next.second, entry);
                bool isDir = attr & ATTR_DIRECTORY;
                Claim(EntryCluster(entry), name, isDir, EntrySize(entry));
                // Pushed only after its chain was claimed without a problem. Each directory
                // waiting here thus owns clusters no other has, and the walk must end even on a
                // tree that points back into itself.
                if (isDir && problem_.empty()) dirs.push_back({EntryCluster(entry), name + "\\"});
            }
        }
        result->damage = problem_;
        // Lost clusters are counted only after a complete walk, since one cut short leaves good
        // chains unclaimed.
        if (problem_.empty())
            for (uint32_t c = 2; c < g_.clusterCount + 2; ++c) {
                uint32_t next = v_.Entry(v_.Fat(), c);
                result->lost += next != 0 && next != bad_ && owner_[c] == 0;
            }
        return 0;
    }

private:
    // Follows one chain, claiming its clusters for name.
    void Claim(uint32_t first, const std::string& name, bool isDir, uint32_t size) {
        names_.push_back(name);
        uint32_t me = uint32_t(names_.size());
        uint64_t count = 0;
        // A first cluster of 0 skips the loop and leaves the count at 0, which suits an empty file
        // but not a directory.
        for (uint32_t c = first; c != 0;) {
            if (c >= reserved_ || !v_.IsData(c)) {
                problem_ = Format("%s: its chain runs past the volume (cluster %u)", name.c_str(), c);
                return;
            }
            if (owner_[c] == me) {
                problem_ = Format("%s: its chain loops at cluster %u", name.c_str(), c);
                return;
            }
            if (owner_[c]) {
                problem_ = Format("%s and %s share cluster %u", names_[owner_[c] - 1].c_str(), name.c_str(), c);
                return;
            }
            owner_[c] = me;
            ++count;
            uint32_t next = v_.Entry(v_.Fat(), c);
            if (next == 0 || next == bad_) {
                problem_ = Format("%s: its chain runs into the %s cluster %u", name.c_str(), next ? "bad" : "free", c);
                return;
            }
            if (next >= endMark_) break;
            c = next;
        }
        if (isDir) {
            if (count == 0) problem_ = name + ": a directory without clusters";
            return;
        }
        // Rounded up: 5000 bytes in clusters of 2048 need (5000 + 2047) / 2048 = 3. A chain longer
        // than needed is accepted.
        uint64_t cb = g_.ClusterBytes(), need = (uint64_t(size) + cb - 1) / cb;
        if (count < need)
            problem_ = Format("%s: %u bytes in a chain of %llu cluster%s", name.c_str(), size, (unsigned long long)count,
                              count == 1 ? "" : "s");
    }

    Volume& v_;
    const Geometry& g_;
    std::vector<uint32_t> owner_;  // cluster -> index + 1 in names_, 0 unclaimed
    std::vector<std::string> names_;
    std::string problem_;
    uint32_t endMark_, bad_, reserved_;
};

}  // namespace

WORD CheckVolume(Volume& volume, FatCheck* result) {
    *result = FatCheck();
    const Geometry& g = volume.geometry();
    // With 512-byte sectors 16 entries fill one, so 512 entries pass, while 100 take 3200 bytes
    // and leave 128 over.
    if (g.rootEntries * 32 % g.bytesPerSector) {
        result->layout = Format("its root directory of %u entries does not fill whole sectors (readers differ on where "
                                "its data starts)",
                                g.rootEntries);
        return 0;
    }
    if (g.ClusterBytes() > 32768) {
        result->layout = Format("its clusters of %u KB are over the 32 KB DOS reads", g.ClusterBytes() / 1024);
        return 0;
    }
    return Checker(volume).Run(result);
}

void CheckAtOpen(DriveState& state, std::vector<DiskNote>* notes) {
    // A read-only volume is not checked, and Writable turns it away before it looks at the state.
    if (state.volume->ReadOnly()) return;
    FatCheck found;
    WORD e = CheckVolume(*state.volume, &found);
    std::string refusal = e ? "nothing is written to it: its directories cannot be read"
                          : !found.damage.empty() ? Format("damaged, nothing is written to it: %s", found.damage.c_str())
                          : !found.layout.empty() ? Format("nothing is written to it: %s", found.layout.c_str())
                                                   : "";
    if (refusal.empty()) {
        // From the first copy, which DOS reads; a volume that only this
        // changes is the one every reader saw.
        e = state.volume->EqualizeCopies();
        if (e) refusal = "nothing is written to it: its FAT copies cannot be made one";
    }
    if (!refusal.empty()) {
        state.fat = DriveState::Fat::Damaged;
        state.checkError = e;
        // Stays empty when the refusal comes from the layout, a read error or the FAT copies, and
        // Writable relies on that to tell damage apart.
        state.damage = found.damage;
        notes->push_back({refusal, false});
        return;
    }
    state.fat = DriveState::Fat::Sound;
    if (found.lost) {
        // Rounded up to whole KB: 3 clusters of 512 bytes are 1536 bytes, shown as 2 KB.
        uint64_t kb = (uint64_t(found.lost) * state.volume->geometry().ClusterBytes() + 1023) / 1024;
        notes->push_back({Format("%u lost cluster%s (%llu KB): fsck.fat -a or CHKDSK /F frees them", found.lost,
                                 found.lost == 1 ? "" : "s", (unsigned long long)kb),
                          true});
    }
}

// Gives 0 when the volume may be changed. Any state but Sound is refused, with the error kept from
// the check if there was one and a write fault otherwise.
WORD Writable(DriveState& state) {
    if (state.volume->ReadOnly()) return win::DOSERR_WRITE_PROTECT;
    if (state.fat == DriveState::Fat::Sound) return 0;
    // Set afresh at each refusal, and true only when the check found damage to describe.
    state.refused = !state.damage.empty();
    return state.checkError ? state.checkError : DOSERR_WRITE_FAULT;
}

}  // namespace fat
}  // namespace host
