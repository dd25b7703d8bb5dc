// The fault injector, and the test build's side of the host's test seam.
#include "tests/seams/faults.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace seams {
namespace {

using host::SeamCall;

// Every call the host backend asks the seam about, by name, as SQLite's
// test_syscall.c keeps its aSyscall[]: a fault or a standing error names
// one of them, and a call the backend asks about that is not here stops
// the test, so that a name is never quietly wrong on either side.
const struct {
    const char* name;
    SeamCall kind;
} kCalls[] = {
    {"OpenFile", SeamCall::Platform},       {"_lread", SeamCall::Platform},
    {"_lwrite", SeamCall::Platform},        {"_llseek", SeamCall::Platform},
    {"_lclose", SeamCall::Platform},        {"DosGetFileLength", SeamCall::Platform},
    {"DosSetFileDateTime", SeamCall::Platform}, {"DosGetFileDateTime", SeamCall::Platform},
    {"DosDeleteFile", SeamCall::Platform},  {"DosRenameFile", SeamCall::Platform},
    {"DosGetDiskFree", SeamCall::Platform}, {"DosFindFirst", SeamCall::Platform},
    {"FindResource", SeamCall::Platform},   {"LoadResource", SeamCall::Platform},
    {"GetModuleFileName", SeamCall::Platform}, {"AllocSelector", SeamCall::Platform},
    {"image read", SeamCall::ImageIo},      {"image write", SeamCall::ImageIo},
    {"image sync", SeamCall::ImageIo},      {"openat", SeamCall::System},
    {"fstatat", SeamCall::System},          {"renameat2", SeamCall::System},
    {"renameat", SeamCall::System},         {"linkat", SeamCall::System},
    {"unlinkat", SeamCall::System},         {"inotify_add_watch", SeamCall::System},
};

// Ends the test with one line: a name no call of the seam has.
[[noreturn]] void NoSuchCall(const char* who, const std::string& name) {
    std::fprintf(stderr, "seams: %s: no call is named '%s' (tests/seams/faults.cpp lists them)\n", who, name.c_str());
    std::abort();
}

// name as a call of kind (any kind for a fault), or the end of the test.
void CheckName(const char* who, const std::string& name, bool anyKind, SeamCall kind) {
    for (const auto& c : kCalls)
        if (name == c.name && (anyKind || c.kind == kind)) return;
    NoSuchCall(who, name);
}

struct Fault {
    std::string operation;  // empty: any platform call
    unsigned n = 0;         // 0: none
    FaultMode mode = FaultMode::Once;
    int error = EIO;
    unsigned seen = 0;
    bool fired = false;
};

Fault fault;
// The platform calls in order, each as its name's place in names: a search
// through a 4 GB file makes four million of them.
std::vector<std::string> names;
std::vector<uint16_t> calls;
unsigned systemCalls = 0;  // since ClearFaults
std::map<std::string, unsigned> systemCallsOf;
std::map<std::string, int> standing;
void (*platformHook)(unsigned, const char*) = nullptr;
void (*systemHook)(unsigned, const char*) = nullptr;

uint16_t NameIndex(const char* operation) {
    static uint16_t last = 0;  // most calls repeat the one before
    if (last < names.size() && std::strcmp(names[last].c_str(), operation) == 0) return last;
    size_t i = 0;
    while (i < names.size() && names[i] != operation) ++i;
    if (i == names.size()) names.emplace_back(operation);
    last = uint16_t(i);
    return last;
}

// Whether the injected fault fails this call; "" matches platform calls only.
bool Fails(const char* operation, bool platform) {
    if (fault.n == 0) return false;
    if (fault.operation.empty() ? !platform : fault.operation != operation) return false;
    ++fault.seen;
    bool fail = fault.mode == FaultMode::Once ? fault.seen == fault.n : fault.seen >= fault.n;
    fault.fired = fault.fired || fail;
    return fail;
}

}  // namespace

void InjectFault(const std::string& operation, unsigned n, FaultMode mode, int error) {
    if (!operation.empty()) CheckName("InjectFault", operation, true, SeamCall::Platform);
    fault = Fault{operation, n, mode, error, 0, false};
}

void ClearFaults() {
    fault = Fault{};
    calls.clear();
    systemCalls = 0;
}

bool FaultFired() { return fault.fired; }

unsigned PlatformCalls() { return unsigned(calls.size()); }

const std::string& PlatformCallName(unsigned index) { return names.at(calls.at(index)); }

void SetCallHook(host::SeamCall kind, void (*hook)(unsigned, const char*)) {
    (kind == host::SeamCall::System ? systemHook : platformHook) = hook;
}

void SetStandingError(const std::string& operation, int error) {
    CheckName("SetStandingError", operation, false, SeamCall::System);
    if (error)
        standing[operation] = error;
    else
        standing.erase(operation);
}

unsigned SystemCallsOf(const std::string& operation) {
    CheckName("SystemCallsOf", operation, false, SeamCall::System);
    auto it = systemCallsOf.find(operation);
    return it == systemCallsOf.end() ? 0 : it->second;
}

}  // namespace seams

namespace host {

int SeamFailure(SeamCall kind, const char* operation) {
    using namespace seams;
    static const char* checked = nullptr;  // most calls repeat the one before
    if (operation != checked) CheckName("the backend", operation, false, kind);
    checked = operation;
    switch (kind) {
        case SeamCall::Platform:
            if (platformHook) platformHook(unsigned(calls.size()) + 1, operation);
            calls.push_back(NameIndex(operation));
            return Fails(operation, true) ? 1 : 0;
        case SeamCall::ImageIo:
            return Fails(operation, false) ? 1 : 0;
        case SeamCall::System: {
            ++systemCallsOf[operation];
            ++systemCalls;
            if (systemHook) systemHook(systemCalls, operation);
            if (Fails(operation, false)) return fault.error;
            auto s = standing.find(operation);
            return s == standing.end() ? 0 : s->second;
        }
    }
    return 0;
}

void SeamMachineClosed() { seams::ClearFaults(); }

}  // namespace host
