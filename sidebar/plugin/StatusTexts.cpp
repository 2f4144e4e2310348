/*
 * Builds the texts the sidebar shows for volumes: state lines, the highest used area, elapsed
 * time, the details pane and the title suffix, plus the fixed about and description texts. Each
 * formatter works from a VolumeStatus alone, so callers can combine them in any order.
 */
#include "StatusTexts.h"

#include <cmath>

#include "client/Components.h"
#include "common/LevelComments.h"
#include "platform/Format.h"

namespace gds {

const char16_t* const kAboutDescription =
    u"Ombrix\u2019s VELKLEVEL2 gives you the ability to precisely plan the defragmentation of your drives before "
    u"they are fragmented too much and cause your computer to start performing poorly.\n\n"
    u"With Velklevel2 you can monitor your drives, so as to apply any defragmentation tool when necessary, and "
    u"*only* when necessary.";

const char16_t* const kDescriptionText =
    u"Disk fragmentation is a performance killer. When the disk is heavily fragmented, the computer is busy "
    u"finding the files instead of using them. Unfortunately, defragmentation utilities are not very efficient "
    u"while trying to rearrange the disk when the fragmentation is too high and there is not enough free space on "
    u"the disk.\n"
    u"Ombrix software introduces a new way of controlling this situation, and helps the user find the optimal "
    u"time to defrag his volumes in order not to reach this point of no return, which normally followed by an "
    u"expensive computer upgrade.";

// The base comes from the engine library, which builds the analysis addresses
// on the same one: both follow a changed base together.
std::u16string ProductSiteUrl()
{
    const std::u16string base = client::EngineWebBase();
    // An empty base gives an empty address rather than a bare relative path.
    return base.empty() ? base : base + u"/velklevel2/";
}

namespace {

// An error code travels in a double as an unsigned 32-bit number; it is shown
// as the signed 32-bit value, so 0x80000000 and above read negative. A value a
// 64-bit integer cannot hold shows as 0 rather than converting undefinedly.
int32_t ErrorCodeOf(double level)
{
    // The negated test also catches NaN, which fails both comparisons.
    if (!(level > -9.2e18 && level < 9.2e18))
        return 0;
    // Example: 2147500037.0 becomes 0x80004005 and shows as -2147467259.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(level)));
}

} // namespace

std::u16string FormatStateText(const VolumeStatus& entry, const std::u16string& label)
{
    switch (entry.state) {
    case VolumeState::Acquiring:
        return u"Acquiring...";
    case VolumeState::None:
        return u"";
    case VolumeState::Failed:
        return platform::Format(u"Error: %d", ErrorCodeOf(entry.level));
    default:
        // Acquired and any other state show the level with one decimal, e.g. "Level: 3.4" when no
        // label is given.
        return platform::Format(u"%s: %.1f", label.empty() ? u"Level" : label.c_str(), entry.level);
    }
}

std::u16string FormatHighestUsed(const VolumeStatus& entry)
{
    std::u16string text = u"Highest ever used area: ";
    // -1 marks an area that is not known.
    if (entry.highestUsedPercent == -1)
        return text + u"unknown";
    return text + platform::Format(u"%d%%", entry.highestUsedPercent);
}

std::u16string FormatTimeAgo(int64_t span)
{
    // A time later than now (the clock was set back) reads as just now.
    if (span < 0)
        span = 0;
    // Only the largest nonzero unit is shown: 90000 seconds reads "1 day ago", 7200 reads "2 hrs
    // ago", 150 reads "2 min ago", and more than 365 days reads "long ago".
    const int64_t days = span / 86400;
    if (days > 365)
        return u"long ago";
    int64_t value = 0;
    const char16_t* unit = nullptr;
    if (days != 0) {
        value = days;
        unit = value == 1 ? u"day" : u"days";
    } else if (span / 3600 != 0) {
        value = span / 3600 - days * 24;
        unit = value == 1 ? u"hr" : u"hrs";
    } else if (span / 60 != 0) {
        value = span / 60 - (span / 3600) * 60;
        unit = u"min";
    } else {
        value = span;
        unit = u"sec";
    }
    return platform::Format(u"%d %s ago", static_cast<int>(value), unit);
}

const char16_t* StatusCommentOf(const VolumeStatus& entry)
{
    // The comment depends on whether the level was acquired and on the level itself.
    return StatusComment(entry.state == VolumeState::Acquired, entry.level);
}

std::u16string BuildDetailsText(const VolumeStatus& entry)
{
    std::u16string text = entry.details;
    // The state line uses the "Velk level" label and is followed by the highest used area and an
    // optional warning, each ending in CR LF.
    text += platform::Format(u"%s\r\n%s\r\n", FormatStateText(entry, u"Velk level").c_str(),
                             FormatHighestUsed(entry).c_str());
    if (!entry.warning.empty())
        text += entry.warning + u"\r\n";
    text += u"\r\nVolume status comments:\r\n";
    text += StatusCommentOf(entry);
    text += u"\r\n\r\n";
    text += kDescriptionText;
    return text;
}

std::u16string TitleSuffix(const std::vector<VolumeStatus>& list)
{
    if (list.empty())
        return u"";
    const VolumeStatus& first = list.front();
    if (first.state != VolumeState::Acquired)
        return u": acquiring";
    return platform::Format(u" (%s %.1f)", first.caption.substr(0, 3).c_str(), first.level);
}

std::u16string AboutText(const std::u16string& versionText)
{
    return u"VelkLevel2 plugin for GDS. v." + versionText + u"\n" + kAboutDescription;
}

} // namespace gds
