#include "tests/support/diskette.h"

#include <cstdio>
#include <cstring>

#include "tests/support/machine_dir.h"

namespace testing_support {
namespace {

const uint32_t kFatAt = 0x200, kFatBytes = 9 * 512, kRootAt = 0x2600, kRootEntries = 224, kDataAt = 0x4200;

std::string Quoted(const std::string& s) { return ShellQuote(s); }

// "SETUP.EXE" -> "SETUP   EXE".
std::string DirectoryForm(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    return base + std::string(8 - base.size(), ' ') + ext + std::string(3 - ext.size(), ' ');
}

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

}  // namespace

const char* DisketteName(Diskette kind) {
    switch (kind) {
        case Diskette::Master: return "master";
        case Diskette::CrossLinked: return "cross-linked";
        case Diskette::CutShort: return "cut short";
        case Diskette::Blank: return "blank";
        case Diskette::LabelDeleted: return "label deleted";
    }
    return "?";
}

bool MakeDiskette(Diskette kind, const std::string& path, std::string* why) {
    std::string out;
    if (kind == Diskette::Blank) {
        WriteFile(path, std::string(1474560, '\0'));
        return true;
    }
    std::string image = Quoted(path);
    std::string make = "mformat -C -f 1440 -v KESTREL_DSK -i " + image + " :: && mcopy -i " +
                       image + " " + Quoted(BuildFile("demo/KESTRELV.100")) + " ::KESTRELV.386 && mcopy -i " +
                       image + " " + Quoted(BuildFile("demo/SETUP.OLD")) + " ::SETUP.EXE";
    std::remove(path.c_str());
    if (Shell(make, &out) != 0) {
        if (why) *why = out;
        return false;
    }
    if (kind == Diskette::Master) return true;
    std::string text = ReadFile(path);
    Fat12Image fat(std::vector<uint8_t>(text.begin(), text.end()));
    switch (kind) {
        case Diskette::CrossLinked: {
            // Halfway through, SETUP.EXE's chain turns into the driver's tail.
            std::vector<uint32_t> setup = fat.Chain("SETUP.EXE"), driver = fat.Chain("KESTRELV.386");
            fat.SetNext(setup[15], driver[100]);
            break;
        }
        case Diskette::CutShort: fat.bytes.resize(100000); break;
        case Diskette::LabelDeleted: {
            long at = fat.Entry("KESTREL_.DSK");
            if (at < 0) {
                if (why) *why = "no label entry in the root";
                return false;
            }
            fat.bytes[size_t(at)] = 0xE5;
            break;
        }
        default: break;
    }
    WriteFile(path, std::string(fat.bytes.begin(), fat.bytes.end()));
    return true;
}

long Fat12Image::Entry(const std::string& path) const {
    size_t slash = path.find('\\');
    uint32_t at = kRootAt, count = kRootEntries;
    std::string name = path;
    if (slash != std::string::npos) {
        uint32_t dir = FirstCluster(path.substr(0, slash));
        if (dir < 2) return -1;
        at = kDataAt + (dir - 2) * 512;
        count = 16;
        name = path.substr(slash + 1);
    }
    std::string key = DirectoryForm(name);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &bytes[at + i * 32];
        if (e[0] == 0) break;
        if (std::memcmp(e, key.data(), 11) == 0) return long(at + i * 32);
    }
    return -1;
}

uint32_t Fat12Image::FirstCluster(const std::string& path) const {
    long at = Entry(path);
    return at < 0 ? 0 : U16(&bytes[size_t(at) + 26]);
}

std::vector<uint32_t> Fat12Image::Chain(const std::string& path) const {
    std::vector<uint32_t> chain;
    for (uint32_t c = FirstCluster(path); c >= 2 && c < 0xFF8 && chain.size() < 2880; c = Next(c)) chain.push_back(c);
    return chain;
}

uint32_t Fat12Image::Next(uint32_t c) const {
    uint32_t v = U16(&bytes[kFatAt + c + c / 2]);
    return (c & 1) ? v >> 4 : v & 0xFFF;
}

void Fat12Image::SetNext(uint32_t c, uint32_t value) {
    for (uint32_t fat = kFatAt; fat < kFatAt + 2 * kFatBytes; fat += kFatBytes) {
        uint8_t* p = &bytes[fat + c + c / 2];
        if (c & 1) {
            p[0] = uint8_t((p[0] & 0x0F) | ((value << 4) & 0xF0));
            p[1] = uint8_t(value >> 4);
        } else {
            p[0] = uint8_t(value);
            p[1] = uint8_t((p[1] & 0xF0) | ((value >> 8) & 0x0F));
        }
    }
}

void Fat12Image::SetFirstCluster(const std::string& path, uint32_t cluster) {
    size_t at = size_t(Entry(path));
    bytes[at + 26] = uint8_t(cluster);
    bytes[at + 27] = uint8_t(cluster >> 8);
}

void Fat12Image::SetSize(const std::string& path, uint32_t size) {
    size_t at = size_t(Entry(path));
    for (int i = 0; i < 4; ++i) bytes[at + 28 + size_t(i)] = uint8_t(size >> (8 * i));
}

}  // namespace testing_support
