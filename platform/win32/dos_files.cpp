// The DOS file services (INT 21h) on their Win32 forms.
#include <cctype>

#include "platform/win32/handles.h"

namespace {

// The drive letter of a path made full, upper case; 0 when it has none.
char DriveOf(LPCSTR path) {
    char full[MAX_PATH];
    DWORD length = ::GetFullPathNameA(path, sizeof full, full, nullptr);
    if (length < 2 || length >= sizeof full || full[1] != ':') return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(full[0])));
}

}  // namespace

namespace win {

// AX=5701h: DOS keeps local time in the directory entry, so the DOS fields
// are local time and become the file's UTC last-write time.
WORD DosSetFileDateTime(HFILE file, WORD date, WORD time) {
    HANDLE handle = win32::FindFileHandle(file);
    if (handle == INVALID_HANDLE_VALUE) return DOSERR_INVALID_HANDLE;
    FILETIME local, utc;
    if (!::DosDateTimeToFileTime(date, time, &local) || !::LocalFileTimeToFileTime(&local, &utc) ||
        !::SetFileTime(handle, nullptr, nullptr, &utc))
        return win32::DosError(::GetLastError());
    return 0;
}

// AX=5700h: the UTC last-write time back to DOS's local fields.
WORD DosGetFileDateTime(HFILE file, WORD* date, WORD* time) {
    HANDLE handle = win32::FindFileHandle(file);
    if (handle == INVALID_HANDLE_VALUE) return DOSERR_INVALID_HANDLE;
    FILETIME utc, local;
    if (!::GetFileTime(handle, nullptr, nullptr, &utc) || !::FileTimeToLocalFileTime(&utc, &local) ||
        !::FileTimeToDosDateTime(&local, date, time))
        return win32::DosError(::GetLastError());
    return 0;
}

LONG DosGetFileLength(HFILE file) {
    HANDLE handle = win32::FindFileHandle(file);
    LARGE_INTEGER size;
    if (handle == INVALID_HANDLE_VALUE || !::GetFileSizeEx(handle, &size) || size.QuadPart > 0x7FFFFFFF) return -1;
    return static_cast<LONG>(size.QuadPart);
}

// AH=41h: 2 missing, 3 bad path, 5 read-only or denied.
WORD DosDeleteFile(LPCSTR path) {
    return ::DeleteFileA(path) ? 0 : win32::DosError(::GetLastError());
}

// AH=56h: never replaces (MoveFile's 183 is DOS's 5) and never leaves its
// drive (11h), even where two drives are folders of one host file system.
WORD DosRenameFile(LPCSTR oldPath, LPCSTR newPath) {
    char from = DriveOf(oldPath), to = DriveOf(newPath);
    if (from && to && from != to) return DOSERR_NOT_SAME_DEVICE;
    return ::MoveFileExA(oldPath, newPath, 0) ? 0 : win32::DosError(::GetLastError());
}

}  // namespace win
