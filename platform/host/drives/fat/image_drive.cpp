// Image drives: the DOS file services over a FAT volume.
//
// What reaches the image is written in an order that never makes an entry
// or a chain point at something not yet written (see image_file.cpp for a
// file's data). Freeing goes the other way: the entry first, then the chain.
// A step that fails puts back what the earlier steps wrote.
#include "platform/host/drives/fat/image_drive.h"

#include <cstdio>
#include <cstring>

#include "platform/host/base/text.h"
#include "platform/host/drives/critical_error.h"
#include "platform/host/drives/disk/image.h"
#include "platform/host/drives/disk/partition_choice.h"
#include "platform/host/drives/fat/check.h"
#include "platform/host/drives/fat/directory.h"
#include "platform/host/drives/fat/image_file.h"
#include "platform/host/drives/fat/volume.h"

namespace host {
namespace {

using fat::Dir;
using fat::DriveState;
using fat::FatBytes;
using fat::Now;
using fat::Volume;
using win::WORD;

// A path looked up: the directory that holds (or would hold) its last
// component, and that component's entry, -1 when there is none.
struct Lookup {
    Dir dir;
    long index = -1;
    // False when the last component does not fit 8.3; index is then -1 as well.
    bool validName = false;
    uint8_t key[11];

    // Valid only while index is not negative; callers test that first.
    uint8_t* Entry() { return dir.At(size_t(index)); }
    bool IsDirectory() { return fat::EntryAttr(Entry()) & fat::ATTR_DIRECTORY; }
};

// Marks entry i and its long-name entries deleted.
WORD DeleteEntry(Volume& v, Dir* dir, size_t i) {
    // The start must be found before anything is marked, since the mark overwrites a byte of the
    // name that the checksum covers.
    size_t first = fat::LongNameStart(*dir, i);
    for (size_t k = first; k <= i; ++k) dir->At(k)[0] = fat::ENTRY_DELETED;
    return fat::WriteEntries(v, *dir, first, i);
}

// The drive and the files it opens share one DriveState, so the volume outlives the drive while a
// file is still open. The state counts open files by the image offset of their directory entry,
// and Delete, Rename and Create ask it before they touch an entry.
class ImageDrive : public Drive {
public:
    ImageDrive(std::shared_ptr<Volume> volume, char letter) : state_(std::make_shared<DriveState>()) {
        state_->volume = std::move(volume);
        state_->letter = letter;
    }

    WORD Open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>* file) override {
        Lookup l;
        WORD e = Resolve(path, &l);
        if (e) return e;
        if (mode == OpenMode::Read) return OpenRead(&l, file);
        // This holds for a directory of that name too.
        if (mode == OpenMode::CreateNew && l.index >= 0) return win::DOSERR_ACCESS_DENIED;
        return Create(&l, file);
    }

    WORD Delete(const DosPath& path) override {
        Lookup l;
        WORD e = Resolve(path, &l);
        if (e) return e;
        if (l.index < 0) return win::DOSERR_FILE_NOT_FOUND;
        if (l.IsDirectory() || (fat::EntryAttr(l.Entry()) & fat::ATTR_READ_ONLY)) return win::DOSERR_ACCESS_DENIED;
        size_t i = size_t(l.index);
        // An open file may write its entry back to this offset when it closes, which would undo
        // the delete.
        if (state_->IsOpen(l.dir.where[i])) return win::DOSERR_SHARING_VIOLATION;
        // Asked after the tests on the file itself, so a missing or read-only file gets its own
        // error even on a refused volume.
        if ((e = fat::Writable(*state_)) != 0) return e;
        std::vector<uint32_t> chain;
        // The chain is read while nothing has changed yet, so an error here leaves the file whole.
        e = V().Chain(fat::EntryCluster(l.Entry()), &chain);
        if (e) return e;
        size_t first = fat::LongNameStart(l.dir, i);
        // A copy of the long-name entries and the short one, for putting back if the FAT cannot be
        // written.
        std::vector<uint8_t> entries(l.dir.At(first), l.dir.At(i) + 32);
        e = DeleteEntry(V(), &l.dir, i);
        if (e) return e;
        // The chain is freed in a copy of the FAT, which WriteFat then puts on the image. Stopping
        // between the entry and the FAT only loses clusters; the other order would leave an entry
        // pointing at free ones.
        FatBytes next = V().Fat();
        V().FreeChain(&next, chain);
        e = V().WriteFat(next);
        if (e) {
            std::memcpy(l.dir.At(first), entries.data(), entries.size());
            // The result is dropped: the caller gets the error that stopped the delete.
            fat::WriteEntries(V(), l.dir, first, i);
            return e;
        }
        return V().io().Flush();
    }

