// The ground floor of the updater: the globals (globals.h), the formatter
// every message and path is built with (format.h), the message boxes
// (messages.h), the busy cursor (busy.h) and the little-endian byte helpers
// (bytes.h). Everything above it (app/, payload/, driver/, expand/,
// update/) may include it; it includes only platform/win16.h,
// resources/ids.h and its own files.
#include "base/globals.h"

win::HINSTANCE appInstance;
char systemDirectory[PATH_BUFFER_SIZE];
