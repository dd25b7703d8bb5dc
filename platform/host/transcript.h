// The transcript: one JSON object a line for each effect a person would see.
#pragma once

#include <string>

#include "platform/host/window.h"

namespace host {

// path "-" is standard output; false when it cannot be opened.
bool OpenTranscript(const std::string& path);
void CloseTranscript();

void TranscriptDialog(const Window& dialog);
void TranscriptBox(const Window& box, bool owned);
void TranscriptCursor(bool wait);
void TranscriptPointer(int x, int y);
void TranscriptExit(int code);
// What became of a script's action: why is null when it was applied, else
// why it was ignored.
void TranscriptAction(const std::string& action, const char* why);
// How an update ended: drive and backup empty for none; with failed, the
// failure box's text and the cause the platform knows (empty: none).
void TranscriptResult(const char* target, const char* outcome, const std::string& drive, const std::string& backup,
                      bool failed, const std::string& text, const std::string& cause);
// Something the machine found wrong with a drive, e.g. a damaged volume.
void TranscriptDisk(char letter, const std::string& text);

std::string JsonString(const std::string& s);

}  // namespace host