    WORD Rename(const DosPath& from, const DosPath& to) override {
        Lookup src, dst;
        WORD e = Resolve(from, &src);
        if (e) return e;
        if (src.index < 0) return win::DOSERR_FILE_NOT_FOUND;
        e = Resolve(to, &dst);
        if (e) return e;
        // The source itself counts as taken, so renaming A.TXT to a.txt is refused: both give the
        // same key.
        if (dst.index >= 0 || !dst.validName) return win::DOSERR_ACCESS_DENIED;  // never replaces
        size_t i = size_t(src.index);
        bool sameDir = src.dir.cluster == dst.dir.cluster;
        // A directory's ".." entry names its parent's cluster, and nothing here would rewrite it
        // after a move.
        if (src.IsDirectory() && !sameDir) return win::DOSERR_ACCESS_DENIED;
        if (state_->IsOpen(src.dir.where[i])) return win::DOSERR_SHARING_VIOLATION;
        if ((e = fat::Writable(*state_)) != 0) return e;
        if (sameDir) {
            // The long name goes with the old name: it would name something else.
            size_t first = fat::LongNameStart(src.dir, i);
            // The loop stops short of i, so the short entry stays in use. The run was found above
            // under the old name, whose checksum it carries.
            for (size_t k = first; k < i; ++k) src.dir.At(k)[0] = fat::ENTRY_DELETED;
            // Only the 11 name bytes change; attributes, stamp, first cluster and size stay.
            std::memcpy(src.Entry(), dst.key, 11);
            e = fat::WriteEntries(V(), src.dir, first, i);
            return e ? e : V().io().Flush();
        }
        // To another directory: the new entry first, then the old one goes.
        size_t j;
        // May add a cluster to the target directory; dst.dir then already holds the new slots.
        e = fat::FreeEntry(V(), &dst.dir, &j);
        if (e) return e;
        // The whole entry is copied first, then the new name laid over it, so the file keeps its
        // chain, size and stamp. The long name is not carried over.
        std::memcpy(dst.dir.At(j), src.Entry(), 32);
        std::memcpy(dst.dir.At(j), dst.key, 11);
        e = fat::WriteEntry(V(), dst.dir, j);
        if (e) return e;
        e = DeleteEntry(V(), &src.dir, i);
        if (e) {
            // Takes the new entry back, so that the chain is not left with two owners.
            dst.dir.At(j)[0] = fat::ENTRY_DELETED;
            fat::WriteEntry(V(), dst.dir, j);
            return e;
        }
        return V().io().Flush();
    }

    WORD DiskFree(win::DISKFREE* f) override {
        const fat::Geometry& g = V().geometry();
        // A FAT16 volume has at most 65,524 clusters, so the counts fit a WORD.
        f->totalClusters = WORD(g.clusterCount);
        f->availClusters = WORD(V().FreeClusters());
        f->sectorsPerCluster = WORD(g.sectorsPerCluster);
        f->bytesPerSector = WORD(g.bytesPerSector);
        return 0;
    }

    // DOS reads the label from the root directory's label entry only; the
    // boot sector's copy plays no part.
    WORD Label(std::string* label) override {
        Dir root;
        WORD e = fat::ReadDir(V(), 0, &root);
        if (e) return e;
        for (size_t i = 0; i < root.Count(); ++i) {
            const uint8_t* entry = root.At(i);
            if (entry[0] == fat::ENTRY_FREE) break;
            // Long-name entries must be passed over first: their attribute 0Fh includes the label
            // bit 08h and would match the next test.
            if (entry[0] == fat::ENTRY_DELETED || fat::IsLongName(entry)) continue;
            if (fat::EntryAttr(entry) & fat::ATTR_VOLUME_ID) return Trimmed(entry, label);
        }
        return win::DOSERR_NO_MORE_FILES;
    }

    // Hands out the damage line once for each refusal noted since the last call; the line itself
    // stays in the state for later refusals.
    std::string TakeDamage() override {
        bool refused = state_->refused;
        state_->refused = false;
        return refused ? state_->damage : std::string();
    }

    void Check(std::vector<DiskNote>* notes) { fat::CheckAtOpen(*state_, notes); }

private:
    Volume& V() { return *state_->volume; }

