/*
 * Checks StatusCommentIndex and StatusComment together over a table of cases, comparing both the
 * index and the text for each, and streams the level into any failure message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "LevelComments.h"

TEST(LevelComments, ChosenByTheLevel)
{
    struct Case {
        bool acquired;
        double level;
        std::size_t index;
        const char16_t* text;
    };
    // The cases sit on the bounds: 1.97 and 10.99 truncate, 12.0 stays 12 while 12.01 and 40.0
    // clamp to 12, negatives and NaN fall to 0, and an unacquired volume gets 13 whatever its
    // level.
    const Case cases[] = {
        {true, 1.97, 1, u"The ideal Disk."},
        {true, 2.0, 2, u"Disk after fragmentation treatment by copying and arranging the whole volume."},
        {true, 0.0, 0, u"The ideal Disk."},
        {true, -0.3, 0, u"The ideal Disk."},
        {true, -1.0, 0, u"The ideal Disk."},
        {true, -40.0, 0, u"The ideal Disk."},
        {true, NAN, 0, u"The ideal Disk."},
        {true, 5.5, 5, u"Slightly Fragmented disk."},
        {true, 8.0, 8, u"Fragmented Disk. A Defrag recommended."},
        {true, 10.99, 10, u"Fragmentation is causing substantial slowdown of the system. You must defrag your disk ASAP."},
        {true, 11.0, 11, u"Extremely High Fragmentation. You are suffering from performance degradation."},
        {true, 12.0, 12, u"Extremely High Fragmentation. You are suffering from performance degradation."},
        {true, 12.01, 12, u"Extremely High Fragmentation. You are suffering from performance degradation."},
        {true, 40.0, 12, u"Extremely High Fragmentation. You are suffering from performance degradation."},
        {false, 7.3, 13, u"Acquiring velk level"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusCommentIndex(c.acquired, c.level), c.index) << c.level;
        // Copying into a u16string compares the texts themselves, not the pointers.
        EXPECT_EQ(std::u16string(StatusComment(c.acquired, c.level)), c.text) << c.level;
    }
}
