// Summary, extent dump and problem report, compared byte for byte. These link
// the engine directly so the clock can be fixed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "RecordingProgress.h"
#include "MemoryVolume.h"
#include "TempFolder.h"
#include "platform/tests/FileSizeLimit.h"
#include "engine/Engine.h"
#include "engine/ExtentDumpWriter.h"
#include "engine/ProblemReportWriter.h"
#include "engine/SummaryWriter.h"
#include "platform/Clock.h"
#include "platform/Status.h"
#include "platform/Utf.h"

using namespace enginetest;

namespace {

// FakeNow hands the engine this value as the current time. SetClockForTesting installs it, and
// SlowVolume advances it during a scan.
int64_t g_now = 0;
int64_t FakeNow()
{
    return g_now;
}

// 2007-03-15 09:30:05 UTC
constexpr int64_t kMarch15 = 1173951005;

// Every test starts at kMarch15 with TZ set to UTC, which is why the problem report's generated
// name carries 20070315093005.
class Reports : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        g_now = kMarch15;
        platform::SetClockForTesting(&FakeNow);
    }
    // nullptr restores the real clock for later tests.
    void TearDown() override { platform::SetClockForTesting(nullptr); }

    // The tests create and read files by relative name and then list this folder, so they rely on
    // it being the working directory while the test runs.
    TempFolder m_folder;
};

// Each ReadBitmap or AddFile moves the fake clock on, so a scan has a duration.
class SlowVolume : public MemoryVolume {
public:
    int64_t secondsPerFile = 0;
    // Each AddFile moves g_now on by secondsPerFile before the engine sees it. BeginVolume and
    // EndFiles pass through untouched, so a scan lasts files × secondsPerFile.
    int EnumerateFiles(IFileExtentSink* sink, IVolumeLog* log, void* cache) override
    {
        struct Ticking final : IFileExtentSink {
            IFileExtentSink* inner;
            int64_t step;
            int AddFile(int p, int a, int b, int c, FileRecord* r) override
            {
                g_now += step;
                return inner->AddFile(p, a, b, c, r);
            }
            int EndFiles(int64_t n, int i) override { return inner->EndFiles(n, i); }
            void BeginVolume(uint32_t a, uint32_t s, uint32_t b, int64_t t, int64_t u) override
            {
                inner->BeginVolume(a, s, b, t, u);
            }
        } ticking;
        ticking.inner = sink;
        ticking.step = secondsPerFile;
        return MemoryVolume::EnumerateFiles(&ticking, log, cache);
    }
};

} // namespace

TEST_F(Reports, SummaryOfAFinishedScan)
{
    engine::Engine engine;
    SlowVolume volume;
    volume.clusterSize = 4096;
    volume.totalClusters = 20000000;
    volume.clustersInUse = 9000000;
    volume.secondsPerFile = 156;
    volume.Use(0, 3);
    volume.Use(19000000, 1);
    // Three files at 156 s each give 468 s, shown as 00:07:48. Usage is 9,000,000 × 4096 / 2^30 =
    // 34.33 GB, and the highest cluster gives 19,000,000 × 4096 / 2^30 = 72.48 GB. /b lies inside
    // /a, hence the single warning.
    volume.files = {{u"/a", {{0, 3}}}, {u"/b", {{1, 1}}}, {u"/c", {{19000000, 1}}}};
    // Header lines ending in \n come out ending in \r\n, and the advice line closes the file
    // without a line end.
    engine.SetSummaryFile(u"ombrix.sum.C-20070315093005.txt", u"Volume: C:\\\nType: NTFS\n");
    engine.AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(engine.GetSummaryFile(), u"ombrix.sum.C-20070315093005.txt");
    EXPECT_EQ(ReadBytes("ombrix.sum.C-20070315093005.txt"),
              "Volume: C:\\\r\nType: NTFS\r\n"
              "Velk level: 1.2\r\n"
              "Files scanned: 3\r\n"
              "Volume usage: 9000000 clusters/34.33 GB\r\n"
              "Highest cluster used at: 19000000/72.48 GB\r\n"
              "Scan duration: 0d, 00:07:48\r\n"
              "Warnings:\r\n"
              "Some file seems got overlapped or has been changed in unusual way. (/b)\r\n"
              "Run scandisk/checkdisk to solve the problem.");
}

