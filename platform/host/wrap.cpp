// Word wrap of static texts and message boxes.
#include "platform/host/window.h"

namespace host {

std::vector<std::string> WrapText(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    if (width == 0) width = 1;
    while (i <= text.size()) {
        if (i == text.size() || text[i] == '\n') {
            lines.push_back(line);
            line.clear();
            ++i;
            if (i > text.size()) break;
            continue;
        }
        size_t spaces = i;
        while (spaces < text.size() && text[spaces] == ' ') ++spaces;
        size_t end = spaces;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
        std::string gap = text.substr(i, spaces - i), word = text.substr(spaces, end - spaces);
        if (!line.empty() && line.size() + gap.size() + word.size() > width) {
            lines.push_back(line);
            line.clear();
            gap.clear();
        }
        if (line.empty()) gap.clear();
        line += gap;
        while (word.size() > width - line.size() && line.empty()) {
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        line += word;
        i = end;
    }
    while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace host
