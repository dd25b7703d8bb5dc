// The start of every platform call of the host backend.
#include "platform/host/calls.h"

#include <signal.h>

#include "platform/host/results.h"
#include "platform/host/seam.h"
#include "platform/host/signals.h"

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

bool ShouldFail(const char* operation) {
    CheckInterrupt();
    ForgetFailureDetail();
    if (crashCounting && ++crashCalls > crashAfter) {
        crashCounting = false;
        raise(crashSignal);
    }
    return SeamFailure(SeamCall::Platform, operation) != 0;
}

}  // namespace host
