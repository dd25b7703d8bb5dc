// DOS's date and time forms (a date's year from 1980 in bits 15-9, month
// 8-5, day 4-0; a time's hour in bits 15-11, minute 10-5, seconds / 2 in
// 4-0) to and from a host time, local time as DOS keeps it.
#pragma once

#include "platform/win16.h"

namespace host {

long long DosDateTimeToHostTime(win::WORD date, win::WORD time);
void HostTimeToDosDateTime(long long t, win::WORD* date, win::WORD* time);

}  // namespace host
