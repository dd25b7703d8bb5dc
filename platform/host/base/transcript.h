// The transcript: one JSON object a line for each effect a person would see.
#pragma once

#include <string>

namespace host {

// path "-" is standard output; false when it cannot be opened.
bool OpenTranscript(const std::string& path);
void CloseTranscript();

// One line, a JSON object.
void TranscriptLine(const std::string& json);
void TranscriptCursor(bool wait);
void TranscriptPointer(int x, int y);
void TranscriptExit(int code);
// What became of a script's action: why is null when it was applied, else
// why it was ignored.
void TranscriptAction(const std::string& action, const char* why);
// An event of count fields, each a key and a value: a JSON string, null
// when empty (e.g. how an update ended).
void TranscriptEvent(const char* event, const char* const fields[][2], int count);
// Something the machine found wrong with a drive, e.g. a damaged volume.
void TranscriptDisk(char letter, const std::string& text);

std::string JsonString(const std::string& s);

}  // namespace host
