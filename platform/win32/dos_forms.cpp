#include "platform/win32/dos_forms.h"

#include <cstring>

namespace win32 {

win::DISKFREE DosDiskFigures(uint64_t sectorsPerCluster, uint64_t bytesPerSector, uint64_t availClusters,
                             uint64_t totalClusters) {
    win::DISKFREE figures;
    if (sectorsPerCluster <= 0xFFFF && bytesPerSector <= 0xFFFF && availClusters <= 0xFFFF &&
        totalClusters <= 0xFFFF) {
        figures.sectorsPerCluster = static_cast<win::WORD>(sectorsPerCluster);
        figures.bytesPerSector = static_cast<win::WORD>(bytesPerSector);
        figures.availClusters = static_cast<win::WORD>(availClusters);
        figures.totalClusters = static_cast<win::WORD>(totalClusters);
        return figures;
    }
    const uint64_t sectors = 64, sectorBytes = 512, clusterBytes = sectors * sectorBytes;
    uint64_t unit = sectorsPerCluster * bytesPerSector;
    // Clusters beyond what 32 bits of bytes could hold are beyond the cap anyway.
    auto clamp = [&](uint64_t clusters) -> win::WORD {
        if (unit == 0) return 0;
        if (clusters > (uint64_t(1) << 40) / unit) return 0xFFFF;
        uint64_t big = clusters * unit / clusterBytes;
        return static_cast<win::WORD>(big > 0xFFFF ? 0xFFFF : big);
    };
    figures.sectorsPerCluster = static_cast<win::WORD>(sectors);
    figures.bytesPerSector = static_cast<win::WORD>(sectorBytes);
    figures.availClusters = clamp(availClusters);
    figures.totalClusters = clamp(totalClusters);
    return figures;
}

win::WORD DosLabelName(const char* label, char* name) {
    const char* dot = std::strchr(label, '.');
    size_t length = std::strlen(label), at = dot ? size_t(dot - label) : 0;
    bool dotted = dot && at >= 1 && at <= 8 && length - at >= 2 && length - at <= 4 && !std::strchr(dot + 1, '.');
    int out = 0;
    for (int i = 0; (dotted || i < 11) && label[i]; ++i) {
        if (i == 8 && !dotted) name[out++] = '.';
        char c = label[i];
        name[out++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    name[out] = '\0';
    return out == 0 ? win::DOSERR_NO_MORE_FILES : 0;
}

}  // namespace win32
