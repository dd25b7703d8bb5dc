// Checks of the Win32 backend, run under Wine by tests/win32/run-check:
//   kestrel-win32-check SCRATCH LABELS
// SCRATCH is an empty DOS folder; LABELS is a list of DRIVE=NAME (the name
// DosFindFirst must give, "-" for none) that the script has mapped. Prints
// one line per failed case and gives the number of failures.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win16.h"
#include "tests/support/dos_seek_cases.h"

namespace {

int failures = 0;

void Expect(bool ok, const std::string& name, const std::string& detail = "") {
    if (ok) return;
    ++failures;
    std::printf("FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
}

void ExpectNumber(long got, long want, const std::string& name) {
    Expect(got == want, name, "got " + std::to_string(got) + ", want " + std::to_string(want));
}

std::string scratch;

std::string In(const char* name) {
    return scratch + "\\" + name;
}

void Put(const std::string& path, const char* text) {
    win::OFSTRUCT of;
    win::HFILE file = win::OpenFile(path.c_str(), &of, win::OF_CREATE | win::OF_WRITE);
    Expect(file != win::HFILE_ERROR, "create " + path);
    if (file == win::HFILE_ERROR) return;
    win::UINT length = static_cast<win::UINT>(std::strlen(text));
    ExpectNumber(win::_lwrite(file, text, length), length, "write " + path);
    ExpectNumber(win::_lclose(file), 0, "close " + path);
}

bool Exists(const std::string& path) {
    win::OFSTRUCT of;
    return win::OpenFile(path.c_str(), &of, win::OF_EXIST) != win::HFILE_ERROR;
}

void CheckFiles() {
    win::OFSTRUCT of;
    std::string path = In("DATA.BIN");
    win::HFILE file = win::OpenFile(path.c_str(), &of, win::OF_CREATE | win::OF_SHARE_EXCLUSIVE | win::OF_WRITE);
    Expect(file >= 0, "OpenFile OF_CREATE gives a handle");
    if (file < 0) return;
    win::OFSTRUCT second;
    ExpectNumber(win::OpenFile(path.c_str(), &second, win::OF_READ), win::HFILE_ERROR,
                 "OF_SHARE_EXCLUSIVE refuses a second open");
    ExpectNumber(second.nErrCode, win::DOSERR_SHARING_VIOLATION, "second open's nErrCode");
    ExpectNumber(win::_lwrite(file, "0123456789", 10), 10, "_lwrite");
    ExpectNumber(win::DosGetFileLength(file), 10, "DosGetFileLength of a written file");
    ExpectNumber(win::_llseek(file, 0, 1), 10, "DosGetFileLength keeps the position");
    ExpectNumber(win::_lclose(file), 0, "_lclose");
    ExpectNumber(win::_lclose(file), win::HFILE_ERROR, "_lclose of a closed handle");

    file = win::OpenFile(path.c_str(), &of, win::OF_READ);
    Expect(file >= 0, "OpenFile OF_READ");
    char buffer[16] = {};
    ExpectNumber(win::_llseek(file, 4, 0), 4, "_llseek from the start");
    ExpectNumber(win::_lread(file, buffer, 16), 6, "_lread stops at the end");
    Expect(std::memcmp(buffer, "456789", 6) == 0, "_lread bytes");
    ExpectNumber(win::_llseek(file, -3, 2), 7, "_llseek from the end");
    ExpectNumber(win::_lwrite(file, "x", 1), 0xFFFF, "_lwrite on a file opened for reading");
    win::_lclose(file);
    ExpectNumber(win::_lread(file, buffer, 1), 0xFFFF, "_lread on a closed handle");
    ExpectNumber(win::DosGetFileLength(file), -1, "DosGetFileLength on a closed handle");

    struct OpenCase {
        const char* name;
        std::string path;
        win::UINT style;
        win::WORD error;  // 0: opens
    } cases[] = {
        {"OF_EXIST on a file", path, win::OF_EXIST, 0},
        {"OF_EXIST on a missing file", In("NONE.BIN"), win::OF_EXIST, win::DOSERR_FILE_NOT_FOUND},
        {"OF_READ on a missing file", In("NONE.BIN"), win::OF_READ, win::DOSERR_FILE_NOT_FOUND},
        {"OF_EXIST in a missing directory", In("NODIR\\NONE.BIN"), win::OF_EXIST, win::DOSERR_PATH_NOT_FOUND},
        {"OF_READ in a missing directory", In("NODIR\\NONE.BIN"), win::OF_READ, win::DOSERR_PATH_NOT_FOUND},
        {"OF_CREATE in a missing directory", In("NODIR\\NEW.BIN"), win::OF_CREATE | win::OF_WRITE,
         win::DOSERR_PATH_NOT_FOUND},
        {"OF_EXIST below a file", path + "\\NONE.BIN", win::OF_EXIST, win::DOSERR_PATH_NOT_FOUND},
    };
    for (const OpenCase& c : cases) {
        std::memset(&of, 0xAA, sizeof of);
        win::HFILE got = win::OpenFile(c.path.c_str(), &of, c.style);
        if (c.error == 0) {
            Expect(got >= 0, c.name, "got " + std::to_string(got));
            if (got >= 0 && !(c.style & win::OF_EXIST)) win::_lclose(got);
        } else {
            ExpectNumber(got, win::HFILE_ERROR, c.name);
            ExpectNumber(of.nErrCode, c.error, std::string(c.name) + ": nErrCode");
        }
    }

    // The file the script stamps a date on: left behind with its DOS date.
    file = win::OpenFile(In("DATED.BIN").c_str(), &of, win::OF_CREATE | win::OF_SHARE_EXCLUSIVE | win::OF_WRITE);
    win::_lwrite(file, "dated", 5);
    ExpectNumber(win::DosSetFileDateTime(file, 0x2023, 0x3800), 0, "DosSetFileDateTime");
    ExpectNumber(win::_lclose(file), 0, "close of the dated file");
    ExpectNumber(win::DosSetFileDateTime(file, 0x2023, 0x3800), win::DOSERR_INVALID_HANDLE,
                 "DosSetFileDateTime on a closed handle");
}

void CheckSeeks() {
    std::string path = In("TEN.BIN");
    Put(path, "0123456789");
    for (const DosSeekCase& c : kDosSeekCases) {
        std::string name = std::string("_llseek to ") + c.what;
        win::OFSTRUCT of;
        win::HFILE file = win::OpenFile(path.c_str(), &of, win::OF_READ);
        Expect(file >= 0, name + ": OpenFile");
        if (file < 0) continue;
        char buffer[16];
        ExpectNumber(win::_llseek(file, static_cast<win::LONG>(c.position), 0), c.reported, name);
        ExpectNumber(win::_lread(file, buffer, sizeof buffer), c.bytes, name + ": the read after it");
        ExpectNumber(win::_llseek(file, 0, 0), 0, name + ": back to the start");
        ExpectNumber(win::_lread(file, buffer, sizeof buffer), 10, name + ": the whole file after it");
        win::_lclose(file);
    }
}

void CheckRenameAndDelete() {
    Put(In("A.TXT"), "a");
    Put(In("B.TXT"), "b");
    struct Case {
        const char* name;
        std::string from, to;
        win::WORD error;
    } renames[] = {
        {"rename onto an existing file", In("A.TXT"), In("B.TXT"), win::DOSERR_ACCESS_DENIED},
        {"rename of a missing file", In("NONE.TXT"), In("C.TXT"), win::DOSERR_FILE_NOT_FOUND},
        {"rename from a missing directory", In("NODIR\\A.TXT"), In("C.TXT"), win::DOSERR_PATH_NOT_FOUND},
        {"rename across drives", In("A.TXT"), "M:\\A.TXT", win::DOSERR_NOT_SAME_DEVICE},
        {"rename to a free name", In("A.TXT"), In("C.TXT"), 0},
    };
    for (const Case& c : renames) ExpectNumber(win::DosRenameFile(c.from.c_str(), c.to.c_str()), c.error, c.name);
    Expect(!Exists(In("A.TXT")) && Exists(In("C.TXT")), "a rename moves the file");
    char text[4] = {};
    win::OFSTRUCT of;
    win::HFILE file = win::OpenFile(In("B.TXT").c_str(), &of, win::OF_READ);
    win::_lread(file, text, 3);
    win::_lclose(file);
    Expect(std::strcmp(text, "b") == 0, "a refused rename leaves the target", text);

    Case deletes[] = {
        {"delete of a file", In("C.TXT"), "", 0},
        {"delete of a missing file", In("C.TXT"), "", win::DOSERR_FILE_NOT_FOUND},
        {"delete in a missing directory", In("NODIR\\C.TXT"), "", win::DOSERR_PATH_NOT_FOUND},
        {"delete of a read-only file", In("RDONLY.TXT"), "", win::DOSERR_ACCESS_DENIED},
    };
    for (const Case& c : deletes) ExpectNumber(win::DosDeleteFile(c.from.c_str()), c.error, c.name);
}

void CheckDisk(const char* labels) {
    win::DISKFREE figures = {};
    ExpectNumber(win::DosGetDiskFree(3, &figures), 0, "DosGetDiskFree of C:");
    uint32_t unit = uint32_t(figures.bytesPerSector) * figures.sectorsPerCluster;
    Expect(unit >= 512 && figures.availClusters <= figures.totalClusters &&
               uint64_t(unit) * figures.availClusters <= 0x7FFF8000u,
           "DosGetDiskFree figures",
           std::to_string(figures.sectorsPerCluster) + "x" + std::to_string(figures.bytesPerSector) + "x" +
               std::to_string(figures.availClusters));
    ExpectNumber(win::DosGetDiskFree(17, &figures), 0xFFFF, "DosGetDiskFree of a missing drive");

    // LABELS: "M=KESTREL_.DSK,N=-" ...
    std::string list = labels;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(at, end - at);
        at = end + 1;
        if (item.size() < 3 || item[1] != '=') continue;
        std::string pattern = item.substr(0, 1) + ":\\*.*", want = item.substr(2);
        win::FINDDATA found;
        std::memset(&found, 0, sizeof found);
        win::WORD error = win::DosFindFirst(pattern.c_str(), win::FA_LABEL, &found);
        if (want == "-") {
            ExpectNumber(error, win::DOSERR_NO_MORE_FILES, "no label on " + pattern);
        } else {
            ExpectNumber(error, 0, "label of " + pattern);
            Expect(want == found.name, "label of " + pattern, std::string("got \"") + found.name + "\"");
            ExpectNumber(found.attribute, win::FA_LABEL, "label attribute of " + pattern);
        }
    }
    win::FINDDATA found;
    Expect(win::DosFindFirst("Q:\\*.*", win::FA_LABEL, &found) != 0, "label of a missing drive");
}

void CheckResources(win::HINSTANCE instance) {
    win::HRSRC found = win::FindResource(instance, win::MAKEINTRESOURCE(1), win::RT_RCDATA);
    Expect(found != nullptr, "FindResource by number");
    const char* block = static_cast<const char*>(win::LockResource(win::LoadResource(instance, found)));
    Expect(block && block[0] == 4 && block[2] == 1 && block[5] == 4, "LockResource gives the bytes");
    struct Case {
        const char* name;
        int offset;
        win::DWORD size;
        win::BOOL bad;
    } reads[] = {
        {"the whole resource", 0, 6, win::FALSE},
        {"one byte past its end, inside the PE's padding", 0, 7, win::TRUE},
        {"its payload", 2, 4, win::FALSE},
        {"its payload and one byte more", 2, 5, win::TRUE},
        {"nothing at its last byte", 5, 0, win::FALSE},
    };
    for (const Case& c : reads)
        ExpectNumber(win::IsBadHugeReadPtr(block + c.offset, c.size), c.bad, std::string("IsBadHugeReadPtr: ") + c.name);
    char local[8] = {};
    ExpectNumber(win::IsBadHugeReadPtr(local, sizeof local), win::FALSE, "IsBadHugeReadPtr of other memory");
    Expect(win::IsBadHugeReadPtr(nullptr, 1) != win::FALSE, "IsBadHugeReadPtr of no memory");
    Expect(win::FindResource(instance, win::MAKEINTRESOURCE(2), win::RT_RCDATA) == nullptr,
           "FindResource of a missing number");
    Expect(win::FindResource(instance, "named", win::RT_RCDATA) != nullptr, "FindResource matches names in any case");
    char copy[6] = {};
    win::hmemcpy(copy, block + 2, 4);
    Expect(std::memcmp(copy, "\x01\x02\x03\x04", 4) == 0, "hmemcpy");

    char text[64];
    ExpectNumber(win::LoadString(instance, 1, text, sizeof text), 42, "LoadString length");
    Expect(std::strcmp(text, "Diskette labeled KESTREL_DSK was not found") == 0, "LoadString text", text);
    ExpectNumber(win::LoadString(instance, 1, text, 9), 8, "LoadString cut to the capacity");
    Expect(std::strcmp(text, "Diskette") == 0, "LoadString cut text", text);
}

void CheckSystem(win::HINSTANCE instance) {
    ExpectNumber(win::GetVersion() & 0xFFFF, 0x0A03, "GetVersion under win31");
    char path[260];
    win::UINT length = win::GetSystemDirectory(path, sizeof path);
    Expect(std::strcmp(path, "C:\\windows\\system32") == 0, "GetSystemDirectory", path);
    ExpectNumber(length, std::strlen(path), "GetSystemDirectory length");
    win::INT n = win::GetModuleFileName(instance, path, sizeof path);
    std::string module(path, n > 0 ? n : 0);
    Expect(module.size() > 24 && module.substr(module.size() - 23) == "kestrel-win32-check.exe", "GetModuleFileName",
           module);
    ExpectNumber(win::GetModuleFileName(instance, path, 8), 0, "GetModuleFileName refuses a cut path");
    win::UINT before = win::SetErrorMode(win::SEM_FAILCRITICALERRORS);
    ExpectNumber(win::SetErrorMode(before), win::SEM_FAILCRITICALERRORS, "SetErrorMode gives the previous mode");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrel-win32-check SCRATCH LABELS\n");
        return 100;
    }
    scratch = argv[1];
    win::HINSTANCE instance = nullptr;  // the program's own module
    CheckFiles();
    CheckSeeks();
    CheckRenameAndDelete();
    CheckDisk(argv[2]);
    CheckResources(instance);
    CheckSystem(instance);
    std::printf("%d failure(s)\n", failures);
    return failures > 99 ? 99 : failures;
}
