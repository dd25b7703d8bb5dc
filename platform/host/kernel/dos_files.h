// KERNEL's file handles: the table of open files (FILES=20, the first
// handle 5) that OpenFile and the _l calls use, and the DOS file services
// by path; the calls themselves are win16.h's.
#pragma once

namespace host {

// Closes every open file (CloseMachine).
void CloseAllFiles();
// How many files are open now.
int OpenFileCount();

}  // namespace host
