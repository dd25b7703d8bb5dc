// Fault injection for the host backend.
#include "platform/host/faults.h"

#include <signal.h>

#include <vector>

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
bool crashCounting = false;
unsigned crashCalls = 0;
void (*callHook)(unsigned, const char*) = nullptr;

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

void SetCallHook(void (*hook)(unsigned, const char*)) { callHook = hook; }

void CrashAfterCalls(unsigned n) { crashAfter = n; }

void StartCrashCount() { crashCounting = crashAfter != 0; }

bool ShouldFail(const char* operation) {
    if (crashCounting && ++crashCalls > crashAfter) raise(SIGKILL);
    if (callHook) callHook(unsigned(calls.size()) + 1, operation);
    calls.emplace_back(operation);
    if (fault.n == 0) return false;
    if (!fault.operation.empty() && fault.operation != operation) return false;
    ++fault.seen;
    if (fault.mode == FaultMode::Once) return fault.seen == fault.n;
    return fault.seen >= fault.n;
}

}  // namespace host
