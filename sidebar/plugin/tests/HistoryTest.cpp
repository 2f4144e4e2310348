// The saved history: record texts, their matching and parsing, and the stream.

#include <gtest/gtest.h>

#include <cstring>

#include "CalendarTime.h"
#include "History.h"
#include "platform/Utf.h"
#include "sidebar/com/Object.h"
#include "sidebar/com/Stream.h"

namespace gds {
namespace {

// Comparisons go through UTF-8 so that a failing expectation prints both texts as readable
// strings.
std::string U8(const std::u16string& text) { return platform::ToUtf8(text); }

// Builds a calendar time from local date fields, so the expected times follow the machine's time
// zone exactly as the record parser does.
int64_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    return LocalFieldsToCalendarTime({year, month, day, hour, minute, second});
}

// Only the fields a history record carries are set; everything else keeps the VolumeStatus
// defaults.
VolumeStatus Acquired(std::u16string caption, double level, int64_t time, std::u16string page, int32_t percent)
{
    VolumeStatus entry;
    entry.caption = std::move(caption);
    entry.state = VolumeState::Acquired;
    entry.level = level;
    entry.time = time;
    entry.pageAddress = std::move(page);
    entry.highestUsedPercent = percent;
    return entry;
}

// A record is the caption's first letter, the level with six decimals, the time as a day count,
// the page address and the percent, joined by '|'; 39426.5625 carries .5625 × 24 = 13.5 hours, the
// 13:30 of the local time.
TEST(HistoryRecord, Format)
{
    const int64_t t = LocalTime(2007, 12, 10, 13, 30, 0);
    // The page address goes in as it is, with its '?', '&' and '=', so only '|' separates fields.
    EXPECT_EQ(U8(FormatHistoryRecord(Acquired(u"C:\\ 74.51GB; 35% free", 7.3, t, u"http://p/a?l=7.3&src=gds", 45))),
              "C|7.300000|39426.562500|http://p/a?l=7.3&src=gds|45");
    // A default entry saves level -1 and percent -1; the middle time field is left unchecked
    // because the epoch's local date depends on the time zone.
    VolumeStatus none;
    none.caption = u"D:\\ 1.00GB; 99% free";
    none.pageAddress = u"P";
    // Time 0 is saved as the local date of the epoch, which reads back as 0.
    const std::string text = U8(FormatHistoryRecord(none));
    // Ten characters reach only into the level's decimals, so the check does not depend on how
    // many decimals follow.
    EXPECT_EQ(text.substr(0, 10), "D|-1.00000");
    EXPECT_EQ(text.substr(text.size() - 5), "|P|-1");
}

TEST(HistoryRecord, Parse)
{
    // When a record has no page field the entry keeps its default page address, which TextsTest
    // shows to be the product site.
    const std::u16string site = ProductSiteUrl();
    // Each case is a record text and the state, level, time, page and percent that applying it
    // must leave in the entry.
    struct Case {
        std::u16string record;
        VolumeState state;
        double level;
        int64_t time;
        std::u16string page;
        int32_t percent;
    } cases[] = {
        {u"C|7.300000|39426.562500|http://p|45", VolumeState::Acquired, 7.3, LocalTime(2007, 12, 10, 13, 30, 0),
         u"http://p", 45},
        // No level: the volume is not acquired but keeps the rest.
        {u"C|-1.000000|39426.562500|http://p|-1", VolumeState::None, -1.0, LocalTime(2007, 12, 10, 13, 30, 0),
         u"http://p", -1},
        // An empty page address moves the percent into its place.
        {u"C|2.000000|39426.562500||45", VolumeState::Acquired, 2.0, LocalTime(2007, 12, 10, 13, 30, 0), u"45", -1},
        // Runs of separators count as one.
        {u"C||||3.5|||39426.5|x||||7", VolumeState::Acquired, 3.5, LocalTime(2007, 12, 10, 12, 0, 0), u"x", 7},
        // Dates before 1900 give no time; 0.0 is 1899-12-30.
        {u"C|1.0|0.000000|p|1", VolumeState::Acquired, 1.0, 0, u"p", 1},
        {u"C|1.0|-700000|p|1", VolumeState::Acquired, 1.0, 0, u"p", 1},
        {u"C|1.0|1e308|p|1", VolumeState::Acquired, 1.0, 0, u"p", 1},
        // Numbers are read as far as they go; what does not parse is 0.
        {u"C| 4.5xyz|abc|p| 12%", VolumeState::Acquired, 4.5, 0, u"p", 12},
        {u"C|junk", VolumeState::Acquired, 0.0, 0, site, -1},
        {u"C", VolumeState::Acquired, 0.0, 0, site, -1},
        // A level no number can hold is no level; a huge percent stops at the limit.
        {u"C|1e999|39426.5|p|99999999999", VolumeState::None, -1.0, LocalTime(2007, 12, 10, 12, 0, 0), u"p",
         INT32_MAX},
        {u"C|nan|39426.5|p|-99999999999", VolumeState::None, -1.0, LocalTime(2007, 12, 10, 12, 0, 0), u"p",
         INT32_MIN},
    };
    // Each case starts from a fresh entry, so a field the record does not set shows the
    // VolumeStatus default rather than a previous case.
    for (const Case& c : cases) {
        VolumeStatus entry;
        entry.caption = u"C:\\ x";
        // In "C||||3.5|||39426.5|x||||7" the collapsed fields read C, 3.5, 39426.5, x, 7, and
        // 39426.5 is noon of the same day as 39426.5625.
        ApplyHistoryRecord(c.record, &entry);
        // The trace names the record in any failure below, since all cases share one loop.
        SCOPED_TRACE(U8(c.record));
        EXPECT_EQ(entry.state, c.state);
        EXPECT_DOUBLE_EQ(entry.level, c.level);
        EXPECT_EQ(entry.time, c.time);
        EXPECT_EQ(U8(entry.pageAddress), U8(c.page));
        EXPECT_EQ(entry.highestUsedPercent, c.percent);
        // Applying a record sets the level, state, time, page and percent but must never touch the
        // caption.
        EXPECT_EQ(U8(entry.caption), "C:\\ x");
    }
}

// Six decimals of a day resolve 0.0864 seconds, finer than one second, so the test can demand that
// whole seconds come back exactly.
TEST(HistoryRecord, TimeSurvivesRoundTrip)
{
    // Through the local date and back, across both daylight-saving changes
    // where the zone has them; 0 (never) included.
    const int64_t year2026 = LocalTime(2026, 1, 1, 0, 0, 0);
    // Time 1 is one second after the epoch, the smallest time that is not "never".
    std::vector<int64_t> times{0, 1, year2026, LocalTime(2007, 12, 10, 13, 30, 7)};
    // A step of six hours and seven seconds walks the whole year with the sampled hour and second
    // shifting, so samples land on both sides of each clock change.
    for (int64_t t = year2026; t < year2026 + 366 * 86400; t += 86400 / 4 + 7)
        times.push_back(t);
    for (int64_t t : times) {
        VolumeStatus entry = Acquired(u"E:\\", 1.0, t, u"p", 1);
        VolumeStatus back;
        ApplyHistoryRecord(FormatHistoryRecord(entry), &back);
        DateFields fields;
        // Every sampled time must convert to local fields, or the round trip would have no local
        // date to go through.
        ASSERT_TRUE(CalendarTimeToLocalFields(t, &fields));
        // The repeated hour when clocks go back names two times; mktime picks one.
        if (back.time != t)
            EXPECT_EQ(std::llabs(back.time - t), 3600) << t;
        else
            EXPECT_EQ(back.time, t);
    }
}

// A record belongs to a caption when their first letters match; the result points into the given
// vector rather than at a copy.
TEST(HistoryRecord, MatchedByDriveLetter)
{
    // Two records share the letter C so that the lookup order can be seen.
    const std::vector<std::u16string> records{u"C|1.0|0|a|1", u"D|2.0|0|b|2", u"C|3.0|0|c|3"};
    EXPECT_EQ(FindHistoryRecord(records, u"C:\\ x"), &records[0]); // the first of two
    EXPECT_EQ(FindHistoryRecord(records, u"D:\\ x"), &records[1]);
    EXPECT_EQ(FindHistoryRecord(records, u"c:\\ x"), nullptr); // case counts
    EXPECT_EQ(FindHistoryRecord(records, u"E:\\ x"), nullptr);
    EXPECT_EQ(FindHistoryRecord(records, u""), nullptr);
    // An empty record has no first letter and so matches no caption.
    EXPECT_EQ(FindHistoryRecord({u""}, u"C:\\"), nullptr);
}

// ---- the stream ----

std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words, const std::u16string& tail = u"")
{
    // Each 32-bit word is written low byte first, then each UTF-16 unit low byte first, with no
    // terminator: the layout SaveHistory produces.
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    for (char16_t u : tail) {
        bytes.push_back(static_cast<uint8_t>(u));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return bytes;
}

// The write limit caps how many bytes the memory stream accepts, which lets the tests play a full
// medium at any byte.
com::ComPtr<com::IStream> Stream(std::vector<uint8_t> bytes, uint64_t writeLimit = UINT64_MAX)
{
    com::ComPtr<com::IStream> stream;
    EXPECT_EQ(com::CreateMemoryStream(std::move(bytes), stream.Out(), writeLimit), com::S_OK);
    return stream;
}

std::vector<uint8_t> Content(com::IStream* stream)
{
    std::vector<uint8_t> bytes;
    // The stream is rewound first because saving leaves its position at the end.
    stream->Seek(0, com::STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(com::ReadWholeStream(stream, &bytes), com::S_OK);
    return bytes;
}

// The header is version 1808, the interval in hours and the record count; each record follows as
// its length in UTF-16 units (3 for "C|1") and then its units.
TEST(HistoryStream, SaveLayout)
{
    auto stream = Stream({});
    ASSERT_EQ(SaveHistory(stream.Get(), 720, {u"C|1", u"D"}), com::S_OK);
    std::vector<uint8_t> expected = Bytes({1808, 720, 2, 3}, u"C|1");
    const std::vector<uint8_t> second = Bytes({1}, u"D");
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Content(stream.Get()), expected);

    auto empty = Stream({});
    ASSERT_EQ(SaveHistory(empty.Get(), 1, {}), com::S_OK);
    // With no records only the 12-byte header is written.
    EXPECT_EQ(Content(empty.Get()), Bytes({1808, 1, 0}));
}

TEST(HistoryStream, SaveFailures)
{
    // A full medium in the header is reported; in the records it is not, and
    // what fitted stays written.
    for (uint64_t limit : {0, 4, 7})
        EXPECT_LT(SaveHistory(Stream({}, limit).Get(), 720, {u"C|1"}), 0) << limit;
    // The header that must fit is the 8 bytes of version and interval: limits 0, 4 and 7 fail
    // while 8 succeeds, and for "C|1" the whole stream is 12 + 4 + 6 = 22 bytes, so 21 cuts the
    // last byte.
    for (uint64_t limit : {8, 12, 15, 16, 21}) {
        auto stream = Stream({}, limit);
        EXPECT_EQ(SaveHistory(stream.Get(), 720, {u"C|1"}), com::S_OK) << limit;
        // Whatever fitted before the limit stays in the stream, including part of a record at 15
        // and 21 bytes.
        EXPECT_EQ(Content(stream.Get()).size(), limit);
    }
}

TEST(HistoryStream, LoadRoundTrip)
{
    auto stream = Stream({});
    ASSERT_EQ(SaveHistory(stream.Get(), 168, {u"C|7.300000|39426.562500|P|45", u"D|-1.000000|0.000000|Q|-1"}),
              com::S_OK);
    // LoadHistory reads from the current position, so the stream is rewound after saving.
    stream->Seek(0, com::STREAM_SEEK_SET, nullptr);
    LoadedHistory loaded;
    ASSERT_EQ(LoadHistory(stream.Get(), &loaded), com::S_OK);
    EXPECT_EQ(loaded.intervalHours, 168);
    ASSERT_EQ(loaded.records.size(), 2u);
    EXPECT_EQ(U8(loaded.records[0]), "C|7.300000|39426.562500|P|45");
    EXPECT_EQ(U8(loaded.records[1]), "D|-1.000000|0.000000|Q|-1");
}

TEST(HistoryStream, LoadDamaged)
{
    // Each case is a hand-built stream and the result, interval and records that loading it must
    // give.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        com::HRESULT result;
        int32_t interval;
        std::vector<std::string> records;
    } cases[] = {
        {"version 1808", Bytes({1808, 24, 0}), com::S_OK, 24, {}},
        {"an older version", Bytes({1, 24, 1, 1}, u"C"), com::S_OK, 24, {"C"}},
        {"version 1809", Bytes({1809, 24, 0}), com::E_FAIL, 0, {}},
        {"no count", Bytes({1808, 24}), com::S_OK, 24, {}},
        {"negative count", Bytes({1808, 24, 0xFFFFFFFF, 1}, u"C"), com::S_OK, 24, {}},
        {"a huge count over two records", Bytes({1808, 24, 0x7FFFFFFF, 1}, u"C" + std::u16string(u"\x01\0D", 3)),
         com::S_OK, 24, {"C", "D"}},
        {"a record cut short", Bytes({1808, 24, 2, 1}, u"C" + std::u16string(u"\x05\0DE", 4)), com::S_OK, 24,
         {"C"}},
        {"a negative length", Bytes({1808, 24, 2, 0xFFFFFFFF, 1}, u"C"), com::S_OK, 24, {}},
        {"a huge length", Bytes({1808, 24, 2, 0x40000000, 1}, u"C"), com::S_OK, 24, {}},
        {"an empty record", Bytes({1808, 24, 2, 0, 1}, u"C"), com::S_OK, 24, {"", "C"}},
        {"a terminator inside a record", Bytes({1808, 24, 1, 3}, std::u16string(u"C\0D", 3)), com::S_OK, 24, {"C"}},
        {"interval 0", Bytes({1808, 0, 0}), com::S_OK, 2160, {}},
        {"a negative interval", Bytes({1808, 0xFFFFFFF0, 0}), com::S_OK, 2160, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedHistory loaded;
        EXPECT_EQ(LoadHistory(Stream(c.bytes).Get(), &loaded), c.result);
        // After a failed load the interval and records are not compared.
        if (c.result < 0)
            continue;
        EXPECT_EQ(loaded.intervalHours, c.interval);
        std::vector<std::string> records;
        for (const auto& r : loaded.records)
            records.push_back(U8(r));
        EXPECT_EQ(records, c.records);
    }
}

// The saved stream is 12 header bytes, 4 + 6 for "C|1" and 4 + 8 for "D|22": 34 bytes in all.
TEST(HistoryStream, LoadEveryTruncation)
{
    // Cut a saved stream at every byte: a header cut short fails, a record
    // area cut short keeps the records that are whole.
    auto stream = Stream({});
    ASSERT_EQ(SaveHistory(stream.Get(), 720, {u"C|1", u"D|22"}), com::S_OK);
    const std::vector<uint8_t> whole = Content(stream.Get());
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        LoadedHistory loaded;
        const com::HRESULT hr =
            LoadHistory(Stream(std::vector<uint8_t>(whole.begin(), whole.begin() + size)).Get(), &loaded);
        SCOPED_TRACE(size);
        // Below 8 bytes the version or interval is cut, and loading fails.
        if (size < 8) {
            EXPECT_LT(hr, 0);
            continue;
        }
        EXPECT_EQ(hr, com::S_OK);
        // A cut at 8 to 21 bytes leaves no whole record, 22 to 33 leaves "C|1", and only the full
        // 34 bytes give both.
        const std::size_t expected = size < 22 ? 0 : size < whole.size() ? 1 : 2;
        EXPECT_EQ(loaded.records.size(), expected);
    }
}

} // namespace
} // namespace gds
