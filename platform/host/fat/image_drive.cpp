// Image drives: the DOS file services over a FAT volume.
//
// What reaches the image is written in an order that never makes an entry
// or a chain point at something not yet written: a file's data clusters are
// written while the FAT still calls them free, the FAT chain next, the
// directory entry last, when the file is closed. Freeing goes the other way:
// the entry first, then the chain. A step that fails puts back what the
// earlier steps wrote.
#include "platform/host/fat/image_drive.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/host/fat/directory.h"
#include "platform/host/fat/volume.h"
#include "platform/host/folder_drive.h"

namespace host {
namespace {

using fat::Dir;
using fat::FatBytes;
using fat::Volume;
using win::WORD;

void Now(WORD* date, WORD* time) { HostTimeToDosDateTime((long long)std::time(nullptr), date, time); }

// What the drive and its open files share: the volume and which entries are
// open, so that no entry is deleted, renamed or emptied under an open file.
struct DriveState {
    std::shared_ptr<Volume> volume;
    std::map<uint64_t, int> open;  // entry offset -> open files

    bool IsOpen(uint64_t entry) const {
        auto it = open.find(entry);
        return it != open.end() && it->second > 0;
    }
};

// A path looked up: the directory that holds (or would hold) its last
// component, and that component's entry, -1 when there is none.
struct Lookup {
    Dir dir;
    long index = -1;
    bool validName = false;
    uint8_t key[11];

    uint8_t* Entry() { return dir.At(size_t(index)); }
    bool IsDirectory() { return fat::EntryAttr(Entry()) & fat::ATTR_DIRECTORY; }
};

// Marks entry i and its long-name entries deleted.
WORD DeleteEntry(Volume& v, Dir* dir, size_t i) {
    size_t first = fat::LongNameStart(*dir, i);
    for (size_t k = first; k <= i; ++k) dir->At(k)[0] = fat::ENTRY_DELETED;
    return fat::WriteEntries(v, *dir, first, i);
}

class ImageFile : public DriveFile {
public:
    // A file open for reading, its chain read; or a file just created empty.
    ImageFile(std::shared_ptr<DriveState> state, const uint8_t* entry, uint64_t where, bool writable,
              std::vector<uint32_t> chain)
        : state_(std::move(state)), where_(where), writable_(writable), clusters_(std::move(chain)) {
        std::memcpy(entry_, entry, 32);
        size_ = writable ? 0 : fat::EntrySize(entry);
        cb_ = state_->volume->geometry().ClusterBytes();
        ++state_->open[where_];
    }
    ~ImageFile() override { Close(); }

    long Read(void* buffer, unsigned long count) override {
        if (closed_ || writable_) return -1;
        if (pos_ >= size_) return 0;
        uint64_t n = std::min<uint64_t>(count, size_ - pos_);
        if (Transfer(pos_, static_cast<uint8_t*>(buffer), n, false)) return -1;
        pos_ += n;
        return long(n);
    }

    long Write(const void* buffer, unsigned long count) override {
        if (closed_ || !writable_) return -1;
        uint64_t end = pos_ + count;
        if (end > 0xFFFFFFFFull) return -1;
        if (count == 0) return Resize(pos_) ? -1 : 0;  // DOS: a write of 0 bytes sets the length
        uint64_t room = Grow(end);
        if (pos_ > size_) {
            uint64_t fillEnd = std::min(pos_, room);
            if (fillEnd > size_ && Fill(size_, fillEnd)) return -1;
            size_ = std::max(size_, fillEnd);
        }
        uint64_t n = room > pos_ ? std::min(end, room) - pos_ : 0;
        if (n && Transfer(pos_, static_cast<uint8_t*>(const_cast<void*>(buffer)), n, true)) return -1;
        pos_ += n;
        size_ = std::max(size_, pos_);
        written_ = true;
        return long(n);
    }

    long Seek(long offset, int origin) override {
        if (closed_) return -1;
        long long base = origin == 0 ? 0 : origin == 1 ? (long long)pos_ : origin == 2 ? (long long)size_ : -1;
        if (base < 0) return -1;
        long long at = base + offset;
        if (at < 0 || at > 0xFFFFFFFFll) return -1;
        pos_ = uint64_t(at);
        return long(at);
    }

