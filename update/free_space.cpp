// The free-space test (free_space.h).
#include "update/free_space.h"

using namespace win;

DiskRoom DiskHasRoom(const char* path, DWORD length) {
    BYTE letter = BYTE(path[0]);
    if (letter >= 'a' && letter <= 'z') letter = BYTE(letter - 'a' + 'A');
    DISKFREE figures;
    if (DosGetDiskFree(BYTE(letter - 64), &figures) != 0) return QueryFailed;
    DWORD space = DWORD(figures.bytesPerSector) * figures.sectorsPerCluster * figures.availClusters;
    return space > length ? HasRoom : NoRoom;
}