    static WORD Trimmed(const uint8_t* name, std::string* label) {
        // The name field has no terminator, so its length is given. Spaces inside stay: "MY DISK"
        // padded to 11 bytes comes back as "MY DISK".
        std::string s(reinterpret_cast<const char*>(name), 11);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        // A blank label counts as none, and *label is left alone.
        if (s.empty()) return win::DOSERR_NO_MORE_FILES;
        *label = s;
        return 0;
    }

    // Walks from the root through each component but the last, replacing l->dir at every step. For
    // WINDOWS\WIN.INI the loop finds WINDOWS in the root, then its directory is read and searched
    // for WIN.INI. A missing last component is no error here: index is -1 and the caller decides.
    WORD Resolve(const DosPath& path, Lookup* l) {
        if (path.empty()) return win::DOSERR_FILE_NOT_FOUND;
        uint32_t cluster = 0;
        for (size_t k = 0; k + 1 < path.size(); ++k) {
            WORD e = fat::ReadDir(V(), cluster, &l->dir);
            if (e) return e;
            uint8_t key[11];
            if (!fat::MakeShortName(path[k], key)) return win::DOSERR_PATH_NOT_FOUND;
            long i = fat::FindEntry(l->dir, key);
            if (i < 0) return win::DOSERR_PATH_NOT_FOUND;
            const uint8_t* entry = l->dir.At(size_t(i));
            cluster = fat::EntryCluster(entry);
            // The cluster must be tested before the next ReadDir, which would take 0 for the root.
            if (!(fat::EntryAttr(entry) & fat::ATTR_DIRECTORY) || !V().IsData(cluster))
                return win::DOSERR_PATH_NOT_FOUND;
        }
        WORD e = fat::ReadDir(V(), cluster, &l->dir);
        if (e) return e;
        // A name outside 8.3 still returns 0, and each call answers it in its own way: file not
        // found when reading, path not found when creating.
        l->validName = fat::MakeShortName(path.back(), l->key);
        l->index = l->validName ? fat::FindEntry(l->dir, l->key) : -1;
        return 0;
    }

    WORD OpenRead(Lookup* l, std::unique_ptr<DriveFile>* file) {
        if (l->index < 0) return win::DOSERR_FILE_NOT_FOUND;
        if (l->IsDirectory()) return win::DOSERR_ACCESS_DENIED;
        std::vector<uint32_t> chain;
        WORD e = V().Chain(fat::EntryCluster(l->Entry()), &chain);
        if (e) return e;
        // An open file bounds its reads by the size alone, so a chain too short would be run past:
        // three 2048-byte clusters hold 6144 bytes, and a size of 6145 is refused. A longer chain
        // is accepted. The product is taken in 64 bits so it cannot wrap.
        if (chain.size() * uint64_t(V().geometry().ClusterBytes()) < fat::EntrySize(l->Entry()))
            return fat::DOSERR_READ_FAULT;
        *file = fat::OpenImageFile(state_, l->Entry(), l->dir.where[size_t(l->index)], false, std::move(chain));
        return 0;
    }

    // Creates the file, or empties it: its entry loses the chain first, then
    // the FAT frees it.
    WORD Create(Lookup* l, std::unique_ptr<DriveFile>* file) {
        if (!l->validName) return win::DOSERR_PATH_NOT_FOUND;
        WORD date, time;
        Now(&date, &time);
        size_t i;
        WORD e;
        if (l->index >= 0) {
            i = size_t(l->index);
            uint8_t* entry = l->Entry();
            if (l->IsDirectory() || (fat::EntryAttr(entry) & (fat::ATTR_READ_ONLY | fat::ATTR_VOLUME_ID)))
                return win::DOSERR_ACCESS_DENIED;
            if (state_->IsOpen(l->dir.where[i])) return win::DOSERR_SHARING_VIOLATION;
            if ((e = fat::Writable(*state_)) != 0) return e;
            std::vector<uint32_t> chain;
            e = V().Chain(fat::EntryCluster(entry), &chain);
            if (e) return e;
            uint8_t old[32];
            // Kept as it was before the changes below, for putting back if the FAT write fails.
            std::memcpy(old, entry, 32);
            // An empty file has first cluster 0 and size 0. The name, its long name and the other
            // attributes stay.
            fat::SetEntryCluster(entry, 0);
            fat::SetEntrySize(entry, 0);
            fat::SetEntryStamp(entry, date, time);
            entry[11] |= fat::ATTR_ARCHIVE;
            e = fat::WriteEntry(V(), l->dir, i);
            if (e) return e;
            FatBytes next = V().Fat();
            V().FreeChain(&next, chain);
            e = V().WriteFat(next);
            if (e) {
                V().io().Write(l->dir.where[i], old, 32);
                return e;
            }
        } else {
            // Asked before FreeEntry, which may itself write to the image.
            if ((e = fat::Writable(*state_)) != 0) return e;
            e = fat::FreeEntry(V(), &l->dir, &i);
            if (e) return e;
            // Taken only now, as FreeEntry may have moved the directory's buffer.
            uint8_t* entry = l->dir.At(i);
            // Clears what a deleted entry left in the slot, and so sets first cluster and size to
            // 0.
            std::memset(entry, 0, 32);
            std::memcpy(entry, l->key, 11);
            entry[11] = fat::ATTR_ARCHIVE;
            fat::SetEntryStamp(entry, date, time);
            e = fat::WriteEntry(V(), l->dir, i);
            if (e) return e;
        }
        // The empty file is on the image before the caller gets a handle; closing it without a
        // write or a new stamp changes nothing more.
        e = V().io().Flush();
        if (e) return e;
        *file = fat::OpenImageFile(state_, l->dir.At(i), l->dir.where[i], true, {});
        return 0;
    }

