// The Windows 3.1 and DOS calls the updater makes, as the updater sees them.
//
// Widths follow Win16: int and UINT are 16 bits, LONG and DWORD 32. Every
// backend (the simulated machine under platform/host, the real API under
// platform/win32) implements these names; the selector calls and the far
// transfer into 32-bit code live in platform/x86 and are shared.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t INT;
typedef uint16_t UINT;
typedef int32_t LONG;
typedef int16_t BOOL;
typedef uint16_t WPARAM;
typedef int32_t LPARAM;
typedef char* LPSTR;
typedef const char* LPCSTR;

// Handles are opaque: a backend may hold a pointer or a small number in them.
struct HWND__;
struct HINSTANCE__;
struct HCURSOR__;
struct HRSRC__;
struct HGLOBAL__;
typedef HWND__* HWND;
typedef HINSTANCE__* HINSTANCE;
typedef HCURSOR__* HCURSOR;
typedef HRSRC__* HRSRC;
typedef HGLOBAL__* HGLOBAL;

typedef INT HFILE;
const HFILE HFILE_ERROR = -1;

const BOOL TRUE = 1;
const BOOL FALSE = 0;

struct POINT {
    INT x;
    INT y;
};

struct RECT {
    INT left;
    INT top;
    INT right;
    INT bottom;
};

// ---------------------------------------------------------------- KERNEL: files

const int OFS_MAXPATHNAME = 128;

struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;  // a DOS error code when OpenFile gives HFILE_ERROR
    WORD reserved1;
    WORD reserved2;
    char szPathName[OFS_MAXPATHNAME];
};

const UINT OF_READ = 0x0000;
const UINT OF_WRITE = 0x0001;
const UINT OF_SHARE_EXCLUSIVE = 0x0010;
const UINT OF_CREATE = 0x1000;
const UINT OF_EXIST = 0x4000;

// DOS error codes as nErrCode and the DOS services give them.
const WORD DOSERR_FILE_NOT_FOUND = 2;
const WORD DOSERR_PATH_NOT_FOUND = 3;
const WORD DOSERR_TOO_MANY_OPEN = 4;
const WORD DOSERR_ACCESS_DENIED = 5;
const WORD DOSERR_INVALID_HANDLE = 6;
const WORD DOSERR_NOT_SAME_DEVICE = 0x11;
const WORD DOSERR_NO_MORE_FILES = 0x12;
const WORD DOSERR_WRITE_PROTECT = 0x13;
const WORD DOSERR_NOT_READY = 0x15;
const WORD DOSERR_SHARING_VIOLATION = 0x20;

// Opens, creates or tests a file by its DOS path. OF_EXIST opens and closes at
// once and keeps no handle. HFILE_ERROR with of->nErrCode set on failure.
HFILE OpenFile(LPCSTR path, OFSTRUCT* of, UINT style);
// Bytes read (fewer at end of file), or 0xFFFF on error.
UINT _lread(HFILE file, void* buffer, UINT count);
// Bytes written, or 0xFFFF on error.
UINT _lwrite(HFILE file, const void* buffer, UINT count);
// origin 0 start, 1 current, 2 end; the new position, or -1.
LONG _llseek(HFILE file, LONG offset, INT origin);
// 0, or HFILE_ERROR. Closing a written file commits it.
HFILE _lclose(HFILE file);

// ---------------------------------------------------------------- KERNEL: system

// Low byte major version, next byte minor version (3.1: 0x0A03).
DWORD GetVersion();
// Writes the system directory, NUL-terminated; gives its length.
UINT GetSystemDirectory(LPSTR buffer, UINT size);
// Writes the full path of the module file; gives its length, 0 on failure.
INT GetModuleFileName(HINSTANCE instance, LPSTR buffer, INT size);

const UINT SEM_FAILCRITICALERRORS = 0x0001;
// Gives the previous mode.
UINT SetErrorMode(UINT mode);

// ---------------------------------------------------------------- KERNEL: resources

inline LPCSTR MAKEINTRESOURCE(UINT id) {
    return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCSTR name) {
    return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}
inline const LPCSTR RT_RCDATA = MAKEINTRESOURCE(10);

// Resource names match regardless of case; integer ids by MAKEINTRESOURCE.
HRSRC FindResource(HINSTANCE instance, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HINSTANCE instance, HRSRC resource);
// The resource's bytes, readable for its whole length until the process ends.
void* LockResource(HGLOBAL loaded);
// Nonzero when some of the size bytes from p cannot be read.
BOOL IsBadHugeReadPtr(const void* p, DWORD size);
void hmemcpy(void* destination, const void* source, LONG count);

// ---------------------------------------------------------------- KERNEL: selectors

UINT AllocSelector(UINT selector);
UINT FreeSelector(UINT selector);
UINT PrestoChangoSelector(UINT source, UINT destination);
DWORD GetSelectorBase(UINT selector);
UINT SetSelectorBase(UINT selector, DWORD base);
UINT SetSelectorLimit(UINT selector, DWORD limit);
UINT SelectorAccessRights(UINT selector, UINT operation, UINT rights);