TEST_F(Reports, SummaryEndsWithTheDurationWithoutWarnings)
{
    engine::Engine engine;
    MemoryVolume volume;
    volume.totalClusters = 10;
    volume.files = {{u"/a", {{0, 3}}}};
    engine.SetSummaryFile(u"s.txt", u"");
    engine.AnalyzeVolume(&volume, nullptr);
    const std::string text = ReadBytes("s.txt");
    // With a single extent the level is 0.0, and without warnings the file's last line is the
    // duration, with its \r\n.
    EXPECT_EQ(text.substr(0, 16), "Velk level: 0.0\r");
    EXPECT_EQ(text.substr(text.size() - 29), "Scan duration: 0d, 00:00:00\r\n");
}

TEST_F(Reports, SummaryFailures)
{
    struct Case {
        const char* name;
        std::u16string path, header;
        std::u16string result;
        int status;
    };
    // An empty path writes nothing and keeps status 0. A folder that does not exist gives
    // kFileNotFound. U+0141 in the header cannot be written as one byte and gives kInvalidData.
    // Both failures name the summary by the same error text.
    const std::vector<Case> cases = {
        {"no path", u"", u"", u"", 0},
        {"missing folder", u"no/such/folder/s.txt", u"", u"Error saving summary", platform::status::kFileNotFound},
        {"label beyond one byte", u"s.txt", u"Volume name: \u0141odz\n", u"Error saving summary",
         platform::status::kInvalidData},
    };
    for (const Case& c : cases) {
        engine::Engine engine;
        MemoryVolume volume;
        volume.totalClusters = 10;
        engine.SetSummaryFile(c.path.c_str(), c.header.c_str());
        engine.AnalyzeVolume(&volume, nullptr);
        EXPECT_EQ(engine.GetSummaryFile(), c.result) << c.name;
        EXPECT_EQ(engine.GetReportFileStatus(IVelkLevelEngine::kReportSummary), c.status) << c.name;
    }
}

