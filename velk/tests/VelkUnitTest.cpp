/*
 * Unit tests for the command-line parser, the top-file list, the text and duration formatters, the
 * JSON scan document and the progress driver. Each test builds its inputs by hand and checks the
 * exact strings, numbers and return codes these pieces give back. The JSON test writes into a
 * memory stream and parses the output again with nlohmann::json. The progress test calls
 * RequestStop, which is not tied to one driver object.
 */
#include <gtest/gtest.h>

#include "Options.h"
#include "Progress.h"
#include "Results.h"
#include "TopFiles.h"
#include "engine/Engine.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace velk;

TEST(VelkOptions, Parses)
{
    Options o;
    std::string error;
    // Drive letters may be lower case or carry a colon: "c" and "D:" both come back as upper-case
    // letters.
    ASSERT_TRUE(ParseOptions({"scan", "c", "D:", "--json", "--summary", "--dump", "--report", "-C", "/tmp", "--plugins",
                              "/p", "--image", "/a.img"},
                             &o, &error));
    EXPECT_EQ(o.command, Command::Scan);
    EXPECT_EQ(o.letters, (std::vector<char>{'C', 'D'}));
    EXPECT_TRUE(o.json && o.summary && o.dump && o.report);
    EXPECT_EQ(o.directory, "/tmp");
    EXPECT_EQ(o.pluginFolder, "/p");
    EXPECT_EQ(o.images, std::vector<std::string>{"/a.img"});
    EXPECT_FALSE(o.udisks) << "udisks2 is asked only when the user says so";
    ASSERT_TRUE(ParseOptions({"list", "--all", "--udisks"}, &o, &error));
    EXPECT_TRUE(o.all && o.udisks);
    ASSERT_TRUE(ParseOptions({"--version"}, &o, &error));
    EXPECT_EQ(o.command, Command::Version);
    ASSERT_TRUE(ParseOptions({"scan", "--help"}, &o, &error));
    EXPECT_EQ(o.command, Command::Help);

    // Each list must be refused, from an empty command line to an empty plug-in folder and a flag
    // given to a command that does not take it.
    const std::vector<std::vector<std::string>> bad = {
        {}, {"frob"}, {"scan", "A"}, {"scan", "CD"}, {"scan", "1"}, {"scan", "-C"}, {"scan", "--image"},
        {"scan", "C", "--all"}, {"list", "C"}, {"list", "--summary"}, {"scan", "--plugins", ""},
        {"history", "--udisks"},
    };
    for (const auto& args : bad)
        EXPECT_FALSE(ParseOptions(args, &o, &error)) << (args.empty() ? "" : args[0] + " " + (args.size() > 1 ? args[1] : ""));
}

// One record and one extent buffer are reused, so each Make overwrites the record the previous
// call returned.
struct FileBuilder {
    FileRecord record{};
    ExtentListBuffer extents;
    FileRecord* Make(const char16_t* path, std::initializer_list<int64_t> lengths)
    {
        std::u16string p(path);
        std::copy(p.begin(), p.end(), record.path);
        record.path[p.size()] = 0;
        extents.clear();
        int64_t first = 0;
        for (int64_t length : lengths) {
            extents.append(first, length);
            // Leaving a one-cluster gap keeps the extents apart: lengths {10, 10, 10} start at 0,
            // 11 and 22.
            first += length + 1;
        }
        record.extents = extents.list();
        return &record;
    }
};

TEST(VelkTopFiles, KeepsTheLargestContributions)
{
    engine::Engine terms; // the file term is the engine's own
    // The list keeps at most three files, each scored by the engine's file term over its extents.
    TopFileList top(3, [&terms](const ExtentList* extents) { return terms.GetFileTerm(extents); });
    FileBuilder b;
    top.Offer(b.Make(u"/one", {5}));        // 0
    top.Offer(b.Make(u"/three", {10, 10, 10})); // 2
    top.Offer(b.Make(u"/mixed", {1, 3}));  // 0.6
    top.Offer(b.Make(u"/tie", {10, 10, 10})); // 2, after /three
    top.Offer(b.Make(u"/zero", {0, 0}));   // no clusters: not a candidate
    top.Offer(nullptr);
    FileRecord nullList{};
    top.Offer(&nullList);
    top.Offer(b.Make(u"/small", {4}));      // 0 does not beat 0.6
    top.Offer(b.Make(u"/negative", {4, -4, 4})); // a negative length is no extent: 1, not -2/3
    // Of the offers, /three, /tie and /negative rank highest; equal scores keep the earlier offer
    // first.
    ASSERT_EQ(top.Files().size(), 3u);
    EXPECT_EQ(top.Files()[0].path, u"/three");
    EXPECT_EQ(top.Files()[1].path, u"/tie");
    EXPECT_EQ(top.Files()[2].path, u"/negative");
    EXPECT_DOUBLE_EQ(top.Files()[2].contribution, 1.0);
    EXPECT_DOUBLE_EQ(top.Files()[0].contribution, 2.0);
    EXPECT_EQ(top.Files()[0].extents, 3u);
}

