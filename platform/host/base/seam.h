// The test seam: the one place where tests reach into the host backend's
// calls. The backend asks it at the start of each platform call
// (calls.cpp), each read, write and sync of a disk image (disk/file_device.cpp)
// and each system call of a folder drive (folder_calls.cpp), and tells it
// when the machine closes.
//
// The shipped program links no_seam.cpp: nothing ever fails. Tests link the
// test-only library of tests/seams instead, whose one fault injector
// answers from what a test asked for (tests/seams/faults.h).
#pragma once

namespace host {

enum class SeamCall { Platform, ImageIo, System };

// 0: the call goes on. Otherwise it fails: a system call with this errno,
// any other with the error its caller gives for a failure of its kind.
int SeamFailure(SeamCall kind, const char* operation);
// The machine has closed (CloseMachine).
void SeamMachineClosed();

}  // namespace host
