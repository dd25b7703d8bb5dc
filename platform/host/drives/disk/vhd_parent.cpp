// Differencing VHDs' parents, found by their locators.
#include "platform/host/drives/disk/vhd_parent.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/host/base/text.h"
#include "platform/host/drives/disk/file_device.h"

namespace host {
namespace disk {
namespace {

// Finds and opens the disk that a differencing VHD was made over. OpenVhdParent has Located turn
// the child's locator entries into host paths, with PathOf decoding their text, and takes the
// first path that exists. It opens that file through OpenVhd one level deeper, so a parent that is
// itself differencing leads back here until the depth limit. The result is handed out only after
// its unique id and size agree with the child's.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// The longest locator read: a path of 32,767 UTF-16 units, as Windows' longest.
const uint32_t kMaxLocatorBytes = 65534;

// UTF-16 little-endian to UTF-8, "\" to "/"; empty when it is no text.
std::string PathOf(const std::vector<uint8_t>& utf16) {
    std::string s;
    // An odd last byte is ignored, since a unit needs two.
    for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
        uint32_t c = uint32_t(utf16[i]) | uint32_t(utf16[i + 1]) << 8;
        // A high surrogate joins the unit after it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
        // = 0x1F600, and the extra step skips the second unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < utf16.size()) {
            uint32_t low = uint32_t(utf16[i + 2]) | uint32_t(utf16[i + 3]) << 8;
            if (low < 0xDC00 || low >= 0xE000) return "";
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A low surrogate with no high one before it, or a high one in the last unit, makes
            // the whole path unusable.
            return "";
        }
        if (c == 0) break;
        if (c == '\\') c = '/';
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | c >> 6);
            s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | c >> 12);
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | c >> 18);
            s += char(0x80 | ((c >> 12) & 0x3F));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// The locator of this platform code as a host path; empty when there is
// none, or when it names nothing this host can reach (a drive letter).
std::string Located(BlockDevice& child, const uint8_t* header, const char* code, const std::string& folder) {
    for (int i = 0; i < 8; ++i) {
        const uint8_t* entry = header + 576 + 24 * i;
        if (std::memcmp(entry, code, 4) != 0) continue;
        const uint32_t length = Be32(entry + 8);
        const uint64_t at = Be64(entry + 16);
        // The offset is compared with the size first, so the subtraction cannot wrap as at +
        // length could. An entry that fails here is passed over, and a later one with the same
        // code may still serve.
        if (length == 0 || length > kMaxLocatorBytes || at > child.Size() || child.Size() - at < length) continue;
        std::vector<uint8_t> bytes(length);
        if (child.Read(at, bytes.data(), length) != 0) continue;
        std::string path = PathOf(bytes);
        if (path.empty()) continue;
        if (code[2] == 'r') {  // relative: ".\parent.vhd", "..\base\parent.vhd"
            // With the child in /vm/child/, "./parent.vhd" gives /vm/child/parent.vhd, and
            // "../base/parent.vhd" gives /vm/child/../base/parent.vhd, which the host resolves.
            if (path.compare(0, 2, "./") == 0) path = path.substr(2);
            return path[0] == '/' ? path : folder + path;
        }
        // A path such as "C:/base.vhd" has no leading slash and counts as not found.
        return path[0] == '/' ? path : "";
    }
    return "";
}

VhdOpen Refuse(std::string* why, const std::string& text) {
    *why = text;
    return VhdOpen::Refused;
}

}  // namespace

VhdOpen OpenVhdParent(BlockDevice& child, const uint8_t* header, uint64_t size, const std::string& childPath,
                      unsigned depth, std::shared_ptr<BlockDevice>* parent, std::string* why) {
    // Depths 0 to 7 may open a parent and depth 8 may not, which also ends a chain that leads back
    // to itself.
    if (depth >= kMaxVhdParents)
        return Refuse(why, Format("a chain of more than %u differencing VHDs", kMaxVhdParents));
    const size_t slash = childPath.rfind('/');
    // The slash stays on the folder so that a relative path can be appended directly. Without one
    // the folder is empty, and the path is taken from the working directory.
    const std::string folder = slash == std::string::npos ? "" : childPath.substr(0, slash + 1);
    std::string path, tried;
    for (const char* code : {"W2ru", "W2ku"}) {
        std::string p = Located(child, header, code, folder);
        struct stat st;
        if (p.empty()) continue;
        tried += (tried.empty() ? "" : ", ") + p;
        // The first path that exists settles the choice: if that file then fails a later test, the
        // other locator is not tried.
        if (::stat(p.c_str(), &st) == 0) {
            path = p;
            break;
        }
    }
    if (path.empty())
        return Refuse(why, tried.empty() ? "a differencing VHD that locates its parent nowhere this host can reach"
                                         : "the parent of the differencing VHD is not found: " + tried);
    std::shared_ptr<FileDevice> file = std::make_shared<FileDevice>();
    std::string error;
    if (!file->Open(path, &error, false, true)) return Refuse(why, "its parent " + error);
    std::shared_ptr<BlockDevice> disk;
    std::string parentWhy;
    switch (OpenVhd(file, &disk, &parentWhy, path, depth + 1)) {
        case VhdOpen::NotVhd: return Refuse(why, "its parent " + path + " is not a VHD");
        case VhdOpen::Refused: return Refuse(why, "its parent " + path + ": " + parentWhy);
        case VhdOpen::Opened: break;
    }
    // The footer (at the end, or its copy at the start) holds the unique id.
    uint8_t footer[512];
    // The copy at the start is read only when the end cannot be read or lacks the footer's cookie.
    if ((file->Read(file->Size() - 512, footer, sizeof footer) != 0 || std::memcmp(footer, "conectix", 8) != 0) &&
        file->Read(0, footer, sizeof footer) != 0)
        return Refuse(why, "cannot read the footer of its parent " + path);
    // A different disk under the expected name would supply wrong sectors wherever the child holds
    // none.
    if (std::memcmp(footer + 68, header + 40, 16) != 0)
        return Refuse(why, "its parent " + path + " is not the disk it was made over (another unique id)");
    if (disk->Size() != size)
        return Refuse(why, Format("its parent %s is a disk of %llu bytes, the child one of %llu", path.c_str(),
                                  (unsigned long long)disk->Size(), (unsigned long long)size));
    *parent = disk;
    return VhdOpen::Opened;
}

}  // namespace disk
}  // namespace host
