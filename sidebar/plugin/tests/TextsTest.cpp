// The texts on and behind a tile, the title suffix and the about text.

#include <gtest/gtest.h>

#include <cstdlib>

#include "StatusTexts.h"
#include "platform/Utf.h"

namespace gds {
namespace {

// Comparisons go through UTF-8 so that a failing expectation prints readable strings.
std::string U8(const std::u16string& text) { return platform::ToUtf8(text); }

// Only caption, state and level are set; the caption gives the tile's drive part to TitleSuffix
// and the status texts.
VolumeStatus Entry(VolumeState state, double level)
{
    VolumeStatus entry;
    entry.caption = u"C:\\ 74.51GB; 35% free";
    entry.state = state;
    entry.level = level;
    return entry;
}

// The product page stands on the engine library's base, so it follows
// VELKLEVEL2_WEB_BASE as the analysis addresses do.
TEST(ProductSite, FollowsTheEnginesWebBase)
{
    ::unsetenv("VELKLEVEL2_WEB_BASE");
    // With the variable unset the base is the built-in one; with it set, only the base changes and
    // "/velklevel2/" follows.
    EXPECT_EQ(U8(ProductSiteUrl()), "https://www.ombrix.example/velklevel2/");
    ::setenv("VELKLEVEL2_WEB_BASE", "https://mirror.test", 1);
    EXPECT_EQ(U8(ProductSiteUrl()), "https://mirror.test/velklevel2/");
    // A VolumeStatus made while the variable is set starts with the mirror's page address.
    EXPECT_EQ(U8(VolumeStatus().pageAddress), "https://mirror.test/velklevel2/");
    ::unsetenv("VELKLEVEL2_WEB_BASE");
}

TEST(StateText, EveryState)
{
    // For failed entries the level holds an error code; for acquired ones it is shown with one
    // decimal.
    struct Case {
        VolumeState state;
        double level;
        std::u16string label;
        const char* text;
    } cases[] = {
        {VolumeState::Acquiring, 3.0, u"", "Acquiring..."},
        {VolumeState::None, -1.0, u"", ""},
        {VolumeState::Failed, 21.0, u"", "Error: 21"},
        {VolumeState::Failed, 3221225477.0, u"", "Error: -1073741819"}, // 0xC0000005
        {VolumeState::Failed, 4294967296.0 + 5, u"", "Error: 5"},      // above 2^32: low 32 bits
        {VolumeState::Failed, 1e300, u"", "Error: 0"},
        {VolumeState::Acquired, 7.3, u"", "Level: 7.3"},
        {VolumeState::Acquired, 7.34, u"Velk level", "Velk level: 7.3"},
        {VolumeState::Acquired, 7.36, u"Velk level", "Velk level: 7.4"},
        {static_cast<VolumeState>(9), 1.0, u"", "Level: 1.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U8(FormatStateText(Entry(c.state, c.level), c.label)), c.text) << c.level;
}

TEST(HighestUsed, PercentOrUnknown)
{
    // A default entry has no percent and shows "unknown", while 0 is a real value and shows "0%".
    VolumeStatus entry;
    EXPECT_EQ(U8(FormatHighestUsed(entry)), "Highest ever used area: unknown");
    entry.highestUsedPercent = 45;
    EXPECT_EQ(U8(FormatHighestUsed(entry)), "Highest ever used area: 45%");
    entry.highestUsedPercent = 0;
    EXPECT_EQ(U8(FormatHighestUsed(entry)), "Highest ever used area: 0%");
}

TEST(TimeAgo, Spans)
{
    // Seconds below 60, minutes below 3600, hours below 86400 and days below 366 days, each
    // rounded down; 150 seconds are "2 min" and 366 × 86400 − 1 seconds still "365 days".
    struct Case {
        int64_t span;
        const char* text;
    } cases[] = {
        {0, "0 sec ago"},          {59, "59 sec ago"},         {60, "1 min ago"},
        {150, "2 min ago"},        {3599, "59 min ago"},       {3600, "1 hr ago"},
        {7200, "2 hrs ago"},       {86399, "23 hrs ago"},      {86400, "1 day ago"},
        {2 * 86400, "2 days ago"}, {365 * 86400, "365 days ago"}, {366 * 86400 - 1, "365 days ago"},
        {366 * 86400, "long ago"}, {INT64_MAX, "long ago"},
        // A clock set back makes the acquisition lie ahead: shown as just now.
        {-5, "0 sec ago"},         {INT64_MIN, "0 sec ago"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U8(FormatTimeAgo(c.span)), c.text) << c.span;
}

TEST(StatusComment, ChosenByLevel)
{
    const std::string ideal = "The ideal Disk.";
    const std::string extreme = "Extremely High Fragmentation. You are suffering from performance degradation.";
    // 2.0 opens a new band, 10.99 is the last value below the extreme band that starts at 11.0,
    // and any negative acquired level counts as ideal.
    struct Case {
        VolumeState state;
        double level;
        std::string text;
    } cases[] = {
        {VolumeState::Acquired, 1.97, ideal},
        {VolumeState::Acquired, 2.0, "Disk after fragmentation treatment by copying and arranging the whole volume."},
        {VolumeState::Acquired, 10.99,
         "Fragmentation is causing substantial slowdown of the system. You must defrag your disk ASAP."},
        {VolumeState::Acquired, 11.0, extreme},
        {VolumeState::Acquired, 12.0, extreme},
        {VolumeState::Acquired, 12.01, extreme},
        {VolumeState::Acquired, 40.0, extreme},
        {VolumeState::Acquired, -0.3, ideal},
        // One file in extents of 1 and 1000 clusters gives -1.7: the lowest entry.
        {VolumeState::Acquired, -1.7, ideal},
        {VolumeState::Failed, 21.0, "Acquiring velk level"},
        {VolumeState::None, -1.0, "Acquiring velk level"},
        {VolumeState::Acquiring, 5.0, "Acquiring velk level"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ToUtf8(StatusCommentOf(Entry(c.state, c.level))), c.text) << c.level;
}

TEST(DetailsText, Composition)
{
    VolumeStatus entry = Entry(VolumeState::Failed, 21.0);
    entry.details = u"Drive C:\nNTFS\n";
    // rfind with position 0 can only match at the start, so each check is a starts-with test.
    const std::string text = U8(BuildDetailsText(entry));
    // The entry's own details come first, then the state text, the highest used area and the
    // comments, separated by CRLF.
    EXPECT_EQ(text.rfind("Drive C:\nNTFS\nError: 21\r\nHighest ever used area: unknown\r\n"
                         "\r\nVolume status comments:\r\nAcquiring velk level\r\n\r\n"
                         "Disk fragmentation is a performance killer. ",
                         0),
              0u);
    EXPECT_NE(text.find("upgrade."), std::string::npos);
    // "upgrade." is 8 characters and must end the text.
    EXPECT_EQ(text.find("upgrade.") + 8, text.size());
    EXPECT_NE(text.find(" not enough free space on the disk.\nOmbrix software introduces"), std::string::npos);

    entry = Entry(VolumeState::Acquired, 7.3);
    entry.highestUsedPercent = 45;
    EXPECT_EQ(U8(BuildDetailsText(entry)).rfind("Velk level: 7.3\r\nHighest ever used area: 45%\r\n\r\n"
                                                "Volume status comments:\r\nFragmented disk. You should prepare "
                                                "to defrag in the near future.\r\n\r\n",
                                                0),
              0u);
}

TEST(TitleSuffix, FirstVolumeOnly)
{
    // An empty list gives no suffix at all.
    EXPECT_EQ(U8(TitleSuffix({})), "");
    std::vector<VolumeStatus> list{Entry(VolumeState::Acquired, 7.3), Entry(VolumeState::Acquiring, 1.0)};
    // Only the first entry counts; acquired, it gives its drive part "C:\" and its level in
    // brackets.
    EXPECT_EQ(U8(TitleSuffix(list)), " (C:\\ 7.3)");
    list[0].state = VolumeState::Acquiring;
    list[1].state = VolumeState::Acquired;
    // A first entry that is acquiring or failed gives ": acquiring" even when a later one has a
    // level.
    EXPECT_EQ(U8(TitleSuffix(list)), ": acquiring");
    list[0].state = VolumeState::Failed;
    EXPECT_EQ(U8(TitleSuffix(list)), ": acquiring");
}

TEST(AboutText, VersionAndDescription)
{
    // The version text is placed right after "v." in the first line, followed by the fixed
    // description.
    EXPECT_EQ(U8(AboutText(u"3.13")),
              "VelkLevel2 plugin for GDS. v.3.13\n"
              "Ombrix\u2019s VELKLEVEL2 gives you the ability to precisely plan the defragmentation of your drives "
              "before they are fragmented too much and cause your computer to start performing poorly.\n\n"
              "With Velklevel2 you can monitor your drives, so as to apply any defragmentation tool when necessary, "
              "and *only* when necessary.");
}

} // namespace
} // namespace gds
