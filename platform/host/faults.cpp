// Fault injection for the host backend.
#include "platform/host/faults.h"

#include <signal.h>

#include <vector>

#include "platform/host/signals.h"

namespace host {
namespace {

struct Fault {
    std::string operation;  // empty: any operation
    unsigned n = 0;         // 0: none
    FaultMode mode = FaultMode::Once;
    unsigned seen = 0;
};

Fault fault;
std::vector<std::string> calls;
unsigned crashAfter = 0;  // 0: never
int crashSignal = SIGKILL;
bool crashCounting = false;
unsigned crashCalls = 0;

}  // namespace

void InjectFault(const std::string& operation, unsigned n, FaultMode mode) {
    fault = Fault{operation, n, mode, 0};
}

void ClearFaults() {
    fault = Fault{};
    calls.clear();
}

unsigned FaultableCalls() { return unsigned(calls.size()); }

const std::string& FaultableCallName(unsigned index) { return calls.at(index); }

void CrashAfterCalls(unsigned n, int signal) {
    crashAfter = n;
    crashSignal = signal;
}

void StartCrashCount() { crashCounting = crashAfter != 0; }

bool ShouldFail(const char* operation) {
    CheckInterrupt();
    if (crashCounting && ++crashCalls > crashAfter) {
        crashCounting = false;
        raise(crashSignal);
    }
    calls.emplace_back(operation);
    if (fault.n == 0) return false;
    if (!fault.operation.empty() && fault.operation != operation) return false;
    ++fault.seen;
    if (fault.mode == FaultMode::Once) return fault.seen == fault.n;
    return fault.seen >= fault.n;
}

}  // namespace host