    long Length() override { return closed_ ? -1 : long(size_); }

    WORD SetDateTime(WORD date, WORD time) override {
        if (closed_) return win::DOSERR_INVALID_HANDLE;
        if (state_->volume->ReadOnly()) return win::DOSERR_WRITE_PROTECT;
        date_ = date;
        time_ = time;
        stamped_ = true;
        return 0;
    }

    WORD Close() override {
        if (closed_) return 0;
        closed_ = true;
        WORD e = Commit();
        for (uint32_t c : clusters_)
            if (writable_) state_->volume->Release(c);
        clusters_.clear();
        if (--state_->open[where_] == 0) state_->open.erase(where_);
        return e;
    }

private:
    Volume& V() { return *state_->volume; }

    // Reads or writes n bytes at a file offset, one run of adjacent clusters
    // at a time.
    WORD Transfer(uint64_t at, uint8_t* p, uint64_t n, bool write) {
        const fat::Geometry& g = V().geometry();
        while (n > 0) {
            size_t ci = size_t(at / cb_);
            uint64_t within = at % cb_;
            size_t run = 1;
            while (ci + run < clusters_.size() && clusters_[ci + run] == clusters_[ci] + run &&
                   run * cb_ - within < n)
                ++run;
            uint64_t piece = std::min<uint64_t>(run * cb_ - within, n);
            uint64_t where = g.ClusterOffset(clusters_[ci]) + within;
            WORD e = write ? V().io().Write(where, p, size_t(piece)) : V().io().Read(where, p, size_t(piece));
            if (e) return e;
            at += piece;
            p += piece;
            n -= piece;
        }
        return 0;
    }

    WORD Fill(uint64_t from, uint64_t to) {
        std::vector<uint8_t> zero(size_t(std::min<uint64_t>(to - from, 65536)), 0);
        while (from < to) {
            uint64_t n = std::min<uint64_t>(to - from, zero.size());
            WORD e = Transfer(from, zero.data(), n, true);
            if (e) return e;
            from += n;
        }
        return 0;
    }

    // Holds clusters until bytes fit or the disk is full; the bytes that fit.
    uint64_t Grow(uint64_t bytes) {
        while (clusters_.size() * uint64_t(cb_) < bytes) {
            uint32_t c;
            if (!V().Reserve(&c)) break;
            clusters_.push_back(c);
        }
        return clusters_.size() * uint64_t(cb_);
    }

    void Shrink(uint64_t bytes) {
        size_t keep = size_t((bytes + cb_ - 1) / cb_);
        while (clusters_.size() > keep) {
            V().Release(clusters_.back());
            clusters_.pop_back();
        }
    }

    WORD Resize(uint64_t bytes) {
        written_ = true;
        if (bytes <= size_) {
            size_ = bytes;
            Shrink(bytes);
            return 0;
        }
        if (Grow(bytes) < bytes) return 0;  // no room: the length stays
        WORD e = Fill(size_, bytes);
        if (!e) size_ = bytes;
        return e;
    }

    // Makes the file's bytes, length, date and time part of the volume.
    WORD Commit() {
        if (!writable_) {
            if (!stamped_) return 0;
            fat::SetEntryStamp(entry_, date_, time_);
            WORD e = V().io().Write(where_, entry_, 32);
            return e ? e : V().io().Sync();
        }
        if (!written_ && !stamped_) return 0;
        if (!stamped_) Now(&date_, &time_);
        Shrink(size_);
        FatBytes before = V().Fat();
        WORD e = 0;
        if (!clusters_.empty()) {
            e = V().io().Sync();
            if (e) return e;
            FatBytes next = before;
            V().LinkChain(&next, clusters_);
            e = V().WriteFat(next);
            if (!e) e = V().io().Sync();
            if (e) {
                V().WriteFat(before);
                return e;
            }
        }
        uint8_t entry[32];
        std::memcpy(entry, entry_, 32);
        fat::SetEntryCluster(entry, clusters_.empty() ? 0 : clusters_.front());
        fat::SetEntrySize(entry, uint32_t(size_));
        fat::SetEntryStamp(entry, date_, time_);
        entry[11] |= fat::ATTR_ARCHIVE;
        e = V().io().Write(where_, entry, 32);
        if (e) {
            V().io().Write(where_, entry_, 32);
            V().WriteFat(before);
            return e;
        }
        // The chain now belongs to the volume, no longer held by this file.
        for (uint32_t c : clusters_) V().Release(c);
        clusters_.clear();
        return V().io().Sync();
    }

