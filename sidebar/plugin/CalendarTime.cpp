/*
 * Converts between the plug-in's calendar times and broken-down date fields. CurrentCalendarTime
 * splits the clock's value into UTC fields and LocalFieldsToCalendarTime feeds them to mktime as
 * local time. CalendarTimeToLocalFields reverses this through localtime_r under the same zone
 * rules.
 */
#include "CalendarTime.h"

#include <ctime>

#include "platform/Clock.h"

namespace gds {

int64_t CurrentCalendarTime()
{
    const std::time_t now = static_cast<std::time_t>(platform::Now());
    std::tm utc{};
    if (gmtime_r(&now, &utc) == nullptr)
        return 0;
    return LocalFieldsToCalendarTime({utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                                      utc.tm_sec});
}

int64_t LocalFieldsToCalendarTime(const DateFields& fields)
{
    if (fields.year < 1900)
        return 0;
    std::tm parts{};
    parts.tm_year = fields.year - 1900;
    parts.tm_mon = fields.month - 1;
    parts.tm_mday = fields.day;
    parts.tm_hour = fields.hour;
    parts.tm_min = fields.minute;
    parts.tm_sec = fields.second;
    // With -1, mktime decides from the date itself whether daylight saving applies, rather than
    // forcing standard time.
    parts.tm_isdst = -1;
    const std::time_t t = std::mktime(&parts);
    // mktime's error value; the one real second it also names is long past.
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

bool CalendarTimeToLocalFields(int64_t time, DateFields* fields)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm parts{};
    if (localtime_r(&t, &parts) == nullptr)
        return false;
    *fields = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
    return true;
}

} // namespace gds
