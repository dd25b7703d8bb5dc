// Text: the platform's one-line messages, printf-style (smaller than
// strings joined piece by piece, which the size budget counts), and names
// upper-cased as DOS and Windows compare them.
#pragma once

#include <string>

namespace host {

// The text printf would write, however long.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// s with its ASCII letters upper case.
std::string Upper(std::string s);

}  // namespace host
