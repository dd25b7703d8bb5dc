// Image signatures, as each format's own documents give them:
//   qcow, qcow2  "QFI\xFB", then the version (big-endian): 1 qcow, 2 or 3
//                qcow2; the method of encryption at 32 (qcow2) or 36 (qcow)
//   QED          "QED\0"
//   VDI          7Fh 10h DAh BEh at 40h
//   VMDK         "KDMV" (a sparse extent: its flags at 8, bit 16 compressed
//                grains; its compression at 77), "COWD" (ESX's sparse), or
//                a descriptor, text beginning "# Disk DescriptorFile"
//   VHDX         "vhdxfile"
//   Parallels    "WithoutFreeSpace" or "WithouFreSpacExt"
//   LUKS         "LUKS\xBA\xBE"
//   read only in QEMU: Bochs ("Bochs Virtual HD Image"), cloop (a shell
//                script "#!/bin/sh\n#V2.0 Format\nmodprobe cloop"), DMG
//                ("koly" in the last 512 bytes)
// A VHD ("conectix") and a file with no signature (a raw disk) are ours.
#include "platform/host/drives/qemu/image_format.h"

#include <algorithm>
#include <cstring>

#include "platform/host/base/text.h"

namespace host {
namespace qemu {
namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

bool Starts(const uint8_t* head, size_t n, const char* magic, size_t length) {
    return n >= length && std::memcmp(head, magic, length) == 0;
}

ImageFormat Qemu(const char* name) {
    ImageFormat f;
    f.qemu = name;
    return f;
}

ImageFormat Refused(const std::string& why) {
    ImageFormat f;
    f.refused = why;
    return f;
}

// The argument as a shell takes it: quoted unless it is plain.
std::string ShellWord(const std::string& s) {
    if (!s.empty() && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-:,@%") ==
                          std::string::npos)
        return s;
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

std::string ConvertHint(const std::string& path) {
    size_t slash = path.rfind('/'), dot = path.rfind('.');
    std::string out = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
    out += out + ".img" == path ? "-raw.img" : ".img";
    return "convert it to a raw image: qemu-img convert -O raw " + ShellWord(path) + " " + ShellWord(out);
}

ImageFormat SniffFormat(disk::BlockDevice& file, const std::string& path) {
    uint8_t head[512] = {};
    const size_t n = size_t(std::min<uint64_t>(file.Size(), sizeof head));
    if (n > 0 && file.Read(0, head, n) != 0) return Refused("cannot read its first sector");
    if (Starts(head, n, "QFI\xFB", 4) && n >= 40) {
        const uint32_t version = Be32(head + 4);
        if (Be32(head + (version == 1 ? 36 : 32)) != 0)
            return Refused("an encrypted qcow image: its key is not known here");
        return Qemu(version == 1 ? "qcow" : "qcow2");
    }
    if (Starts(head, n, "QED\0", 4)) return Qemu("qed");
    if (n >= 0x44 && Le32(head + 0x40) == 0xBEDA107F) return Qemu("vdi");
    if (Starts(head, n, "KDMV", 4) && n >= 79) {
        if ((Le32(head + 8) & 0x10000) || head[77] || head[78])
            return Refused("a stream-optimized VMDK, which QEMU writes only from start to end: " + ConvertHint(path));
        return Qemu("vmdk");
    }
    if (Starts(head, n, "COWD", 4)) return Qemu("vmdk");
    if (Starts(head, n, "# Disk DescriptorFile", 21)) {
        std::string text(reinterpret_cast<const char*>(head), n);
        if (text.find("createType=\"streamOptimized\"") != std::string::npos)
            return Refused("a stream-optimized VMDK, which QEMU writes only from start to end: " + ConvertHint(path));
        return Qemu("vmdk");
    }
    if (Starts(head, n, "vhdxfile", 8)) return Qemu("vhdx");
    if (Starts(head, n, "WithoutFreeSpace", 16) || Starts(head, n, "WithouFreSpacExt", 16)) return Qemu("parallels");
    if (Starts(head, n, "LUKS\xBA\xBE", 6)) return Refused("a LUKS-encrypted image: its key is not known here");
    const char* readOnly = nullptr;
    if (Starts(head, n, "Bochs Virtual HD Image", 22)) readOnly = "Bochs";
    if (Starts(head, n, "#!/bin/sh\n#V2.0 Format\nmodprobe cloop", 37)) readOnly = "cloop";
    uint8_t tail[4];
    if (file.Size() >= 1024 && file.Read(file.Size() - 512, tail, sizeof tail) == 0 && std::memcmp(tail, "koly", 4) == 0)
        readOnly = "DMG";
    if (readOnly) return Refused(Format("a %s image, which QEMU opens read-only: ", readOnly) + ConvertHint(path));
    return ImageFormat();
}

}  // namespace qemu
}  // namespace host
