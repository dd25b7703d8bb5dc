# Cross build for 32-bit Windows (i686) with mingw-w64: a 32-bit Wine prefix
# (WINEARCH=win32, Debian's wine32:i386) runs the PE.
set(KESTREL_MINGW i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
