// Fault injection: make a platform operation fail on its Nth call, with the
// error a real system would give. Every operation that can fail counts.
#pragma once

#include <string>

namespace host {

enum class FaultMode {
    Once,        // only the Nth call fails
    FromThenOn,  // the Nth call and every later one fail
};

// Counts calls of every operation (name empty) or of one ("OpenFile",
// "_lwrite", "DosRenameFile", ...), from 1.
void InjectFault(const std::string& operation, unsigned n, FaultMode mode);
void ClearFaults();
// Faultable calls made since the last ClearFaults, and their names in order.
unsigned FaultableCalls();
const std::string& FaultableCallName(unsigned index);

// Crash tests: once counting has started (when the program's dialog is
// first shown), the process raises signal (SIGKILL: it dies) at the call
// after the nth, so that the signal comes right after the nth call of the
// user's command. A signal the program handles lets that call finish.
void CrashAfterCalls(unsigned n, int signal);
void StartCrashCount();

// Race tests: hook(n, operation) runs at the start of the nth faultable
// call (counted as FaultableCalls counts them), before it does anything;
// null removes it. ClearFaults keeps it.
void SetCallHook(void (*hook)(unsigned n, const char* operation));

// For the backends, at the start of every call: a safe point for SIGINT and
// SIGTERM (signals.h); counts this call; true when it must fail.
bool ShouldFail(const char* operation);

}  // namespace host
