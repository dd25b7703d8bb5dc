// What became of the program's updates: the cause behind each failure box
// (the first call that failed since the press or the last box, for a reason
// other than a missing file), a transcript result event for each update the
// program tells of (win16.h's UpdateEnded), and the outcome the script UI's
// exit code gives.
#pragma once

#include <string>

namespace host {

// The script UI's exit codes past WinMain's 0 (1 and 2 are start-up's):
// an update failed, one was cancelled, the script could not be carried out.
const int kExitFailed = 3;
const int kExitCancelled = 4;
const int kExitScriptStopped = 5;

// What a drive knows of why the call under way fails, the system's words
// ("Permission denied"), which go after the file's path (forgotten at the
// start of each call); or, for a drive whose FAT is damaged, the damage.
void NoteFailureDetail(const char* detail);
void NoteDamagedFat(char letter, const char* damage);
void ForgetFailureDetail();
// A call on where (a DOS path, or a drive "A:") failed with a DOS error
// (0x27: a write came up short, the disk is full).
void NoteFailedCall(const char* where, unsigned error);
// A press of one of the dialog's buttons: what failed before it is no cause
// of what comes.
void NoteCommand();
// A box has closed: a failure box (the stop sign) takes the pending cause,
// which goes to standard error.
void NoteBox(const char* text, unsigned flags);

// What a drive has to say while the program runs, such as who holds it:
// the transcript's disk event, and one line on standard error.
void DriveNotice(char letter, const std::string& text);

// From now on the causes wait for FlushCauses (the terminal UI's screen).
void HoldCauses();
void FlushCauses();

// 0 when every update the program told of ended updated, current or
// completed; else kExitFailed, or kExitCancelled when none failed.
int OutcomeExitCode();
// Forgets every outcome and cause (CloseMachine).
void ResetResults();

}  // namespace host