TEST(VelkResults, Formats)
{
    // Seconds become days and a zero-padded clock: 90061 is 86400 + 3600 + 60 + 1, so "1d,
    // 01:01:01".
    EXPECT_EQ(FormatDuration(0), "0d, 00:00:00");
    EXPECT_EQ(FormatDuration(187), "0d, 00:03:07");
    EXPECT_EQ(FormatDuration(90061), "1d, 01:01:01");
    EXPECT_EQ(FormatDuration(100 * 86400), "100d, 00:00:00");
    // Control characters of names cannot reach the terminal; the rest is kept.
    EXPECT_EQ(TerminalText(u"/\x1b]0;title\x07\x1b[2J"), "/\\x1b]0;title\\x07\\x1b[2J");
    // Tab, newline, carriage return, DEL and the C1 code U+009B are all written as escapes rather
    // than passed through.
    EXPECT_EQ(TerminalText(u"a\tb\nc\r\x7f\u009b2J"), "a\\x09b\\x0ac\\x0d\\x7f\\u009b2J");
    // Printable non-ASCII text is kept and encoded as UTF-8, and a surrogate pair becomes one
    // four-byte sequence.
    EXPECT_EQ(TerminalText(u"C:\\ \u00e9t\u00e9 \u65e5\U0001F600"), "C:\\ \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80");
}

TEST(VelkResults, JsonDocument)
{
    VolumeResult scanned;
    scanned.letter = u'C';
    scanned.description = u"C:\\ \"q\" \x1b[2J";
    scanned.scanned = true;
    scanned.velkLevel = 3 * 0.1; // as the engine rounds: 0.30000000000000004
    // An infinite factor must come out as JSON null, because JSON has no infinity.
    scanned.files = 1.0 / 0.0;
    scanned.topFiles = {{u"/a\u0001", 2, 0.5}};
    VolumeResult failed;
    failed.description = u"/img";
    failed.status = 2;
    failed.error = u"gone";
    std::string text;
    {
        char* buffer = nullptr;
        std::size_t size = 0;
        // The stream is closed before buffer and size are read, since open_memstream updates them
        // on flush or close; the buffer is then freed with free.
        std::FILE* out = ::open_memstream(&buffer, &size);
        PrintJson(out, ScanDocument({scanned, failed}, {u"fsm0.so: libntfs-3g.so.89: cannot open shared object file"}));
        std::fclose(out);
        text.assign(buffer, size);
        std::free(buffer);
    }
    const auto document = nlohmann::json::parse(text);
    const auto& c = document["volumes"][0];
    EXPECT_EQ(c["description"], "C:\\ \"q\" \x1b[2J"); // JSON escapes, the parser gives it back
    // The raw sum 0.30000000000000004 must be written so that it parses back as exactly 0.3.
    EXPECT_EQ(c["velk_level"], 0.3);
    EXPECT_TRUE(c["factors"]["files"].is_null());
    EXPECT_EQ(c["top_files"][0]["path"], "/a\u0001");
    const auto& f = document["volumes"][1];
    // A failed image has no letter and no level, so both are null and its top-file list is an
    // empty array.
    EXPECT_TRUE(f["letter"].is_null());
    EXPECT_EQ(f["status"], 2);
    EXPECT_EQ(f["error"], "gone");
    EXPECT_TRUE(f["velk_level"].is_null());
    EXPECT_EQ(f["top_files"], nlohmann::json::array());
    EXPECT_EQ(document["plugin_failures"][0], "fsm0.so: libntfs-3g.so.89: cannot open shared object file");
    // The escape byte in the description never reaches the output raw; JSON writes it in escaped
    // form.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(VelkProgress, StopAnswersZero)
{
    // The engine's progress calls as the front ends' driver answers them.
    TerminalProgress progress(nullptr);
    client::ScanDriver aborted(progress);
    aborted.OnScanStart();
    // A zero second argument lets the scan go on (1); a nonzero one is answered with 0.
    EXPECT_EQ(aborted.OnFileProgress(10, 0), 1);
    EXPECT_EQ(aborted.OnFileProgress(10, 1), 0);
    EXPECT_EQ(aborted.OnLevelProgress(0), 0) << "an abort stops the scan";
    client::ScanDriver driver(progress);
    EXPECT_EQ(driver.OnLevelProgress(0), 1);
    // The stop request reaches a driver that was created before it, so later progress calls answer
    // 0, while OnFilesDone still gives a nonzero answer.
    RequestStop();
    EXPECT_EQ(driver.OnFileProgress(20, 0), 0);
    EXPECT_EQ(driver.OnLevelProgress(20), 0);
    EXPECT_NE(driver.OnFilesDone(), 0);
}

} // namespace
