// The DOS disk services (INT 21h AH=36h, AH=4Eh for the label) on Win32.
#include <cctype>
#include <cstring>

#include "platform/win32/api.h"
#include "platform/win32/dos_forms.h"

namespace win {

// AX=FFFFh (given back as the error) for a drive that does not exist or
// cannot be read.
WORD DosGetDiskFree(BYTE drive, DISKFREE* figures) {
    if (drive < 1 || drive > 26) return 0xFFFF;
    char root[] = {static_cast<char>('A' + drive - 1), ':', '\\', '\0'};
    ::DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    if (!::GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
        return 0xFFFF;
    *figures = win32::DosDiskFigures(sectorsPerCluster, bytesPerSector, freeClusters, totalClusters);
    return 0;
}

// Only the volume label is looked for (attribute 08h): the label of the drive
// the pattern names, or of the current drive.
WORD DosFindFirst(LPCSTR pattern, BYTE attributes, FINDDATA* found) {
    if (!(attributes & FA_LABEL)) return DOSERR_NO_MORE_FILES;
    char root[] = {'\0', ':', '\\', '\0'};
    if (pattern[0] && pattern[1] == ':') {
        root[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(pattern[0])));
    } else {
        char current[MAX_PATH];
        DWORD length = ::GetCurrentDirectoryA(sizeof current, current);
        if (length < 2 || length >= sizeof current || current[1] != ':') return DOSERR_PATH_NOT_FOUND;
        root[0] = current[0];
    }
    char label[MAX_PATH + 1] = {};
    if (!::GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0))
        return win32::DosError(::GetLastError());
    std::memset(found, 0, sizeof *found);
    found->attribute = FA_LABEL;
    return win32::DosLabelName(label, found->name);
}

}  // namespace win
