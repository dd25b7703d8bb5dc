// The DOS, KERNEL and USER behaviour the updater relies on, written once as
// tables and checks and run over every backend: the simulated machine's folder drives
// and FAT image drives (contract_test.cpp) and the Win32 build under Wine
// (tests/win32/pe/check.cpp). Only win16.h's calls are used; each backend
// gives a Report that records what did not hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/win16.h"

namespace contract {

// What a backend makes of a failed check.
class Report {
public:
    virtual ~Report() = default;
    virtual void Fail(const std::string& what, const std::string& detail) = 0;
    void Number(long got, long want, const std::string& what) {
        if (got != want) Fail(what, "got " + std::to_string(got) + ", want " + std::to_string(want));
    }
    void Text(const std::string& got, const std::string& want, const std::string& what) {
        if (got != want) Fail(what, "got \"" + got + "\", want \"" + want + "\"");
    }
};

// ---------------------------------------------------------------- files

enum class Call { Open, Write, Read, Seek, Length, SetDateTime, GetDateTime, Close, Rename, Delete };

const long kHandle = 1;  // Open's result: a handle (0 or more); -1 is HFILE_ERROR

// One call on a file of an empty folder; the file calls act on the handle
// the last successful Open (other than OF_EXIST) gave.
struct FileStep {
    const char* what;
    Call call;
    const char* path;  // Open, Rename's source, Delete: in the folder; "*" another drive
    const char* text;  // Write: the bytes; Read: what comes back; Rename: the new name
    long arg;          // Open: the style; Read: the count; Seek: the offset; SetDateTime: date << 16 | time
    long origin;       // Seek
    long result;       // what the call gives (Open: kHandle or -1)
    win::WORD error;   // Open: nErrCode after -1; GetDateTime: unused
};

const win::UINT kCreate = win::OF_CREATE | win::OF_SHARE_EXCLUSIVE | win::OF_WRITE;

using win::OF_EXIST;
using win::OF_READ;
const long kDate = 0x2023, kTime = 0x3800;  // 1996-01-03 07:00:00

const FileStep kFileSteps[] = {
    // A new file, written and stamped under an exclusive share.
    {"OpenFile OF_CREATE | OF_SHARE_EXCLUSIVE | OF_WRITE", Call::Open, "DATA.BIN", nullptr, kCreate, 0, kHandle, 0},
    {"OF_SHARE_EXCLUSIVE refuses a second open", Call::Open, "DATA.BIN", nullptr, OF_READ, 0, -1,
     win::DOSERR_SHARING_VIOLATION},
    {"_lwrite", Call::Write, nullptr, "0123456789", 0, 0, 10, 0},
    {"DosGetFileLength of a written file", Call::Length, nullptr, nullptr, 0, 0, 10, 0},
    {"DosGetFileLength keeps the position", Call::Seek, nullptr, nullptr, 0, 1, 10, 0},
    {"DosSetFileDateTime", Call::SetDateTime, nullptr, nullptr, kDate << 16 | kTime, 0, 0, 0},
    {"_lclose", Call::Close, nullptr, nullptr, 0, 0, 0, 0},
    {"_lclose of a closed handle", Call::Close, nullptr, nullptr, 0, 0, win::HFILE_ERROR, 0},
    {"_lread on a closed handle", Call::Read, nullptr, "", 1, 0, 0xFFFF, 0},
    {"DosGetFileLength on a closed handle", Call::Length, nullptr, nullptr, 0, 0, -1, 0},
    {"DosSetFileDateTime on a closed handle", Call::SetDateTime, nullptr, nullptr, kDate << 16 | kTime, 0,
     win::DOSERR_INVALID_HANDLE, 0},
    // Read back: the date kept after the close, seeks, reads cut at the end.
    {"OpenFile OF_READ", Call::Open, "DATA.BIN", nullptr, OF_READ, 0, kHandle, 0},
    {"DosGetFileDateTime keeps what was set", Call::GetDateTime, nullptr, nullptr, kDate << 16 | kTime, 0, 0, 0},
    {"_llseek from the start", Call::Seek, nullptr, nullptr, 4, 0, 4, 0},
    {"_lread stops at the end", Call::Read, nullptr, "456789", 16, 0, 6, 0},
    {"_lread at the end", Call::Read, nullptr, "", 16, 0, 0, 0},
    {"_llseek from the end", Call::Seek, nullptr, nullptr, -3, 2, 7, 0},
    {"_llseek from here", Call::Seek, nullptr, nullptr, -2, 1, 5, 0},
    {"_lread from there", Call::Read, nullptr, "56", 2, 0, 2, 0},
    {"_llseek from no origin", Call::Seek, nullptr, nullptr, 0, 3, -1, 0},
    {"_lwrite on a file opened for reading", Call::Write, nullptr, "x", 0, 0, 0xFFFF, 0},
    {"_lclose after reading", Call::Close, nullptr, nullptr, 0, 0, 0, 0},
    // What OpenFile says of paths that name no file.
    {"OF_EXIST on a file", Call::Open, "DATA.BIN", nullptr, OF_EXIST, 0, kHandle, 0},
    {"OF_EXIST on a missing file", Call::Open, "NONE.BIN", nullptr, OF_EXIST, 0, -1, win::DOSERR_FILE_NOT_FOUND},
    {"OF_READ on a missing file", Call::Open, "NONE.BIN", nullptr, OF_READ, 0, -1, win::DOSERR_FILE_NOT_FOUND},
    {"OF_EXIST in a missing directory", Call::Open, "NODIR\\NONE.BIN", nullptr, OF_EXIST, 0, -1,
     win::DOSERR_PATH_NOT_FOUND},
    {"OF_READ in a missing directory", Call::Open, "NODIR\\NONE.BIN", nullptr, OF_READ, 0, -1,
     win::DOSERR_PATH_NOT_FOUND},
    {"OF_CREATE in a missing directory", Call::Open, "NODIR\\NEW.BIN", nullptr, kCreate, 0, -1,
     win::DOSERR_PATH_NOT_FOUND},
    {"OF_EXIST below a file", Call::Open, "DATA.BIN\\NONE.BIN", nullptr, OF_EXIST, 0, -1, win::DOSERR_PATH_NOT_FOUND},
    // OF_CREATE of an existing name empties that file.
    {"OF_CREATE of an existing file", Call::Open, "DATA.BIN", nullptr, kCreate, 0, kHandle, 0},
    {"its length, emptied", Call::Length, nullptr, nullptr, 0, 0, 0, 0},
    {"_lclose of the emptied file", Call::Close, nullptr, nullptr, 0, 0, 0, 0},
    // Renames never replace, and stay on their drive; deletes.
    {"create A.TXT", Call::Open, "A.TXT", nullptr, kCreate, 0, kHandle, 0},
    {"write A.TXT", Call::Write, nullptr, "a", 0, 0, 1, 0},
    {"close A.TXT", Call::Close, nullptr, nullptr, 0, 0, 0, 0},
    {"create B.TXT", Call::Open, "B.TXT", nullptr, kCreate, 0, kHandle, 0},
    {"write B.TXT", Call::Write, nullptr, "b", 0, 0, 1, 0},
    {"close B.TXT", Call::Close, nullptr, nullptr, 0, 0, 0, 0},
    {"rename onto an existing file", Call::Rename, "A.TXT", "B.TXT", 0, 0, win::DOSERR_ACCESS_DENIED, 0},
    {"rename onto an existing file in another case", Call::Rename, "A.TXT", "b.txt", 0, 0, win::DOSERR_ACCESS_DENIED,
     0},
    {"rename of a missing file", Call::Rename, "NONE.TXT", "C.TXT", 0, 0, win::DOSERR_FILE_NOT_FOUND, 0},
    {"rename from a missing directory", Call::Rename, "NODIR\\A.TXT", "C.TXT", 0, 0, win::DOSERR_PATH_NOT_FOUND, 0},
    {"rename into a missing directory", Call::Rename, "A.TXT", "NODIR\\C.TXT", 0, 0, win::DOSERR_PATH_NOT_FOUND, 0},
    {"rename across drives", Call::Rename, "A.TXT", "*", 0, 0, win::DOSERR_NOT_SAME_DEVICE, 0},
    {"rename to a free name", Call::Rename, "A.TXT", "C.TXT", 0, 0, 0, 0},
    {"the old name is gone", Call::Open, "A.TXT", nullptr, OF_EXIST, 0, -1, win::DOSERR_FILE_NOT_FOUND},
    {"the new name has the bytes", Call::Open, "C.TXT", nullptr, OF_READ, 0, kHandle, 0},
    {"read C.TXT", Call::Read, nullptr, "a", 4, 0, 1, 0},
    {"close C.TXT", Call::Close, nullptr, nullptr, 0, 0, 0, 0},
    {"a refused rename leaves the target", Call::Open, "B.TXT", nullptr, OF_READ, 0, kHandle, 0},
    {"read B.TXT", Call::Read, nullptr, "b", 4, 0, 1, 0},
    {"close B.TXT again", Call::Close, nullptr, nullptr, 0, 0, 0, 0},
    {"delete of a file", Call::Delete, "C.TXT", nullptr, 0, 0, 0, 0},
    {"delete of a missing file", Call::Delete, "C.TXT", nullptr, 0, 0, win::DOSERR_FILE_NOT_FOUND, 0},
    {"delete in a missing directory", Call::Delete, "NODIR\\C.TXT", nullptr, 0, 0, win::DOSERR_PATH_NOT_FOUND, 0},
    {"a deleted file is gone", Call::Open, "C.TXT", nullptr, OF_EXIST, 0, -1, win::DOSERR_FILE_NOT_FOUND},
};

// Seeks from the start of the 10-byte file "0123456789", each followed by a
// read of 16 bytes, as DOS answers them (INT 21h functions 42h and 3Fh): the
// offset is the unsigned position, the new position comes back as a LONG
// of its 32 bits, and a read past the end gives 0 bytes.
struct SeekCase {
    const char* what;
    uint32_t position;  // _llseek's offset, from the start
    int32_t reported;   // what _llseek gives
    uint16_t bytes;     // what the read after it gives
};

const SeekCase kSeekCases[] = {
    {"the last byte", 9, 9, 1},
    {"the end", 10, 10, 0},
    {"0x7FFFFFFF", 0x7FFFFFFFu, 0x7FFFFFFF, 0},
    {"0x80000000", 0x80000000u, INT32_MIN, 0},
    {"0xFFFFFFFF", 0xFFFFFFFFu, -1, 0},
};

// Runs the file steps in folder (a DOS path of an empty folder, "C:\DIR"),
// then the seeks; otherDrive is a path on another drive ("M:\A.TXT").
inline void RunFileCalls(const std::string& folder, const std::string& otherDrive, Report& report) {
    auto in = [&](const char* name) { return name[0] == '*' ? otherDrive : folder + "\\" + name; };
    win::HFILE file = win::HFILE_ERROR;
    for (const FileStep& s : kFileSteps) {
        switch (s.call) {
            case Call::Open: {
                win::OFSTRUCT of;
                std::memset(&of, 0xAA, sizeof of);
                win::HFILE got = win::OpenFile(in(s.path).c_str(), &of, win::UINT(s.arg));
                if (s.result == kHandle) {
                    if (got < 0) report.Fail(s.what, "got -1, nErrCode " + std::to_string(of.nErrCode));
                    if (got >= 0 && !(s.arg & OF_EXIST)) file = got;
                } else {
                    report.Number(got, -1, s.what);
                    report.Number(of.nErrCode, s.error, std::string(s.what) + ": nErrCode");
                    if (got >= 0 && !(s.arg & OF_EXIST)) win::_lclose(got);
                }
                break;
            }
            case Call::Write:
                report.Number(win::_lwrite(file, s.text, win::UINT(std::strlen(s.text))), s.result, s.what);
                break;
            case Call::Read: {
                char buffer[64] = {};
                win::UINT n = win::_lread(file, buffer, win::UINT(s.arg));
                report.Number(n, s.result, s.what);
                if (n != 0xFFFF && n <= sizeof buffer) report.Text(std::string(buffer, n), s.text, s.what);
                break;
            }
            case Call::Seek:
                report.Number(win::_llseek(file, win::LONG(s.arg), win::INT(s.origin)), s.result, s.what);
                break;
            case Call::Length: report.Number(win::DosGetFileLength(file), s.result, s.what); break;
            case Call::SetDateTime:
                report.Number(win::DosSetFileDateTime(file, win::WORD(s.arg >> 16), win::WORD(s.arg)), s.result,
                              s.what);
                break;
            case Call::GetDateTime: {
                win::WORD date = 0, time = 0;
                report.Number(win::DosGetFileDateTime(file, &date, &time), s.result, s.what);
                report.Number(long(date) << 16 | time, s.arg, std::string(s.what) + ": date << 16 | time");
                break;
            }
            case Call::Close: report.Number(win::_lclose(file), s.result, s.what); break;
            case Call::Rename:
                report.Number(win::DosRenameFile(in(s.path).c_str(), in(s.text).c_str()), s.result, s.what);
                break;
            case Call::Delete: report.Number(win::DosDeleteFile(in(s.path).c_str()), s.result, s.what); break;
        }
    }

    std::string ten = in("TEN.BIN");
    win::OFSTRUCT of;
    file = win::OpenFile(ten.c_str(), &of, kCreate);
    report.Number(win::_lwrite(file, "0123456789", 10), 10, "write TEN.BIN");
    report.Number(win::_lclose(file), 0, "close TEN.BIN");
    for (const SeekCase& c : kSeekCases) {
        std::string name = std::string("_llseek to ") + c.what;
        file = win::OpenFile(ten.c_str(), &of, OF_READ);
        if (file < 0) {
            report.Fail(name, "OpenFile gave -1");
            continue;
        }
        char buffer[16];
        report.Number(win::_llseek(file, win::LONG(c.position), 0), c.reported, name);
        report.Number(win::_lread(file, buffer, sizeof buffer), c.bytes, name + ": the read after it");
        report.Number(win::_llseek(file, 0, 0), 0, name + ": back to the start");
        report.Number(win::_lread(file, buffer, sizeof buffer), 10, name + ": the whole file after it");
        report.Number(win::_lclose(file), 0, name + ": close");
    }
}

// ---------------------------------------------------------------- disks

// A volume label as stored (null: none) and what DOS's find-first with the
// label attribute gives for it: 8.3 form, upper case.
struct LabelCase {
    const char* label;
    const char* name;
    win::WORD error;
};

const LabelCase kLabelCases[] = {
    {"KESTREL_DSK", "KESTREL_.DSK", 0},
    {"KESTRELDSK", "KESTRELD.SK", 0},
    {"kestrel", "KESTREL", 0},
    {nullptr, "", win::DOSERR_NO_MORE_FILES},
};
const unsigned kLabelDrives = sizeof kLabelCases / sizeof kLabelCases[0];

// drives: the letter of a drive labelled as each of kLabelCases, in order;
// drive: the number (1 A:) of a drive that exists, missing of one that does not.
inline void RunDiskCalls(const std::string& drives, win::BYTE drive, win::BYTE missing, Report& report) {
    for (unsigned i = 0; i < kLabelDrives && i < drives.size(); ++i) {
        const LabelCase& c = kLabelCases[i];
        std::string pattern = drives.substr(i, 1) + ":\\*.*";
        std::string what = std::string("the label ") + (c.label ? c.label : "(none)") + " of " + pattern;
        win::FINDDATA found;
        std::memset(&found, 0, sizeof found);
        report.Number(win::DosFindFirst(pattern.c_str(), win::FA_LABEL, &found), c.error, what);
        if (c.error) continue;
        report.Text(found.name, c.name, what);
        report.Number(found.attribute, win::FA_LABEL, what + ": attribute");
    }
    win::FINDDATA found;
    if (win::DosFindFirst((std::string(1, char('A' + missing - 1)) + ":\\*.*").c_str(), win::FA_LABEL, &found) == 0)
        report.Fail("the label of a drive that does not exist", "found one");

    win::DISKFREE f = {};
    report.Number(win::DosGetDiskFree(drive, &f), 0, "DosGetDiskFree");
    uint64_t unit = uint64_t(f.bytesPerSector) * f.sectorsPerCluster;
    if (unit < 512 || f.availClusters > f.totalClusters || unit * f.availClusters > 0x7FFF8000u)
        report.Fail("DosGetDiskFree figures", std::to_string(f.sectorsPerCluster) + " x " +
                                                  std::to_string(f.bytesPerSector) + " x " +
                                                  std::to_string(f.availClusters) + " of " +
                                                  std::to_string(f.totalClusters));
    report.Number(win::DosGetDiskFree(missing, &f), 0xFFFF, "DosGetDiskFree of a drive that does not exist");
}

// ---------------------------------------------------------------- resources and strings

// Over the resources of tests/win32/pe/check.rc: RCDATA 1 the counted block
// 4, 01 02 03 04; RCDATA "NAMED"; string 1.
inline void RunResourceCalls(win::HINSTANCE instance, Report& report) {
    win::HRSRC found = win::FindResource(instance, win::MAKEINTRESOURCE(1), win::RT_RCDATA);
    if (!found) report.Fail("FindResource by number", "none");
    const char* block = static_cast<const char*>(win::LockResource(win::LoadResource(instance, found)));
    if (!block || std::memcmp(block, "\x04\x00\x01\x02\x03\x04", 6) != 0) {
        report.Fail("LockResource gives the bytes", "");
        return;
    }
    struct Read {
        const char* what;
        int offset;
        win::DWORD size;
        bool bad;
    } reads[] = {
        {"the whole resource", 0, 6, false},
        {"one byte past its end, inside the padding", 0, 7, true},
        {"its counted bytes", 2, 4, false},
        {"its counted bytes and one more", 2, 5, true},
        {"nothing at its last byte", 5, 0, false},
    };
    for (const Read& r : reads)
        report.Number(win::IsBadHugeReadPtr(block + r.offset, r.size) != 0, r.bad,
                      std::string("IsBadHugeReadPtr: ") + r.what);
    if (!win::IsBadHugeReadPtr(nullptr, 1)) report.Fail("IsBadHugeReadPtr of no memory", "readable");
    if (win::FindResource(instance, win::MAKEINTRESOURCE(2), win::RT_RCDATA))
        report.Fail("FindResource of a missing number", "found");
    if (!win::FindResource(instance, "named", win::RT_RCDATA))
        report.Fail("FindResource matches names in any case", "none found");
    char copy[4] = {};
    win::hmemcpy(copy, block + 2, 4);
    if (std::memcmp(copy, "\x01\x02\x03\x04", 4) != 0) report.Fail("hmemcpy", "");

    char text[64];
    report.Number(win::LoadString(instance, 1, text, sizeof text), 42, "LoadString length");
    report.Text(text, "Diskette labeled KESTREL_DSK was not found", "LoadString text");
    report.Number(win::LoadString(instance, 1, text, 9), 8, "LoadString cut to the capacity");
    report.Text(text, "Diskette", "LoadString cut text");

    win::UINT before = win::SetErrorMode(win::SEM_FAILCRITICALERRORS);
    report.Number(win::SetErrorMode(before), win::SEM_FAILCRITICALERRORS, "SetErrorMode gives the previous mode");
    report.Number(long(win::GetVersion() & 0xFFFF), 0x0A03, "GetVersion of Windows 3.1");
}

// ---------------------------------------------------------------- the dialog, the cursor and the pointer

inline Report* dialogReport = nullptr;

// The dialog "CONTRACT" of check.rc (buttons 101 "&First", disabled, 102
// "&Second", the default, 2 "E&xit"), checked from its WM_INITDIALOG.
inline win::BOOL ContractDialogProc(win::HWND dialog, win::UINT message, win::WPARAM, win::LPARAM) {
    using namespace win;
    if (message != WM_INITDIALOG) return FALSE;
    Report& r = *dialogReport;
    HWND first = GetDlgItem(dialog, 101), second = GetDlgItem(dialog, 102);
    if (!first || !second) {
        r.Fail("GetDlgItem of the dialog's buttons", "none");
        EndDialog(dialog, 7);
        return TRUE;
    }
    if (GetDlgItem(dialog, 999)) r.Fail("GetDlgItem of an id no control has", "found one");

    char text[80];
    r.Number(GetDlgItemText(dialog, 101, text, sizeof text), 6, "GetDlgItemText length");
    r.Text(text, "&First", "GetDlgItemText");
    r.Number(GetDlgItemText(dialog, 101, text, 4), 3, "GetDlgItemText cut to the capacity");
    r.Text(text, "&Fi", "GetDlgItemText cut");
    SetDlgItemText(dialog, 101, "Update &Installed Version (1.03)");
    r.Number(GetDlgItemText(dialog, 101, text, sizeof text), 32, "SetDlgItemText, then its length");
    r.Text(text, "Update &Installed Version (1.03)", "SetDlgItemText, then its text");
    r.Number(EnableWindow(first, TRUE) != 0, 1, "EnableWindow of a disabled window gives nonzero");
    r.Number(EnableWindow(first, TRUE), 0, "EnableWindow of an enabled window gives 0");
    SetFocus(second);
    if (SetFocus(first) != second) r.Fail("SetFocus gives the window that had the focus", "");

    RECT d, b;
    GetWindowRect(dialog, &d);
    GetWindowRect(second, &b);
    if (d.right <= d.left || d.bottom <= d.top || b.left < d.left || b.right > d.right)
        r.Fail("GetWindowRect of the dialog and a button", "");
    SetWindowPos(dialog, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RECT d2, b2;
    GetWindowRect(dialog, &d2);
    GetWindowRect(second, &b2);
    r.Number(d2.left, 40, "SetWindowPos: the left edge");
    r.Number(d2.top, 30, "SetWindowPos: the top edge");
    r.Number(d2.right - d2.left, d.right - d.left, "SetWindowPos with SWP_NOSIZE keeps the width");
    r.Number(d2.bottom - d2.top, d.bottom - d.top, "SetWindowPos with SWP_NOSIZE keeps the height");
    r.Number(b2.left - d2.left, b.left - d.left, "the button moves with the dialog");
    if (GetSystemMetrics(SM_CXSCREEN) <= 0 || GetSystemMetrics(SM_CYSCREEN) <= 0)
        r.Fail("GetSystemMetrics of the screen", "");

    const RECT box = {10, 20, 30, 40};
    const struct {
        POINT p;
        BOOL in;
    } points[] = {{{10, 20}, TRUE}, {{29, 39}, TRUE}, {{30, 20}, FALSE}, {{10, 40}, FALSE}, {{9, 25}, FALSE}};
    for (const auto& p : points)
        r.Number(PtInRect(&box, p.p) != 0, p.in,
                 "PtInRect of (" + std::to_string(p.p.x) + ", " + std::to_string(p.p.y) +
                     "): the right and bottom edges are outside");

    HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
    if (!wait || !LoadCursor(nullptr, IDC_ARROW)) r.Fail("LoadCursor of the system's hourglass and arrow", "");
    HCURSOR before = SetCursor(wait);
    if (SetCursor(before) != wait) r.Fail("SetCursor gives the cursor before", "");
    SetCursorPos(100, 80);
    POINT at = {0, 0};
    GetCursorPos(&at);
    r.Number(at.x, 100, "GetCursorPos after SetCursorPos: x");
    r.Number(at.y, 80, "GetCursorPos after SetCursorPos: y");

    EndDialog(dialog, 7);
    return TRUE;
}

inline void RunDialogCalls(win::HINSTANCE instance, Report& report) {
    dialogReport = &report;
    report.Number(win::DialogBox(instance, "Contract", nullptr, ContractDialogProc), 7,
                  "DialogBox gives what EndDialog was given");
    dialogReport = nullptr;
}

}  // namespace contract
