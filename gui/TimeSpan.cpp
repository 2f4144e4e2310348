/*
 * Expands a time-span format for a count of seconds, appending each field through AppendNumber.
 */
#include "gui/TimeSpan.h"

namespace gui {
namespace {

void AppendNumber(std::u16string& out, int64_t value, int minDigits)
{
    // The sign goes before the padding zeros: -5 with two digits gives "-05".
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0)
        out += u'-';
    for (int i = static_cast<int>(digits.size()); i < minDigits; ++i)
        out += u'0';
    for (char c : digits)
        out += static_cast<char16_t>(c);
}

} // namespace

std::u16string FormatTimeSpan(int64_t seconds, std::u16string_view format)
{
    // Truncating divisions, as the fields are defined.
    const int64_t days = seconds / 86400;
    // Each field is what is left after the larger units: 90061 gives days 1, hours 25 - 24 = 1,
    // minutes 1501 - 1500 = 1 and seconds 90061 - 90060 = 1. A negative count makes every non-zero
    // field negative, each written with its own sign.
    const int64_t hours = seconds / 3600 - 24 * days;
    const int64_t minutes = seconds / 60 - 60 * (seconds / 3600);
    const int64_t secs = seconds - 60 * (seconds / 60);
    std::u16string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%') {
            out += format[i];
            continue;
        }
        // A "%" at the very end of the format is dropped.
        if (++i == format.size())
            break;
        switch (format[i]) {
        case u'D':
            AppendNumber(out, days, 1);
            break;
        case u'H':
            AppendNumber(out, hours, 2);
            break;
        case u'M':
            AppendNumber(out, minutes, 2);
            break;
        case u'S':
            AppendNumber(out, secs, 2);
            break;
        case u'%':
            out += u'%';
            break;
        default:
            break;
        }
    }
    return out;
}

} // namespace gui
