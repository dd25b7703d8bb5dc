// The printf-style formatter every message and path is built with, as
// Windows' wsprintf formats: %u and %d take a 16-bit value, %lu, %lX and the
// like a 32-bit DWORD, %s a string, %c a character; flags "-" and "0", a
// width and a precision (the least number of digits). The text is cut to
// capacity - 1 characters and always NUL-terminated.
#pragma once

#include <cstdarg>

#include "platform/win16.h"

// The length of the text written.
unsigned FormatText(char* buffer, unsigned capacity, const char* format, ...);
// Like FormatText, but 0 when the whole text does not fit (nothing usable).
win::BOOL FormatFits(char* buffer, unsigned capacity, const char* format, ...);
unsigned FormatTextV(char* buffer, unsigned capacity, const char* format, va_list ap);
