/*
 * Table tests of FormatTimeSpan, for the scan-duration format and for single format characters.
 */
#include "gui/TimeSpan.h"

#include <gtest/gtest.h>

namespace gui {
namespace {

TEST(TimeSpan, ScanDurationTable)
{
    // Example: 90061 = 86400 + 3600 + 60 + 1, which prints as "1d, 01:01:01".
    const std::pair<int64_t, std::u16string> cases[] = {
        {0, u"0d, 00:00:00"},
        {187, u"0d, 00:03:07"},
        {90061, u"1d, 01:01:01"},
        {100 * 86400, u"100d, 00:00:00"},
        {86399, u"0d, 23:59:59"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FormatTimeSpan(seconds, kScanDurationFormat), text) << seconds;
}

TEST(TimeSpan, FormatCharacters)
{
    // All cases use 90061 s. Here %D prints the days unpadded, as "1", and %H, %M and %S print two
    // digits each.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"100%%", u"100%"},
        {u"%X%D", u"1"},       // unknown: dropped with its "%"
        {u"end%", u"end"},     // a lone "%" at the end
        {u"%H%M%S", u"010101"},
        {u"", u""},
    };
    for (const auto& [format, text] : cases)
        EXPECT_EQ(FormatTimeSpan(90061, format), text);
}

} // namespace
} // namespace gui
