#include "platform/win32/api.h"

namespace win32 {

// Win32 kept DOS's codes 1 to 88; the later ones that our calls meet are
// given as the DOS code for the same failure.
win::WORD DosError(DWORD error) {
    switch (error) {
        case ERROR_ALREADY_EXISTS:  // 183: MoveFile onto an existing file
        case ERROR_FILE_EXISTS:     // 80
            return win::DOSERR_ACCESS_DENIED;
        case ERROR_INVALID_DRIVE:   // 15: DOS's file calls give 3
        case ERROR_INVALID_NAME:    // 123
        case ERROR_BAD_PATHNAME:    // 161
        case ERROR_DIRECTORY:       // 267
            return win::DOSERR_PATH_NOT_FOUND;
        default:
            return static_cast<win::WORD>(error);
    }
}

}  // namespace win32
