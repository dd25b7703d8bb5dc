// Fault injection for the host backend.
#include "platform/host/faults.h"

#include <signal.h>

#include <cstdint>
#include <cstring>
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
// The calls in order, each as its operation's place in names: a search
// through a 4 GB file makes four million of them.
std::vector<std::string> names;
std::vector<uint16_t> calls;
unsigned crashAfter = 0;  // 0: never
int crashSignal = SIGKILL;
bool crashCounting = false;
unsigned crashCalls = 0;
void (*callHook)(unsigned, const char*) = nullptr;

uint16_t NameIndex(const char* operation) {
    static uint16_t last = 0;  // most calls repeat the one before
    if (last < names.size() && std::strcmp(names[last].c_str(), operation) == 0) return last;
    size_t i = 0;
    while (i < names.size() && names[i] != operation) ++i;
    if (i == names.size()) names.emplace_back(operation);
    last = uint16_t(i);
    return last;
}

}  // namespace

void InjectFault(const std::string& operation, unsigned n, FaultMode mode) {
    fault = Fault{operation, n, mode, 0};
}

void ClearFaults() {
    fault = Fault{};
    calls.clear();
}

unsigned FaultableCalls() { return unsigned(calls.size()); }

const std::string& FaultableCallName(unsigned index) { return names.at(calls.at(index)); }

void SetCallHook(void (*hook)(unsigned, const char*)) { callHook = hook; }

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
    if (callHook) callHook(unsigned(calls.size()) + 1, operation);
    calls.push_back(NameIndex(operation));
    if (fault.n == 0) return false;
    if (!fault.operation.empty() && fault.operation != operation) return false;
    ++fault.seen;
    if (fault.mode == FaultMode::Once) return fault.seen == fault.n;
    return fault.seen >= fault.n;
}

}  // namespace host
