// The text helpers (text.h).
#include "platform/host/base/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace host {

std::string Format(const char* format, ...) {
    char text[256];
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string s;
    if (n >= int(sizeof text)) {
        s.resize(size_t(n));
        std::vsnprintf(&s[0], size_t(n) + 1, format, again);
    } else if (n > 0) {
        s.assign(text, size_t(n));
    }
    va_end(again);
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace host