// The program's data segment (DGROUP). A block of static data that 32-bit code
// must reach is declared once; its offset within the segment comes back, the
// linear base of the segment from GetSelectorBase(GetDataSegment()).
UINT GetDataSegment();
UINT PlaceInDataSegment(void* block, DWORD size);

// The far transfer into 32-bit code: DS and ES get the data selector, ESI, EDI
// and ECX the values given; the code is entered at offset 0 of the code
// selector with a 32-bit far return frame on the caller's 16-bit stack. All
// other registers of the caller, DS, ES and BP are restored. Gives 1 when the
// code came back by that frame, 0 when it faulted or ran past its budget.
BOOL CallFar32(UINT codeSelector, UINT dataSelector, DWORD esi, DWORD edi, DWORD ecx);

// ---------------------------------------------------------------- DOS services

struct DISKFREE {  // INT 21h AH=36h
    WORD totalClusters;
    WORD availClusters;
    WORD sectorsPerCluster;
    WORD bytesPerSector;
};

// drive 1 is A:. 0 on success, else a DOS error (AX=FFFFh: invalid drive).
WORD DosGetDiskFree(BYTE drive, DISKFREE* figures);
// AX=5701h: the file's last-write date and time. 0, or a DOS error.
WORD DosSetFileDateTime(HFILE file, WORD date, WORD time);
// AX=5700h: the same, read. 0, or a DOS error.
WORD DosGetFileDateTime(HFILE file, WORD* date, WORD* time);
// AH=41h. 0, or a DOS error.
WORD DosDeleteFile(LPCSTR path);
// AH=56h: never replaces an existing file. 0, or a DOS error.
WORD DosRenameFile(LPCSTR oldPath, LPCSTR newPath);

const BYTE FA_LABEL = 0x08;
struct FINDDATA {  // the DTA of AH=4Eh
    BYTE reserved[21];
    BYTE attribute;
    WORD time;
    WORD date;
    DWORD size;
    char name[13];
};
// AH=4Eh. 0, or a DOS error (12h: nothing found).
WORD DosFindFirst(LPCSTR pattern, BYTE attributes, FINDDATA* found);
// The length of an open file, leaving its position as it was; -1 on failure.
LONG DosGetFileLength(HFILE file);

// ---------------------------------------------------------------- USER

const UINT WM_CLOSE = 0x0010;
const UINT WM_INITDIALOG = 0x0110;
const UINT WM_COMMAND = 0x0111;

const INT IDOK = 1;
const INT IDCANCEL = 2;

const UINT MB_OK = 0x0000;
const UINT MB_OKCANCEL = 0x0001;
const UINT MB_ICONHAND = 0x0010;

const INT SM_CXSCREEN = 0;
const INT SM_CYSCREEN = 1;

const UINT SWP_NOSIZE = 0x0001;
const UINT SWP_NOZORDER = 0x0004;

// The system's hourglass and arrow, for LoadCursor with no instance.
inline const LPCSTR IDC_ARROW = MAKEINTRESOURCE(32512);
inline const LPCSTR IDC_WAIT = MAKEINTRESOURCE(32514);

typedef BOOL (*DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

INT LoadString(HINSTANCE instance, UINT id, LPSTR buffer, INT capacity);
INT MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT flags);

INT DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure);
void EndDialog(HWND dialog, INT result);
LONG SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetDlgItem(HWND dialog, INT id);
HWND SetFocus(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
INT GetDlgItemText(HWND dialog, INT id, LPSTR buffer, INT capacity);
void SetDlgItemText(HWND dialog, INT id, LPCSTR text);
void GetWindowRect(HWND window, RECT* rect);
INT GetSystemMetrics(INT index);
BOOL SetWindowPos(HWND window, HWND insertAfter, INT x, INT y, INT cx, INT cy, UINT flags);

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);
void GetCursorPos(POINT* point);
void SetCursorPos(INT x, INT y);
BOOL PtInRect(const RECT* rect, POINT point);

// ---------------------------------------------------------------- what became of an update

// Not a call of Windows: the updater tells its platform how each update
// ended, for a platform that reports it (the host's transcript and the
// script UI's exit code; the Win32 backend ignores it). driverPath is the
// target's driver (empty while no target was found), backupPath the old
// driver's backup that the box named (empty: none).
const UINT TARGET_INSTALLED = 0;
const UINT TARGET_MASTER = 1;
const UINT OUTCOME_UPDATED = 0;
const UINT OUTCOME_CURRENT = 1;
const UINT OUTCOME_COMPLETED = 2;
const UINT OUTCOME_FAILED = 3;
const UINT OUTCOME_CANCELLED = 4;
void UpdateEnded(UINT target, UINT outcome, LPCSTR driverPath, LPCSTR backupPath);

// ---------------------------------------------------------------- the program

// The program's entry point, called by the platform; gives the exit code.
INT WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, INT show);

}  // namespace win
