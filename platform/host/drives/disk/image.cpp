// Open images by file identity, and the slices their drives hold.
#include "platform/host/drives/disk/image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/host/drives/disk/file_device.h"
#include "platform/host/drives/disk/slice.h"
#include "platform/host/drives/disk/vhd.h"
#include "platform/host/drives/qemu/image_format.h"
#include "platform/host/drives/qemu/nbd_device.h"

namespace host {
namespace disk {
namespace {

// The drives own their images; this table only finds them, and is never
// destroyed, so that an image that goes after it (a drive of a machine that
// closes last) still finds it to leave.
std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<Image>>& OpenImages() {
    static auto* images = new std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<Image>>;
    return *images;
}

}  // namespace

// A slice that gives its bytes back when the drive lets it go.
class Image::Taken final : public Slice {
public:
    Taken(std::shared_ptr<Image> image, uint64_t start, uint64_t length)
        : Slice(image->disk_, start, length), image_(std::move(image)) {}
    ~Taken() override {
        auto& t = image_->taken_;
        auto it = std::find(t.begin(), t.end(), std::make_pair(Start(), Start() + Size()));
        if (it != t.end()) t.erase(it);
    }

private:
    std::shared_ptr<Image> image_;
};

std::shared_ptr<Image> Image::Open(const std::string& path, std::string* error, bool* inUse) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        auto it = OpenImages().find({uint64_t(st.st_dev), uint64_t(st.st_ino)});
        if (it != OpenImages().end())
            if (std::shared_ptr<Image> open = it->second.lock()) return open;
    }
    std::shared_ptr<FileDevice> file = std::make_shared<FileDevice>();
    if (!file->Open(path, error, false)) {
        if (inUse) *inUse = file->InUse();
        return nullptr;
    }
    std::shared_ptr<Image> image(new Image);
    image->path_ = path;
    image->dev_ = file->Device();
    image->ino_ = file->Inode();
    // QEMU's formats go to qemu-nbd, which takes QEMU's locks; the file
    // stays open here for its flock.
    qemu::ImageFormat format = qemu::SniffFormat(*file, path);
    std::string why;
    bool held = false;
    if (!format.refused.empty()) {
        *error = path + ": " + format.refused;
        return nullptr;
    }
    if (format.qemu) {
        image->disk_ = qemu::NbdDevice::Open(path, format.qemu, file->ReadOnly(), &why, &held);
        if (!image->disk_) {
            *error = path + ": " + why;
            if (inUse) *inUse = held;
            return nullptr;
        }
        image->file_ = file;
    } else if (!file->LockAsQemu(error)) {
        if (inUse) *inUse = true;
        return nullptr;
    } else {
        switch (OpenVhd(file, &image->disk_, &why, path)) {
            case VhdOpen::NotVhd: image->disk_ = file; break;
            case VhdOpen::Opened: image->vhd_ = true; break;
            case VhdOpen::Refused: *error = path + ": " + why; return nullptr;
        }
    }
    OpenImages()[{image->dev_, image->ino_}] = image;
    return image;
}

Image::~Image() {
    auto it = OpenImages().find({dev_, ino_});
    if (it != OpenImages().end() && it->second.expired()) OpenImages().erase(it);
}

std::shared_ptr<BlockDevice> Image::Take(uint64_t start, uint64_t length, const std::string& name, std::string* error) {
    if (!disk_->ReadOnly())
        for (const auto& t : taken_)
            if (start < t.second && t.first < start + length) {
                *error = name + ": in use by another drive";
                return nullptr;
            }
    taken_.push_back({start, start + length});
    return std::make_shared<Taken>(shared_from_this(), start, length);
}

}  // namespace disk
}  // namespace host
