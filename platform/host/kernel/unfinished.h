// The files a run left unfinished: what it created and has not yet made
// part of its result, which SIGINT and SIGTERM delete (signals.h) before the
// program ends. A file created and closed whole becomes part of the result
// once the run goes on to change another file (the rename of the old driver
// to its backup, the delete of the old setup program): from then on it is
// kept. Each is named by its full DOS path ("C:\WINDOWS\SYSTEM\KESTTEMP.001").
#pragma once

#include <string>

namespace host {

// OF_CREATE made or emptied full.
void NoteCreated(const std::string& full);
// full was closed with nothing failed.
void NoteClosed(const std::string& full);
// A delete or rename of full has worked: a created file is no longer there
// to delete; any other file's change keeps the created files closed whole.
void NoteChanged(const std::string& full);
// Forgets them all (CloseAllFiles).
void ForgetCreatedFiles();

// Closes every open file, then deletes the files this run created and left
// unfinished: still open, or closed with nothing changed after them.
void DeleteUnfinishedFiles();

}  // namespace host
