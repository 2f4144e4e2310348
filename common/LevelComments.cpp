/*
 * Maps a volume's velk level to one of fourteen fixed status texts: StatusCommentIndex clamps and
 * truncates the level to a table index, and StatusComment returns the text at that index.
 */
#include "LevelComments.h"

const char16_t* const StatusComments[kStatusCommentCount] = {
    u"The ideal Disk.",
    u"The ideal Disk.",
    u"Disk after fragmentation treatment by copying and arranging the whole volume.",
    u"Disk after Defrag by good software.",
    u"Disk after normal Defrag.",
    u"Slightly Fragmented disk.",
    u"Fragmented disk, but minor effect on performance.",
    u"Fragmented disk. You should prepare to defrag in the near future.",
    u"Fragmented Disk. A Defrag recommended.",
    u"High Fragmentation exist. Defragmentation of your disk is highly recommended.",
    u"Fragmentation is causing substantial slowdown of the system. You must defrag your disk ASAP.",
    u"Extremely High Fragmentation. You are suffering from performance degradation.",
    u"Extremely High Fragmentation. You are suffering from performance degradation.",
    u"Acquiring velk level",
};

std::size_t StatusCommentIndex(bool acquired, double level) noexcept
{
    if (!acquired)
        return 13;
    if (level > 12.0)
        return 12;
    // A negated comparison, so a NaN level, for which every comparison is false, lands on 0 along
    // with negative levels.
    if (!(level >= 0.0))
        return 0;
    // Truncation toward zero, e.g. 10.99 gives 10, and 12.0 passes the check above and gives 12.
    return static_cast<std::size_t>(level);
}

const char16_t* StatusComment(bool acquired, double level) noexcept
{
    return StatusComments[StatusCommentIndex(acquired, level)];
}
