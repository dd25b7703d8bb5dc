// Completing an update that an earlier run left unfinished, and deleting
// what it left behind.
#pragma once

#include "platform/win16.h"

// When driverPath names no file (or an empty one) and a numbered file beside
// temporaryBase (.001 to .999) is the payload's new driver whole (the length
// and CRC-32 of its digest), that file takes the driver's name, and the
// leftovers beside it are deleted (DeleteLeftovers). backup gets
// the backup of the old driver that shares the temporary file's number (see
// MakeNumberedPair), or "" when there is none. 1 when it did; silent, and
// nothing changed otherwise.
win::BOOL CompleteInterruptedUpdate(const char* driverPath, const char* temporaryBase, char* backup);

// The number (1 to 999) of the first numbered file beside base that is the
// payload's file of that digest record whole, its name in found; with
// untilFree the search ends at the first free name. 0 when there is none
// (or no digest).
win::UINT FindWholeFile(const char* base, win::UINT record, win::BOOL untilFree, char* found);

// The numbered files beside base (.001 up, past whole's number to the first
// free name) whose bytes are the beginning of whole's, the payload's file
// written whole: the files an interrupted run of ours was writing. Deleted.
void DeleteLeftovers(const char* base, const char* whole);

// The box that says so: the backup by name, or that none can be named; with
// setupOnly, that the setup program was replaced.
void ShowCompleted(win::HWND dialog, const char* backup, win::BOOL setupOnly);