    std::shared_ptr<DriveState> state_;
};

// A drive every call of which fails: an image that holds no volume DOS
// could read meets the critical error of an unformatted diskette and fails
// when it is failed; one another program holds fails as a sharing violation.
class FailingDrive : public Drive {
public:
    FailingDrive(char letter, WORD error) : letter_(letter), error_(error) {}
    WORD Open(const DosPath&, OpenMode, std::unique_ptr<DriveFile>*) override { return Fail(); }
    WORD Delete(const DosPath&) override { return Fail(); }
    WORD Rename(const DosPath&, const DosPath&) override { return Fail(); }
    WORD DiskFree(win::DISKFREE*) override { return Fail(); }
    WORD Label(std::string*) override { return Fail(); }

private:
    WORD Fail() {
        // Only the unformatted diskette raises the critical error; a sharing violation is returned
        // quietly. The call's error is the same whatever the answer was.
        if (error_ == fat::DOSERR_GENERAL_FAILURE) CriticalError(letter_);
        return error_;
    }
    char letter_;
    WORD error_;
};

// Whether sector 0 is a FAT boot sector with a BPB we can use.
bool StartsVolume(const uint8_t* boot) {
    // The geometry and the reason are thrown away; TakeVolume needs just the yes or no.
    fat::Geometry g;
    std::string why;
    return fat::ReadBootSector(boot, &g, &why);
}

}  // namespace

std::unique_ptr<Drive> MakeImageDrive(const std::string& path, unsigned partition, char letter, std::string* error,
                                      std::string* failing, std::vector<DiskNote>* notes) {
    bool inUse = false;
    std::shared_ptr<disk::Image> image = disk::Image::Open(path, error, &inUse);
    if (!image) {
        // Without failing, the caller gets null and the reason stays in *error.
        if (!inUse || !failing) return nullptr;
        *failing = *error + "; every call on it fails";
        // The reason has moved to *failing; an empty error tells the caller that there is a drive.
        error->clear();
        return std::unique_ptr<Drive>(new FailingDrive(letter, win::DOSERR_SHARING_VIOLATION));
    }
    // Partition 2 of disk.img is named "disk.img:2" in messages; partition 0 keeps the plain path.
    std::string name = partition ? Format("%s:%u", path.c_str(), partition) : path;
    bool inPartition = false;
    std::shared_ptr<disk::BlockDevice> window = disk::TakeVolume(*image, partition, name, StartsVolume, &inPartition, error);
    // No volume chosen gives null even when failing is given.
    if (!window) return nullptr;
    bool noVolume = false;
    std::shared_ptr<Volume> volume = Volume::Open(window, name, inPartition, error, &noVolume);
    if (volume) {
        std::unique_ptr<ImageDrive> drive(new ImageDrive(std::move(volume), letter));
        std::vector<DiskNote> found;
        // The check runs before anyone can use the drive. Its notes go to a local list when the
        // caller wants none.
        drive->Check(notes ? notes : &found);
        return drive;
    }
    // Only an image without a readable volume becomes a failing drive; other errors from
    // Volume::Open give null.
    if (!noVolume || !failing) return nullptr;
    *failing = *error + " (it answers as an unformatted diskette)";
    error->clear();
    return std::unique_ptr<Drive>(new FailingDrive(letter, fat::DOSERR_GENERAL_FAILURE));
}

}  // namespace host
