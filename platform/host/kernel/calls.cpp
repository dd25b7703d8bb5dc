// platform/host/kernel/: KERNEL's calls over the machine: where every call
// begins (calls), the file calls and the DOS file services (dos_files) by
// DOS paths (dos_paths), the files a run left unfinished (unfinished), the
// resources (resources) and the system calls (system). It may include
// machine/simulated.h, drives/'s own files and drives/folder/folder_file.h,
// base/, platform/win16.h and formats/.
//
// The start of every platform call of the host backend.
#include "platform/host/kernel/calls.h"

#include <signal.h>

#include "platform/host/base/results.h"
#include "platform/host/base/seam.h"
#include "platform/host/base/signals.h"

namespace host {
namespace {

unsigned crashAfter = 0;  // 0: never
int crashSignal = SIGKILL;
bool crashCounting = false;
unsigned crashCalls = 0;

}  // namespace

void CrashAfterCalls(unsigned n, int signal) {
    crashAfter = n;
    crashSignal = signal;
}

void StartCrashCount() { crashCounting = crashAfter != 0; }

bool BeginCall(const char* operation) {
    CheckInterrupt();
    ForgetFailureDetail();
    if (crashCounting && ++crashCalls > crashAfter) {
        crashCounting = false;
        raise(crashSignal);
    }
    return SeamFailure(SeamCall::Platform, operation) == 0;
}

bool CallRefused(const char* operation) { return !BeginCall(operation); }

}  // namespace host
