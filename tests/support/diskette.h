// Master diskette images for tests: a 1.44 MB FAT12 image made by mtools
// with the demo's driver 1.00 and older SETUP.EXE, label KESTREL_DSK, and
// the same diskette damaged. Fat12Image patches such an image by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

enum class Diskette {
    Master,        // as mtools leaves it
    CrossLinked,   // SETUP.EXE's chain runs into the driver's
    CutShort,      // the image ends after 100,000 bytes
    Blank,         // 1,474,560 zero bytes
    LabelDeleted,  // the root's label entry deleted (E5); the boot sector still says KESTREL_DSK
};
const char* DisketteName(Diskette kind);

// Writes the image to path; false with the tools' output in why.
bool MakeDiskette(Diskette kind, const std::string& path, std::string* why = nullptr);

// The bytes of a 1.44 MB image (512-byte sectors and clusters, two FATs of
// 9 sectors from sector 1, the root of 224 entries at sector 19, data from
// sector 33), with the fields damaged fixtures change.
class Fat12Image {
public:
    explicit Fat12Image(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
    // The image offset of the directory entry of "NAME.EXT" in the root, or
    // of "DIR\NAME.EXT" one level down; -1 when there is none.
    long Entry(const std::string& path) const;
    uint32_t FirstCluster(const std::string& path) const;
    std::vector<uint32_t> Chain(const std::string& path) const;
    uint32_t Next(uint32_t cluster) const;
    // In both FATs.
    void SetNext(uint32_t cluster, uint32_t value);
    void SetFirstCluster(const std::string& path, uint32_t cluster);
    void SetSize(const std::string& path, uint32_t size);

    std::vector<uint8_t> bytes;
};

}  // namespace testing_support
