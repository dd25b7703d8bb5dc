// The platform's one-line messages, printf-style: smaller than strings
// joined piece by piece, which the size budget counts.
#pragma once

#include <string>

namespace host {

// The text printf would write, however long.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace host
