// The JSON-lines transcript of what a person would see.
#include "platform/host/base/transcript.h"

#include <cstdio>

namespace host {
namespace {

FILE* out = nullptr;

}  // namespace

void TranscriptLine(const std::string& s) {
    if (!out) return;
    std::fputs(s.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

bool OpenTranscript(const std::string& path) {
    CloseTranscript();
    if (path == "-") {
        out = stdout;
        return true;
    }
    out = std::fopen(path.c_str(), "w");
    return out != nullptr;
}

void CloseTranscript() {
    if (out && out != stdout) std::fclose(out);
    out = nullptr;
}

std::string JsonString(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            r += buf;
        } else if (c >= 0x80) {
            // Single-byte text is Windows-1252; Latin-1 is near enough here.
            r += char(0xC0 | (c >> 6));
            r += char(0x80 | (c & 0x3F));
        } else {
            r += char(c);
        }
    }
    return r + "\"";
}

void TranscriptCursor(bool wait) {
    TranscriptLine(std::string("{\"event\":\"cursor\",\"shape\":") + (wait ? "\"wait\"" : "\"arrow\"") + "}");
}

void TranscriptPointer(int x, int y) {
    TranscriptLine("{\"event\":\"pointer\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}");
}

void TranscriptDisk(char letter, const std::string& text) {
    TranscriptLine("{\"event\":\"disk\",\"drive\":" + JsonString(std::string(1, letter) + ":") +
                   ",\"text\":" + JsonString(text) + "}");
}

void TranscriptEvent(const char* event, const char* const fields[][2], int count) {
    std::string s = std::string("{\"event\":\"") + event + "\"";
    for (int i = 0; i < count; ++i)
        s.append(",\"").append(fields[i][0]).append("\":").append(*fields[i][1] ? JsonString(fields[i][1]) : "null");
    TranscriptLine(s + "}");
}

void TranscriptAction(const std::string& action, const char* why) {
    TranscriptLine("{\"event\":\"action\",\"action\":" + JsonString(action) + ",\"result\":" +
                   (why ? "\"ignored\",\"why\":" + JsonString(why) : std::string("\"applied\"")) + "}");
}

void TranscriptExit(int code) { TranscriptLine("{\"event\":\"exit\",\"code\":" + std::to_string(code) + "}"); }

}  // namespace host
