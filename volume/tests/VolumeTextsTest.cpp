/*
 * Checks the text helpers that turn a VolumeRecord into a one-line description, a caption, a
 * details block and dump and summary file names. It also checks the PercentFree rounding and the
 * plug-in library naming. Each test starts from one shared example record and changes single
 * fields, so every expected string differs from the baseline only where that field shows.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PercentFree.h"
#include "PluginSet.h"
#include "VolumeTexts.h"

namespace {

using namespace mountx;

VolumeRecord Example()
{
    VolumeRecord v;
    v.driveLetter = u'C';
    v.fileSystemName = u"NTFS";
    // Size is kept in units of 2^30 bytes: 80000000000 / 1073741824 ≈ 74.5058, printed with two
    // decimals as 74.51.
    v.size = std::ldexp(80000000000.0, -30);
    // Texts print the serial as eight uppercase hex digits.
    v.serialNumber = 0x1A2B3C4D;
    v.label = u"System";
    v.pluginIndex = 0;
    v.percentFree = 37;
    return v;
}

TEST(VolumeTexts, FollowTheExample)
{
    const VolumeRecord v = Example();
    EXPECT_EQ(VolumeDescription(v), u"C:\\ 74.51GB System [NTFS]");
    EXPECT_EQ(VolumeCaption(v), u"C:\\ 74.51GB; 37% free");
    EXPECT_EQ(DumpFileName(v, u"20070315093005"), u"Vlm-C-System-1A2B3C4D-20070315093005.txt");
    EXPECT_EQ(SummaryFileName(v, u"20070315093005"), u"ombrix.sum.C-20070315093005.txt");
    EXPECT_EQ(VolumeDetails(v),
              u"Volume: C:\\\nVolume name: System\nSerial number: 1A2B3C4D\nType: NTFS\nSize: 74.51 GB\n");
}

TEST(VolumeTexts, EdgeVolumes)
{
    VolumeRecord v = Example();
    v.size = 0.0;
    v.fileSystemName = u"FAT";
    // With a zero size, the description keeps only the bracketed file system and drops the drive
    // and label.
    EXPECT_EQ(VolumeDescription(v), u"[FAT]");

    v = Example();
    v.label.clear();
    v.serialNumber = 0xBEEF;
    // An empty label leaves two adjacent dashes, and 0xBEEF is zero-padded to 0000BEEF.
    EXPECT_EQ(DumpFileName(v, u"20070315093005"), u"Vlm-C--0000BEEF-20070315093005.txt");
    EXPECT_EQ(VolumeDescription(v), u"C:\\ 74.51GB  [NTFS]");

    // A label can hold "/" on Linux; the dump still lands in the current folder.
    v.label = u"../../etc/x";
    // Each slash becomes an underscore, so the name has no directory part.
    EXPECT_EQ(DumpFileName(v, u"20070315093005"), u"Vlm-C-.._.._etc_x-0000BEEF-20070315093005.txt");

    // Nor a control: the dump's name and the summary's header show them
    // escaped, and a line feed in a label makes no line of its own.
    v.label = u"a\x1b[2J\x07\nType: FAT";
    EXPECT_EQ(DumpFileName(v, u"20070315093005"), u"Vlm-C-a\\x1b[2J\\x07\\x0aType: FAT-0000BEEF-20070315093005.txt");
    EXPECT_EQ(VolumeDetails(v), u"Volume: C:\\\nVolume name: a\\x1b[2J\\x07\\x0aType: FAT\nSerial number: 0000BEEF\n"
                                u"Type: NTFS\nSize: 74.51 GB\n");

    // A failed free-space query: size and free share said to be unknown, in every text.
    v = Example();
    // Size and percentFree are optional; reset marks them unknown rather than zero.
    v.size.reset();
    v.percentFree.reset();
    EXPECT_EQ(VolumeDescription(v), u"C:\\ size unknown System [NTFS]");
    EXPECT_EQ(VolumeCaption(v), u"C:\\ size unknown; free space unknown");
    EXPECT_EQ(VolumeDetails(v),
              u"Volume: C:\\\nVolume name: System\nSerial number: 1A2B3C4D\nType: NTFS\nSize: unknown\n");
    v.label.clear();
    EXPECT_EQ(VolumeDescription(v), u"C:\\ size unknown  [NTFS]");
    v = Example();
    v.percentFree.reset();
    // Only the free share is unknown here, so the size still shows.
    EXPECT_EQ(VolumeCaption(v), u"C:\\ 74.51GB; free space unknown");
}

TEST(VolumeTexts, PercentFree)
{
    const struct {
        uint64_t freeBytes, total;
        int percent;
    } cases[] = {
        {6, 1000, 1},      {4, 1000, 0},  {10, 1000, 1}, {999, 1000, 99}, {1000, 1000, 100},
        {5, 1000, 0},      {0, 1000, 0},  {0, 0, 0},     {5, 0, 0},       {2000, 1000, 100},
        {29600000000ull, 80000000000ull, 37}, {~0ull, ~0ull, 100}, {1, ~0ull, 0},
    };
    // The expected values show a zero total giving 0, free above total capped at 100, 5/1000
    // giving 0 but 6/1000 giving 1, 999/1000 staying at 99, and all-ones inputs still giving 100.
    for (const auto& c : cases)
        EXPECT_EQ(PercentFree(c.freeBytes, c.total), c.percent) << c.freeBytes << "/" << c.total;
}

TEST(PluginLoading, LibraryPaths)
{
    const struct {
        const char16_t* folder;
        int number;
        std::u16string path;
    } cases[] = {
        {u"C:/Tools", 0, u"C:/Tools/fsm0"}, {u"C:/Tools/", 0, u"C:/Tools/fsm0"}, {u"X", 0, u"Xfsm0"},
        {u"/", 3, u"/fsm3"},                {u"", 5, u"fsm5"},                  {nullptr, 1, u"fsm1"},
        {u"/opt/velk/lib", 4, u"/opt/velk/lib/fsm4"},
    };
    // A null or empty folder yields the bare fsm name, and a trailing slash is not doubled.
    for (const auto& c : cases)
        EXPECT_EQ(PluginLibraryPath(c.folder, c.number), c.path);
    // The flag selects a different set of plug-in numbers.
    EXPECT_EQ(PluginNumbers(false), (std::vector<int>{0, 1, 2, 3, 5, 6}));
    EXPECT_EQ(PluginNumbers(true), (std::vector<int>{1, 2, 4}));
}

} // namespace
