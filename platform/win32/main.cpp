// The PE's entry: Windows' WinMain hands over to the program's.
#include "platform/win32/api.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) {
    return win::WinMain(reinterpret_cast<win::HINSTANCE>(instance), nullptr, commandLine, static_cast<win::INT>(show));
}
