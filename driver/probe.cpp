#include "driver/probe.h"

void ProbeInstalledVersion(const char*, win::HWND, win::INT) {}
