// Signals. SIGINT and SIGTERM end the program at its next safe point (the
// start of a platform call, or a wait for the user): the call under way
// finishes, and the program's stop (start/main.cpp) deletes the files this
// run left unfinished (kernel/unfinished.h), puts the terminal back and
// ends with exit code 130 or 143. A second one
// before that point ends it at once, as every other signal whose default
// action ends the process does: the terminal is put back, then the signal
// takes its course.
#pragma once

#include <termios.h>

#include <string>

namespace host {

// stop ends the program at a safe point with the exit code it is given; it
// does not return.
void InstallSignalHandlers(void (*stop)(int code));
// A safe point: ends the program when SIGINT or SIGTERM has come.
void CheckInterrupt();

// The terminal UI's terminal: the modes to put back (as they were before
// curses) and the bytes that end curses' screen modes; forgotten when the
// UI has put the terminal back itself.
void SaveTerminal(int fd, const termios& modes, const std::string& reset);
void ForgetTerminal();

// A signal by name ("TERM" or "SIGTERM"), 0 when unknown.
int SignalNumber(const std::string& name);

}  // namespace host