TEST_F(Reports, DurationText)
{
    // Days come first, unpadded, then hours, minutes and seconds in two digits each: 90061 = 86400
    // + 3600 + 60 + 1 gives 1d, 01:01:01.
    const std::pair<int64_t, std::u16string> cases[] = {
        {0, u"0d, 00:00:00"},      {59, u"0d, 00:00:59"},         {3725, u"0d, 01:02:05"},
        {86400, u"1d, 00:00:00"},  {90061, u"1d, 01:01:01"},      {864000 + 86399, u"10d, 23:59:59"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(engine::DurationText(seconds), text) << seconds;
}

TEST_F(Reports, ExtentDumpOfAScan)
{
    engine::Engine engine;
    MemoryVolume volume;
    volume.clusterSize = 4096;
    volume.totalClusters = 100000;
    volume.clustersInUse = 13;
    // The extension follows the last dot: .doc here, and .no-ext for /neg. /nolist.bin's null list
    // gets no file line at all, while /empty.txt's empty list gets one with no extents under it.
    volume.files = {
        {u"/Documents/report.final.doc", {{12345, 3}, {40500, 10}}},
        {u"/empty.txt", {}},
        {u"/nolist.bin", {}, true},
        {u"/neg", {{-45, 1}}},
    };
    // Even with 0 as the first argument the dump is written under this name. Its set line lists
    // cluster size, total clusters and clusters in use.
    engine.SetDiagnosticOutput(0, u"Vlm-C-System-1A2B3C4D-20070315093005.txt");
    engine.AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(ReadBytes("Vlm-C-System-1A2B3C4D-20070315093005.txt"),
              "set: 4096 100000 13\r\n"
              "file: .doc\r\n12354 3\r\n50400 10\r\n"
              "file: .txt\r\n"
              "file: .no-ext\r\n-54 1\r\n");
}

TEST_F(Reports, ExtentDumpOfAStoppedScanEndsAfterTheLastFile)
{
    engine::Engine engine;
    MemoryVolume volume;
    volume.totalClusters = 100;
    volume.files = {{u"/a.c", {{1, 1}}}, {u"/b.c", {{2, 1}}}, {u"/c.c", {{3, 1}}}};
    RecordingProgress progress;
    // Percents run (i + 1) × 100 / 3 = 33, 66, 100. The second file's answer stops the scan, yet
    // its line and extent still reach the dump, and nothing follows them.
    progress.fileAnswer = [](int percent) { return percent < 60 ? 1 : 0; };
    engine.SetDiagnosticOutput(0, u"d.txt");
    engine.AnalyzeVolume(&volume, &progress);
    EXPECT_EQ(ReadBytes("d.txt"), "set: 4096 100 0\r\nfile: .c\r\n1 1\r\nfile: .c\r\n2 1\r\n");
}

TEST_F(Reports, DumpExtensionAndDigits)
{
    // A dot in a folder name, behind either separator, gives no extension. A trailing dot gives
    // '.', and a leading dot starts an extension. A space inside it, as in "my file.a b", gives
    // .no-ext, while surrounding spaces are dropped. Control characters come back as \x escapes.
    const std::pair<std::u16string, std::u16string> names[] = {
        {u"readme", u".no-ext"},
        {u"ends.", u"."},
        {u"\u00e9\u00e8\u4e2d", u".no-ext"},
        {u"r\u00e9sum\u00e9.pdf", u".pdf"},
        {u"my file.a b", u".no-ext"},
        {u"C:\\data.d\\readme", u".no-ext"},
        {u"/data.d/readme", u".no-ext"},
        {u"archive.tar.gz", u".gz"},
        {u".profile", u".profile"},
        {u"  spaced name.txt  ", u".txt"},
        {u"trail.txt \u00e9", u".txt"},
        {u"", u".no-ext"},
        {u"a.b\x1b\x07", u".b\\x1b\\x07"},
        {u"a.b\x1b c", u".no-ext"},
    };
    for (const auto& [name, extension] : names)
        EXPECT_EQ(engine::DumpExtension(name), extension);
    // Each expected text is the number with every digit 4 written as 5 and every 5 as 4, sign and
    // other digits kept. 40500 gives 50400, and INT64_MIN is covered too.
    const std::pair<int64_t, std::u16string> numbers[] = {
        {0, u"0"}, {45, u"54"}, {4545, u"5454"}, {12345, u"12354"}, {40500, u"50400"}, {-45, u"-54"},
        {INT64_MIN, u"-9223372036845774808"},
    };
    for (const auto& [number, text] : numbers)
        EXPECT_EQ(engine::ExchangedDigits(number), text) << number;
}

// A report folder that another user can write holds, under every name the
// reports would take, a link to a file of ours (or to nowhere): no link is
// followed, no name is taken over, and the reports take the next numbers,
// which is what the engine then names.
TEST_F(Reports, ATakenNameIsNeverReplacedOrFollowed)
{
    std::ofstream("victim") << "root's own";
    std::ofstream("ombrix.sum.C-20070315093005-1.txt") << "an older summary";
    // Planted: a link to victim under each report's base name, a regular file under the summary's
    // -1 name, and a dangling link under the dump's -1 name.
    const char* planted[] = {"ombrix.sum.C-20070315093005.txt", "Vlm-C-Demo-1A2B3C4D-20070315093005.txt",
                             "ombrix.err.20070315093005.xml"};
    for (const char* name : planted)
        std::filesystem::create_symlink(m_folder.Path() / "victim", name);
    std::filesystem::create_symlink(m_folder.Path() / "nowhere", "Vlm-C-Demo-1A2B3C4D-20070315093005-1.txt");

    engine::Engine engine;
    MemoryVolume volume;
    volume.totalClusters = 100;
    volume.files = {{u"/one", {{0, 10}}}, {u"/two", {{5, 1}}}};
    // The first argument 1 also asks for a problem report, which /two's overlap with /one sets
    // off.
    engine.SetDiagnosticOutput(1, u"Vlm-C-Demo-1A2B3C4D-20070315093005.txt");
    engine.SetSummaryFile(u"ombrix.sum.C-20070315093005.txt", u"");
    engine.AnalyzeVolume(&volume, nullptr);
    // The summary passes its link and the older file to land on -2, the dump passes both links to
    // -2, and the problem report passes only its link to -1, each with status 0.
    EXPECT_EQ(engine.GetSummaryFile(), u"ombrix.sum.C-20070315093005-2.txt");
    EXPECT_EQ(engine.GetDumpFile(), u"Vlm-C-Demo-1A2B3C4D-20070315093005-2.txt");
    EXPECT_EQ(engine.GetProblemReportFile(), u"ombrix.err.20070315093005-1.xml");
    for (int file : {IVelkLevelEngine::kReportSummary, IVelkLevelEngine::kReportDump, IVelkLevelEngine::kReportProblem})
        EXPECT_EQ(engine.GetReportFileStatus(file), 0) << file;
    EXPECT_EQ(ReadBytes("victim"), "root's own");
    EXPECT_FALSE(std::filesystem::exists("nowhere"));
    EXPECT_EQ(ReadBytes("ombrix.sum.C-20070315093005-1.txt"), "an older summary");
    EXPECT_EQ(ReadBytes("ombrix.sum.C-20070315093005-2.txt").substr(0, 16), "Velk level: 0.0\r");
    EXPECT_EQ(ReadBytes("Vlm-C-Demo-1A2B3C4D-20070315093005-2.txt").substr(0, 17), "set: 4096 100 0\r\n");
    EXPECT_EQ(ReadBytes("ombrix.err.20070315093005-1.xml").substr(0, 11), "<problem>\r\n");
    for (const char* name : planted)
        EXPECT_TRUE(std::filesystem::is_symlink(name)) << name;

    // A report folder named apart from the file names gets them whole.
    std::filesystem::create_directory("reports");
    // With a report folder set, the base name is free there. GetSummaryFile then returns the
    // folder joined to it under the working directory rather than the bare name.
    engine.SetReportFolder(u"reports");
    engine.SetSummaryFile(u"ombrix.sum.C-20070315093005.txt", u"");
    engine.AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(engine.GetSummaryFile(),
              platform::ToUtf16((m_folder.Path() / "reports/ombrix.sum.C-20070315093005.txt").string()));
}

// A disk that fills during the scan: each report fails with its cause, no
// file is left under any name (not even an empty one), and the scan itself
// ends as it would have.
TEST_F(Reports, AFullDiskLeavesNoReportAndTheScanAlone)
{
    std::ofstream("ombrix.sum.C-20070315093005.txt") << "an older summary";
    engine::Engine engine;
    MemoryVolume volume;
    volume.totalClusters = 100;
    volume.Use(0, 2);
    // Enough extents for the dump to pass the limit; the long name for the
    // problem report's context.
    std::vector<std::pair<int64_t, int64_t>> extents;
    for (int64_t i = 0; i < 50; ++i)
        extents.push_back({i, 1});
    // The long-named file's cluster 0 overlaps /a's first extent, so a problem report is attempted
    // with that name in its context.
    volume.files = {{u"/a", extents}, {u"/" + std::u16string(2000, u'd'), {{0, 1}}}};
    // The statuses below expect every report, the 200-character summary header included, to fail
    // as too large while this limit of 100 is alive.
    const FileSizeLimit full(100);
    engine.SetDiagnosticOutput(1, u"d.txt");
    engine.SetSummaryFile(u"ombrix.sum.C-20070315093005.txt", std::u16string(200, u'h').c_str());
    engine.AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(engine.IsInterrupted(), 0);
    EXPECT_EQ(engine.GetFilesScanned(), 2);
    EXPECT_EQ(engine.GetSummaryFile(), u"Error saving summary");
    // A failed summary is named by its error text, while a failed dump or problem report is named
    // by an empty string.
    EXPECT_EQ(engine.GetDumpFile(), u"");
    EXPECT_EQ(engine.GetProblemReportFile(), u"");
    for (int file : {IVelkLevelEngine::kReportSummary, IVelkLevelEngine::kReportDump, IVelkLevelEngine::kReportProblem})
        EXPECT_EQ(engine.GetReportFileStatus(file), platform::status::kFileTooLarge) << file;
    // Only the older summary is left, unchanged; no partial or empty report remains under its name
    // or any numbered one.
    EXPECT_EQ(m_folder.Files(), std::vector<std::string>{"ombrix.sum.C-20070315093005.txt"});
    EXPECT_EQ(ReadBytes("ombrix.sum.C-20070315093005.txt"), "an older summary");
}

// Labels and names come from the volume: their controls reach the files
// escaped, as the command line shows them.
TEST_F(Reports, ControlsReachTheReportsEscaped)
{
    engine::Engine engine;
    MemoryVolume volume;
    volume.totalClusters = 100;
    // Escape and bell reach all three files as the text \x1b and \x07. In the dump, /two's start 5
    // reads 4 through the digit exchange.
    volume.files = {{u"/one", {{0, 10}}}, {u"/\x1b[2Jtwo.t\x07", {{5, 1}}}};
    engine.SetDiagnosticOutput(0, u"d.txt");
    engine.SetSummaryFile(u"s.txt", u"Volume name: \x1b]0;x\x07\nType: NTFS\n");
    engine.AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(ReadBytes("s.txt").substr(0, 43), "Volume name: \\x1b]0;x\\x07\r\nType: NTFS\r\nVelk");
    EXPECT_NE(ReadBytes("s.txt").find("way. (/\\x1b[2Jtwo.t\\x07)\r\n"), std::string::npos) << ReadBytes("s.txt");
    EXPECT_EQ(ReadBytes("d.txt"), "set: 4096 100 0\r\nfile: .no-ext\r\n0 10\r\nfile: .t\\x07\r\n4 1\r\n");
}

TEST_F(Reports, ProblemReportHoldsTheFirstOverlapOnly)
{
    engine::Engine engine;
    MemoryVolume volume;
    volume.totalClusters = 100;
    // All three of /x's extents overlap /one, yet the report describes only the first: cluster 1,
    // length 1.
    volume.files = {{u"/one", {{0, 10}}}, {u"/x", {{1, 1}, {2, 1}, {3, 1}}}};
    engine.SetDiagnosticOutput(1, u"");
    engine.AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(engine.GetProblemReportFile(), u"ombrix.err.20070315093005.xml");
    // "Some file seems got overlapped or has been changed in unusual way. (/x)",
    // 72 characters: 144 bytes, four lines of 32 and one of 16.
    const std::u16string warning = u"Some file seems got overlapped or has been changed in unusual way. (/x)";
    std::string hex;
    for (size_t i = 0; i < warning.size(); ++i) {
        if (i != 0 && i % 16 == 0)
            hex += "\r\n    ";
        char pair[16];
        // Every character here is ASCII, so each encodes as its low byte followed by 00. Every 16
        // characters (32 bytes), a line break and four spaces begin a new context line.
        std::snprintf(pair, sizeof pair, "%02x00", static_cast<unsigned>(warning[i] & 0xFF));
        hex += pair;
    }
    EXPECT_EQ(ReadBytes("ombrix.err.20070315093005.xml"),
              "<problem>\r\n  <description>overlap lcn=1 count=1</description>\r\n  <context>\r\n    " + hex +
                  "\r\n  </context>\r\n</problem>\r\n");
    // Pins the built string's start to fixed text, so a slip in the loop cannot pass by matching
    // the engine's own mistake.
    EXPECT_EQ(hex.substr(0, 36), "53006f006d0065002000660069006c006500");
}

TEST_F(Reports, ProblemReportOfAPlugInMessage)
{
    engine::Engine engine;
    MemoryVolume volume;
    volume.totalClusters = 100;
    volume.files = {{u"/a", {{0, 1}}}};
    // Beyond one byte: a character reference, never a silent '?' (one
    // outside the first plane, and half a pair, too).
    volume.messages = {{0, {}, u"bad <record> 100% & \u0141 \U0001F600 \xD800x"}, {0, {1, 2}, u"second"}};
    engine.SetDiagnosticOutput(1, u"");
    engine.AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(ReadBytes("ombrix.err.20070315093005.xml"),
              "<problem>\r\n  <description>bad <record> 100% & &#x141; &#x1F600; &#xFFFD;x</description>\r\n"
              "  <context>\r\n    "
              "\r\n  </context>\r\n</problem>\r\n");
}

TEST_F(Reports, ProblemReportDescriptionsHaveTheirControlsEscaped)
{
    engine::ProblemReportWriter writer;
    writer.Report(nullptr, 0, u"bad name \x1b[31m\x07");
    EXPECT_EQ(ReadBytes("ombrix.err.20070315093005.xml"),
              "<problem>\r\n  <description>bad name \\x1b[31m\\x07</description>\r\n  <context>\r\n    "
              "\r\n  </context>\r\n</problem>\r\n");
}

TEST_F(Reports, ProblemReportContextLines)
{
    // 32 bytes fill exactly one context line of 64 hex digits; 34 bytes spill two bytes, four
    // digits, onto a second line.
    const std::pair<size_t, std::string> cases[] = {
        {32, std::string(64, 'a')},
        {34, std::string(64, 'a') + "\r\n    aaaa"},
    };
    for (const auto& [size, context] : cases) {
        // A fresh folder per case frees the base name again, which a previous case's report would
        // otherwise hold.
        TempFolder folder;
        engine::ProblemReportWriter writer;
        const std::vector<uint8_t> data(size, 0xAA);
        writer.Report(data.data(), static_cast<uint32_t>(size), u"d");
        // A second Report is dropped: the file keeps the first description and data.
        writer.Report(data.data(), 1, u"ignored");
        EXPECT_EQ(ReadBytes(std::string("ombrix.err.20070315093005.xml")),
                  "<problem>\r\n  <description>d</description>\r\n  <context>\r\n    " + context +
                      "\r\n  </context>\r\n</problem>\r\n");
    }
}

TEST_F(Reports, NoProblemReportWhenSwitchedOffOrNothingHappened)
{
    for (int reports : {0, 1}) {
        engine::Engine engine;
        MemoryVolume volume;
        volume.totalClusters = 100;
        // Case 0 has an overlap but reports switched off; case 1 keeps them on but drops /two, so
        // nothing overlaps. The message before file 5 is never sent, and with no dump or summary
        // named the folder stays empty.
        volume.files = {{u"/one", {{0, 10}}}, {u"/two", {{5, 10}}}};
        if (reports == 1)
            volume.files.pop_back();
        volume.messages = {{5, {}, u"never sent"}};
        engine.SetDiagnosticOutput(reports == 0 ? 0 : 1, u"");
        engine.AnalyzeVolume(&volume, nullptr);
        EXPECT_EQ(engine.GetProblemReportFile(), u"");
        EXPECT_TRUE(m_folder.Files().empty());
    }
}
