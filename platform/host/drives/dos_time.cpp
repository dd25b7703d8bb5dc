// DOS dates and times (dos_time.h).
#include "platform/host/drives/dos_time.h"

#include <ctime>

namespace host {

// Converts between packed DOS words and a host time through the C library's local-time calls, so
// both directions follow the host's time zone. An odd second is lost going to DOS: 59 is stored as
// 29.
long long DosDateTimeToHostTime(win::WORD date, win::WORD time) {
    struct tm t = {};
    t.tm_year = ((date >> 9) & 0x7F) + 80;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = (time >> 11) & 0x1F;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_sec = (time & 0x1F) * 2;
    // Lets mktime decide whether daylight saving applied.
    t.tm_isdst = -1;
    return (long long)std::mktime(&t);
}

void HostTimeToDosDateTime(long long value, win::WORD* date, win::WORD* time) {
    time_t v = time_t(value);
    struct tm t;
    localtime_r(&v, &t);
    *date = win::WORD(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    *time = win::WORD((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

}  // namespace host
