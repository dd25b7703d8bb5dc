// Open files of an image drive.
//
// A file created for writing holds the clusters it fills, free in the FAT on
// the image, until it is closed: its data is written first; then its first
// cluster becomes an end of chain in the FAT and its directory entry's first
// cluster; then the chain grows from it to its whole length (volume.h:
// ExtendChain); then the entry gets the length, date and time. Until then
// the image holds the empty file its creation left; a kill on the way
// leaves at most one cluster lost, or that file of length 0 with a chain,
// which the check accepts and a delete frees whole.
#include "platform/host/drives/fat/image_file.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/host/drives/dos_time.h"
#include "platform/host/drives/fat/check.h"
#include "platform/host/drives/fat/directory.h"

namespace host {
namespace fat {
namespace {

using win::WORD;

class ImageFile final : public DriveFile {
public:
    // A file open for reading, its chain read; or a file just created empty.
    ImageFile(std::shared_ptr<DriveState> state, const uint8_t* entry, uint64_t where, bool writable,
              std::vector<uint32_t> chain)
        : state_(std::move(state)), where_(where), writable_(writable), clusters_(std::move(chain)) {
        std::memcpy(entry_, entry, 32);
        size_ = writable ? 0 : EntrySize(entry);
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
        WORD e = Writable(*state_);
        if (e) return e;
        date_ = date;
        time_ = time;
        stamped_ = true;
        return 0;
    }

    WORD GetDateTime(WORD* date, WORD* time) override {
        if (closed_) return win::DOSERR_INVALID_HANDLE;
        *date = stamped_ ? date_ : EntryDate(entry_);
        *time = stamped_ ? time_ : EntryTime(entry_);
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
        const Geometry& g = V().geometry();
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
            SetEntryStamp(entry_, date_, time_);
            WORD e = V().io().Write(where_, entry_, 32);
            return e ? e : V().io().Flush();
        }
        if (!written_ && !stamped_) return 0;
        if (!stamped_) Now(&date_, &time_);
        Shrink(size_);
        FatBytes before = V().Fat();
        WORD e = 0;
        uint8_t entry[32];
        std::memcpy(entry, entry_, 32);
        SetEntryCluster(entry, clusters_.empty() ? 0 : clusters_.front());
        if (!clusters_.empty()) {
            e = V().io().Flush();
            if (e) return e;
            FatBytes head = before;
            V().LinkChain(&head, {clusters_.front()});
            e = V().WriteFat(head);
            if (!e) e = V().io().Flush();
            if (!e) e = V().io().Write(where_, entry, 32);  // its length still 0
            if (!e) e = V().ExtendChain(clusters_);
            if (!e) e = V().io().Flush();
            if (e) {
                V().io().Write(where_, entry_, 32);
                V().WriteFat(before);
                return e;
            }
        }
        SetEntrySize(entry, uint32_t(size_));
        SetEntryStamp(entry, date_, time_);
        entry[11] |= ATTR_ARCHIVE;
        e = V().io().Write(where_, entry, 32);
        if (e) {
            V().io().Write(where_, entry_, 32);
            V().WriteFat(before);
            return e;
        }
        // The chain now belongs to the volume, no longer held by this file.
        for (uint32_t c : clusters_) V().Release(c);
        clusters_.clear();
        return V().io().Flush();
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

}  // namespace

void Now(WORD* date, WORD* time) { HostTimeToDosDateTime((long long)std::time(nullptr), date, time); }

std::unique_ptr<DriveFile> OpenImageFile(std::shared_ptr<DriveState> state, const uint8_t* entry, uint64_t where,
                                         bool writable, std::vector<uint32_t> chain) {
    return std::unique_ptr<DriveFile>(new ImageFile(std::move(state), entry, where, writable, std::move(chain)));
}

}  // namespace fat
}  // namespace host
