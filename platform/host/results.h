// What became of the program's updates: the cause behind each failure box
// (the first call that failed since the press or the last box, for a reason
// other than a missing file), a transcript result event for each update the
// program tells of (win16.h's UpdateEnded), and the outcome the script UI's
// exit code gives.
#pragma once

#include <string>

#include "platform/win16.h"

namespace host {

// The script UI's exit codes past WinMain's 0 (1 and 2 are start-up's):
// an update failed, one was cancelled, the script could not be carried out.
const int kExitFailed = 3;
const int kExitCancelled = 4;
const int kExitScriptStopped = 5;

// What a drive knows of why the call under way fails: with whole, the cause
// as it stands ("the FAT of A: is damaged: ..."); else what befell the file
// ("permission denied"), which goes after its path. Forgotten at the start
// of the next call.
void NoteFailureDetail(const std::string& detail, bool whole);
void ForgetFailureDetail();
// A call on where (a DOS path, or a drive "A:") failed with a DOS error
// (0x27: a write came up short, the disk is full).
void NoteFailedCall(const std::string& where, win::WORD error);
// A press of one of the dialog's buttons: what failed before it is no cause
// of what comes.
void NoteCommand();
// A box has closed: a failure box (the stop sign) takes the pending cause,
// which goes to standard error.
void NoteBox(const std::string& text, win::UINT flags);

// From now on the causes wait for FlushCauses (the terminal UI's screen).
void HoldCauses();
void FlushCauses();

// 0 when every update the program told of ended updated, current or
// completed; else kExitFailed, or kExitCancelled when none failed.
int OutcomeExitCode();
// Forgets every outcome and cause (CloseMachine).
void ResetResults();

}  // namespace host