    std::shared_ptr<DriveState> state_;
    uint64_t where_;  // image offset of the directory entry
    uint8_t entry_[32];
    bool writable_;
    std::vector<uint32_t> clusters_;  // the file's chain; held clusters when writable
    uint32_t cb_ = 0;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    bool written_ = false;
    bool stamped_ = false;
    WORD date_ = 0, time_ = 0;
    bool closed_ = false;
};

class ImageDrive : public Drive {
public:
    explicit ImageDrive(std::shared_ptr<Volume> volume) : state_(std::make_shared<DriveState>()) {
        state_->volume = std::move(volume);
    }

    WORD Open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>* file) override {
        Lookup l;
        WORD e = Resolve(path, &l);
        if (e) return e;
        if (mode == OpenMode::Read) return OpenRead(&l, file);
        return Create(&l, file);
    }

    WORD Exists(const DosPath& path) override {
        Lookup l;
        WORD e = Resolve(path, &l);
        if (e) return e;
        if (l.index < 0) return win::DOSERR_FILE_NOT_FOUND;
        return l.IsDirectory() ? win::DOSERR_ACCESS_DENIED : 0;
    }

    WORD Delete(const DosPath& path) override {
        Lookup l;
        WORD e = Resolve(path, &l);
        if (e) return e;
        if (l.index < 0) return win::DOSERR_FILE_NOT_FOUND;
        if (l.IsDirectory() || (fat::EntryAttr(l.Entry()) & fat::ATTR_READ_ONLY)) return win::DOSERR_ACCESS_DENIED;
        size_t i = size_t(l.index);
        if (state_->IsOpen(l.dir.where[i])) return win::DOSERR_SHARING_VIOLATION;
        if (V().ReadOnly()) return win::DOSERR_WRITE_PROTECT;
        std::vector<uint32_t> chain;
        e = V().Chain(fat::EntryCluster(l.Entry()), &chain);
        if (e) return e;
        uint8_t old[32];
        std::memcpy(old, l.Entry(), 32);
        e = DeleteEntry(V(), &l.dir, i);
        if (e) return e;
        FatBytes next = V().Fat();
        V().FreeChain(&next, chain);
        e = V().WriteFat(next);
        if (e) {
            V().io().Write(l.dir.where[i], old, 32);
            return e;
        }
        return V().io().Sync();
    }

    WORD Rename(const DosPath& from, const DosPath& to) override {
        Lookup src, dst;
        WORD e = Resolve(from, &src);
        if (e) return e;
        if (src.index < 0) return win::DOSERR_FILE_NOT_FOUND;
        e = Resolve(to, &dst);
        if (e) return e;
        if (dst.index >= 0 || !dst.validName) return win::DOSERR_ACCESS_DENIED;  // never replaces
        size_t i = size_t(src.index);
        bool sameDir = src.dir.cluster == dst.dir.cluster;
        if (src.IsDirectory() && !sameDir) return win::DOSERR_ACCESS_DENIED;
        if (state_->IsOpen(src.dir.where[i])) return win::DOSERR_SHARING_VIOLATION;
        if (V().ReadOnly()) return win::DOSERR_WRITE_PROTECT;
        if (sameDir) {
            // The long name goes with the old name: it would name something else.
            size_t first = fat::LongNameStart(src.dir, i);
            for (size_t k = first; k < i; ++k) src.dir.At(k)[0] = fat::ENTRY_DELETED;
            std::memcpy(src.Entry(), dst.key, 11);
            e = fat::WriteEntries(V(), src.dir, first, i);
            return e ? e : V().io().Sync();
        }
        // To another directory: the new entry first, then the old one goes.
        size_t j;
        e = fat::FreeEntry(V(), &dst.dir, &j);
        if (e) return e;
        std::memcpy(dst.dir.At(j), src.Entry(), 32);
        std::memcpy(dst.dir.At(j), dst.key, 11);
        e = fat::WriteEntry(V(), dst.dir, j);
        if (e) return e;
        e = DeleteEntry(V(), &src.dir, i);
        if (e) {
            dst.dir.At(j)[0] = fat::ENTRY_DELETED;
            fat::WriteEntry(V(), dst.dir, j);
            return e;
        }
        return V().io().Sync();
    }

