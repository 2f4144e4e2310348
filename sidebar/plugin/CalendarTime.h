#pragma once
// The plug-in's calendar times. Every time it stores or compares is the current
// UTC date and time read as a local time by mktime (daylight saving left to
// mktime), so they are offset from true epoch seconds by the zone; they are
// only ever compared with each other and turned back through the same rules.

#include <cstdint>

namespace gds {

// Now, as every stored time is made; the clock is platform::Now(), which tests
// replace.
int64_t CurrentCalendarTime();

// Local broken-down date and time fields, as mktime and localtime use them.
struct DateFields {
    int year = 0;   // e.g. 2007
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// mktime of the fields read as local time, daylight saving decided by mktime;
// 0 for a year before 1900 or a date mktime cannot represent.
int64_t LocalFieldsToCalendarTime(const DateFields& fields);

// localtime of a calendar time; false when it cannot be represented.
bool CalendarTimeToLocalFields(int64_t time, DateFields* fields);

} // namespace gds
