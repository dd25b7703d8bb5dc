// Where every platform call of the host backend begins (AllocSelector's
// too, through platform/x86's hook): BeginCall("OpenFile") at its start
// is a safe point for SIGINT and SIGTERM (signals.h), counts the call for
// --crash-after, and asks the test seam (seam.h) whether the call must fail.
#pragma once

namespace host {

// Begins the call: true when it goes on, false when it must fail with the
// error a real system would give. In the shipped program every call goes on.
bool BeginCall(const char* operation);
// The same, as platform/x86's fault hook asks it: true when it must fail.
bool CallRefused(const char* operation);

// Crash tests (--crash-after, --crash-signal): once counting has started
// (when the program's dialog is first shown), the process raises signal
// (SIGKILL: it dies) at the call after the nth, so that the signal comes
// right after the nth call of the user's command. A signal the program
// handles lets that call finish.
void CrashAfterCalls(unsigned n, int signal);
void StartCrashCount();

}  // namespace host
