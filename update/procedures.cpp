#include "update/procedures.h"

void UpdateInstalledCopy(win::HWND) {}
void UpdateMasterDiskette(win::HWND) {}