    WORD DiskFree(win::DISKFREE* f) override {
        const fat::Geometry& g = V().geometry();
        f->totalClusters = WORD(g.clusterCount);
        f->availClusters = WORD(V().FreeClusters());
        f->sectorsPerCluster = WORD(g.sectorsPerCluster);
        f->bytesPerSector = WORD(g.bytesPerSector);
        return 0;
    }

    WORD Label(std::string* label) override {
        Dir root;
        WORD e = fat::ReadDir(V(), 0, &root);
        if (e) return e;
        for (size_t i = 0; i < root.Count(); ++i) {
            const uint8_t* entry = root.At(i);
            if (entry[0] == fat::ENTRY_FREE) break;
            if (entry[0] == fat::ENTRY_DELETED || fat::IsLongName(entry)) continue;
            if (fat::EntryAttr(entry) & fat::ATTR_VOLUME_ID) return Trimmed(entry, label);
        }
        const fat::Geometry& g = V().geometry();
        if (g.hasBootLabel && std::memcmp(g.bootLabel, "NO NAME    ", 11) != 0)
            return Trimmed(reinterpret_cast<const uint8_t*>(g.bootLabel), label);
        return win::DOSERR_NO_MORE_FILES;
    }

private:
    Volume& V() { return *state_->volume; }

    static WORD Trimmed(const uint8_t* name, std::string* label) {
        std::string s(reinterpret_cast<const char*>(name), 11);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        if (s.empty()) return win::DOSERR_NO_MORE_FILES;
        *label = s;
        return 0;
    }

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
            if (!(fat::EntryAttr(entry) & fat::ATTR_DIRECTORY) || !V().IsData(cluster))
                return win::DOSERR_PATH_NOT_FOUND;
        }
        WORD e = fat::ReadDir(V(), cluster, &l->dir);
        if (e) return e;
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
        if (chain.size() * uint64_t(V().geometry().ClusterBytes()) < fat::EntrySize(l->Entry()))
            return fat::DOSERR_READ_FAULT;
        file->reset(new ImageFile(state_, l->Entry(), l->dir.where[size_t(l->index)], false, std::move(chain)));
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
            if (V().ReadOnly()) return win::DOSERR_WRITE_PROTECT;
            std::vector<uint32_t> chain;
            e = V().Chain(fat::EntryCluster(entry), &chain);
            if (e) return e;
            uint8_t old[32];
            std::memcpy(old, entry, 32);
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
            if (V().ReadOnly()) return win::DOSERR_WRITE_PROTECT;
            e = fat::FreeEntry(V(), &l->dir, &i);
            if (e) return e;
            uint8_t* entry = l->dir.At(i);
            std::memset(entry, 0, 32);
            std::memcpy(entry, l->key, 11);
            entry[11] = fat::ATTR_ARCHIVE;
            fat::SetEntryStamp(entry, date, time);
            e = fat::WriteEntry(V(), l->dir, i);
            if (e) return e;
        }
        e = V().io().Sync();
        if (e) return e;
        file->reset(new ImageFile(state_, l->dir.At(i), l->dir.where[i], true, {}));
        return 0;
    }

    std::shared_ptr<DriveState> state_;
};

}  // namespace

std::unique_ptr<Drive> MakeImageDrive(const std::string& path, std::string* error) {
    std::shared_ptr<Volume> volume = Volume::Open(path, error);
    if (!volume) return nullptr;
    return std::unique_ptr<Drive>(new ImageDrive(std::move(volume)));
}

}  // namespace host
