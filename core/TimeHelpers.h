// 64-bit local-time values: building them from fields and writing them as text.
#pragma once
#include "platform/base/clock.h"
#include "platform/base/cstring.h"
#include "platform/base/wintypes.h"

// The local time given by the fields, as _mktime64 makes it (isDst as tm_isdst: 0, 1, or -1 for
// "find out"). A field out of range (year < 1900, month not 1..12, day not 1..31, hour not
// 0..23, minute or second not 0..59) makes it 1900-01-01 00:00:00, which lies before the
// run-time's range and so comes out as 0, as every result of -1 does.
__time64_t MakeTime64(int year, int month, int day, int hour, int minute, int second, int isDst);

// The local time of t written with wcsftime into at most 128 characters; empty for a null
// format, a time the run-time cannot convert, or a result that does not fit.
CString FormatTime64(__time64_t t, LPCWSTR format);
