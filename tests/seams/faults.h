// Test seam: the one fault injector. It answers the host backend's test
// seam (platform/host/base/seam.h) for every call that can fail, by name:
//   - the platform calls: "OpenFile", "_lread", "_lwrite", "_llseek",
//     "_lclose", "DosGetFileLength", "DosSetFileDateTime",
//     "DosGetFileDateTime", "DosDeleteFile", "DosRenameFile",
//     "DosGetDiskFree", "DosFindFirst", "FindResource", "LoadResource",
//     "GetModuleFileName" and "AllocSelector" ("" stands for any of them);
//   - an image drive's host I/O: "image read", "image write", "image sync";
//   - a folder drive's system calls: "openat", "renameat2", "renameat",
//     "fstatat", "linkat", "unlinkat", "inotify_add_watch".
// A failing platform call or image I/O gives the error a real system would
// give for it; a failing system call sets errno. Any other name (a fault's,
// a standing error's, or one the backend asks about) ends the test with a
// line naming it.
#pragma once

#include <cerrno>
#include <string>

#include "platform/host/base/seam.h"

namespace seams {

enum class FaultMode {
    Once,        // only the nth call fails
    FromThenOn,  // the nth call and every later one fail
};

// The nth call of operation from now (1: the next) fails; error is the
// errno of a failing system call. One fault at a time: a new one replaces it.
void InjectFault(const std::string& operation, unsigned n, FaultMode mode, int error = EIO);
// Clears the injected fault and the record of calls (closing the machine
// does too); keeps the hooks and the standing errors.
void ClearFaults();
// Whether the injected fault has failed a call since it was injected.
bool FaultFired();

// The platform calls made since the last ClearFaults, and their names in order.
unsigned PlatformCalls();
const std::string& PlatformCallName(unsigned index);

// Race tests: hook(n, operation) runs at the start of the nth platform call,
// or the nth system call of a folder drive, counted from the last
// ClearFaults, before the call does anything. Null removes it.
void SetCallHook(host::SeamCall kind, void (*hook)(unsigned n, const char* operation));

// Standing errors, for file systems of other kinds (file_system_kinds.h):
// every call of a system call fails with error until it is set to 0.
void SetStandingError(const std::string& operation, int error);
// Calls of a system call made since the program started.
unsigned SystemCallsOf(const std::string& operation);

}  // namespace seams
