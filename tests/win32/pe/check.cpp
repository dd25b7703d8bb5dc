// Checks of the Win32 backend, run under Wine by tests/win32/run-check:
//   kestrel-win32-check SCRATCH DRIVES
// SCRATCH is an empty DOS folder; DRIVES the letters of the drives the
// script has labelled as the contract's label cases, in order ("MNOP").
// The contract of tests/contract/dos_contract.h, then what only this
// backend has: the system directory, the module name, a read-only file, and
// a dated file the script checks from outside. Prints one line per failed
// check and gives the number of failures.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win16.h"
#include "tests/contract/dos_contract.h"

namespace {

class PrintedReport : public contract::Report {
public:
    void Fail(const std::string& what, const std::string& detail) override {
        ++failures;
        std::printf("FAIL %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    int failures = 0;
};

void CheckSystem(win::HINSTANCE instance, contract::Report& report) {
    char path[260];
    win::UINT length = win::GetSystemDirectory(path, sizeof path);
    report.Text(path, "C:\\windows\\system32", "GetSystemDirectory");
    report.Number(length, long(std::strlen(path)), "GetSystemDirectory length");
    win::INT n = win::GetModuleFileName(instance, path, sizeof path);
    std::string module(path, n > 0 ? size_t(n) : 0);
    if (module.size() <= 24 || module.substr(module.size() - 23) != "kestrel-win32-check.exe")
        report.Fail("GetModuleFileName", module);
    report.Number(win::GetModuleFileName(instance, path, 8), 0, "GetModuleFileName refuses a cut path");
}

void CheckFiles(const std::string& scratch, contract::Report& report) {
    // The script made RDONLY.TXT without write permission: a read-only file.
    report.Number(win::DosDeleteFile((scratch + "\\RDONLY.TXT").c_str()), win::DOSERR_ACCESS_DENIED,
                  "delete of a read-only file");
    // Left behind with its DOS date, which the script reads as local time.
    win::OFSTRUCT of;
    win::HFILE file = win::OpenFile((scratch + "\\DATED.BIN").c_str(), &of, contract::kCreate);
    win::_lwrite(file, "dated", 5);
    report.Number(win::DosSetFileDateTime(file, 0x2023, 0x3800), 0, "DosSetFileDateTime of the dated file");
    report.Number(win::_lclose(file), 0, "close of the dated file");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrel-win32-check SCRATCH DRIVES\n");
        return 100;
    }
    const std::string scratch = argv[1], drives = argv[2];
    win::HINSTANCE instance = nullptr;  // the program's own module
    PrintedReport report;
    contract::RunFileCalls(scratch, std::string(1, drives[0]) + ":\\A.TXT", report);
    contract::RunDiskCalls(drives, 3, 17, report);
    contract::RunResourceCalls(instance, report);
    contract::RunDialogCalls(instance, report);
    CheckSystem(instance, report);
    CheckFiles(scratch, report);
    std::printf("%d failure(s)\n", report.failures);
    return report.failures > 99 ? 99 : report.failures;
}
