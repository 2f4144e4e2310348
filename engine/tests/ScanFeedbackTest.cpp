// What a front end learns of a scan beyond its figures: the volume's log, the
// bitmap chunks the cluster map stood in for, where the report files went and
// whether they could be written, and the file term of one file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LoadedEngine.h"
#include "MemoryVolume.h"
#include "TempFolder.h"
#include "platform/Status.h"
#include "platform/Utf.h"

using namespace enginetest;

namespace {

std::u16string U16(const std::filesystem::path& path) { return platform::ToUtf16(path.string()); }

} // namespace

TEST(ScanFeedback, VolumeLogIsCountedAndKept)
{
    LoadedEngine engine;
    MemoryVolume volume;
    volume.totalClusters = 10;
    volume.files = {{u"/a", {{0, 1}}}, {u"/b", {{1, 1}}}};
    const int64_t sent = IVelkLevelEngine::kVolumeLogKept + 5;
    for (int64_t i = 0; i < sent; ++i)
        volume.messages.push_back({1, {}, u"bitmap block " + platform::ToUtf16(std::to_string(i)) + u" is stale"});
    // Kept without a problem report: a front end shows them whatever it writes.
    engine->SetDiagnosticOutput(0, u"");
    engine->AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(engine->GetVolumeLogCount(), sent);
    EXPECT_EQ(engine->GetVolumeLogMessage(0), u"bitmap block 0 is stale");
    EXPECT_EQ(engine->GetVolumeLogMessage(IVelkLevelEngine::kVolumeLogKept - 1), u"bitmap block 99 is stale");
    for (int64_t past : {IVelkLevelEngine::kVolumeLogKept, sent, int64_t{-1}})
        EXPECT_EQ(engine->GetVolumeLogMessage(past), u"") << past;

    // The next scan starts its own log.
    volume.messages = {{0, {}, u"only this"}};
    engine->AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(engine->GetVolumeLogCount(), 1);
    EXPECT_EQ(engine->GetVolumeLogMessage(0), u"only this");
    EXPECT_EQ(engine->GetVolumeLogMessage(1), u"");
}

// What the walk returned is kept for the front end, whatever it was, and the
// next scan starts from 0; the figures are still computed.
TEST(ScanFeedback, WalkStatusIsKeptPerScan)
{
    LoadedEngine engine;
    MemoryVolume volume;
    volume.totalClusters = 10;
    volume.files = {{u"/a", {{0, 1}}}, {u"/b", {{1, 1}}}};
    volume.Use(0, 2);
    for (const int status : {platform::status::kReadFault, platform::status::kFileCorrupt, 0}) {
        volume.walkStatus = status;
        engine->AnalyzeVolume(&volume, nullptr);
        EXPECT_EQ(engine->GetWalkStatus(), status);
        EXPECT_EQ(engine->IsInterrupted(), 0) << status;
        EXPECT_EQ(engine->GetFilesScanned(), 2) << status;
    }
    engine->AnalyzeVolume(nullptr, nullptr);
    EXPECT_EQ(engine->GetWalkStatus(), 0);
}

TEST(ScanFeedback, BitmapChunksTakenFromTheMap)
{
    struct Case {
        const char* name;
        std::set<int64_t> missing;
        bool noBitmap;
        int64_t fromMap;
    };
    const Case cases[] = {
        {"every chunk delivered", {}, false, 0},
        {"the second chunk missing", {65536}, false, 1},
        {"no bitmap at all", {}, true, 2},
    };
    for (const Case& c : cases) {
        LoadedEngine engine;
        MemoryVolume volume;
        volume.totalClusters = 100000;
        volume.files = {{u"/a", {{0, 10}}}, {u"/far", {{69990, 11}}}}; // highest cluster 70,000: two chunks
        if (!c.noBitmap) {
            volume.Use(0, 10);
            volume.Use(69990, 11);
        }
        volume.missingChunks = c.missing;
        engine->AnalyzeVolume(&volume, nullptr);
        EXPECT_EQ(engine->GetBitmapChunkCount(), 2) << c.name;
        EXPECT_EQ(engine->GetBitmapChunksFromMap(), c.fromMap) << c.name;
    }
    // A stop before the first chunk examines none.
    LoadedEngine engine;
    MemoryVolume volume;
    volume.totalClusters = 10;
    struct Stop final : IVelkProgress {
        void OnScanStart() override {}
        int OnFileProgress(int, int) override { return 1; }
        int OnFilesDone() override { return 1; }
        int OnLevelProgress(int) override { return 0; }
        void OnScanEnd() override {}
    } stop;
    engine->AnalyzeVolume(&volume, &stop);
    EXPECT_EQ(engine->GetBitmapChunkCount(), 0);
    EXPECT_EQ(engine->GetBitmapChunksFromMap(), 0);
}

TEST(ScanFeedback, FileTermOfOneFile)
{
    struct Case {
        std::vector<std::pair<int64_t, int64_t>> extents;
        double term;
    };
    const std::vector<Case> cases = {
        {{{0, 10}}, 0.0},
        {{{0, 10}, {20, 10}, {40, 10}}, 2.0},
        {{{0, 1}, {5, 3}}, 0.6},
        {{{0, 4}, {9, 0}}, 0.0},             // an empty extent is no extent
        {{{0, 4}, {9, -4}, {20, 4}}, 1.0},   // nor is a negative one
        {{{0, -3}}, 0.0},
        {{}, 0.0},
        // S beyond 2^32: the square is exact, not wrapped in 64 bits.
        {{{0, 3037000500}, {4000000000, 3037000500}}, 1.0},
    };
    LoadedEngine engine;
    for (const Case& c : cases) {
        ExtentListBuffer buffer;
        for (auto [first, length] : c.extents)
            buffer.append(first, length);
        EXPECT_NEAR(engine->GetFileTerm(buffer.list()), c.term, 1e-12) << c.extents.size();
    }
    EXPECT_EQ(engine->GetFileTerm(nullptr), 0.0);
}

TEST(ScanFeedback, ReportFilesGoIntoTheReportFolder)
{
    TempFolder current; // the process's folder, which must stay empty
    std::filesystem::create_directory(current.Path() / "reports");
    LoadedEngine engine;
    MemoryVolume volume;
    volume.totalClusters = 10;
    volume.Use(0, 2);
    volume.files = {{u"/a", {{0, 2}}}, {u"/b", {{1, 1}}}}; // an overlap: a problem to report
    engine->SetReportFolder(u"reports"); // relative: to the folder current now
    engine->SetDiagnosticOutput(1, u"dump.txt");
    engine->SetSummaryFile(u"sum.txt", u"");
    engine->AnalyzeVolume(&volume, nullptr);

    const std::filesystem::path reports = current.Path() / "reports";
    EXPECT_EQ(engine->GetSummaryFile(), U16(reports / "sum.txt"));
    EXPECT_EQ(engine->GetDumpFile(), U16(reports / "dump.txt"));
    const std::u16string problem = engine->GetProblemReportFile();
    EXPECT_EQ(problem.substr(0, U16(reports).size() + 12), U16(reports / "ombrix.err."));
    for (const std::u16string& path : {engine->GetSummaryFile(), engine->GetDumpFile(), problem})
        EXPECT_TRUE(std::filesystem::exists(platform::ToUtf8(path))) << platform::ToUtf8(path);
    for (int file : {IVelkLevelEngine::kReportSummary, IVelkLevelEngine::kReportDump,
                     IVelkLevelEngine::kReportProblem})
        EXPECT_EQ(engine->GetReportFileStatus(file), 0) << file;
    EXPECT_EQ(current.Files(), std::vector<std::string>{"reports"});

    // Absolute names stay where they point; no folder means the current one.
    engine->SetDiagnosticOutput(0, platform::ToUtf16((current.Path() / "abs-dump.txt").string()).c_str());
    engine->SetSummaryFile(u"sum2.txt", u"");
    engine->SetReportFolder(nullptr);
    engine->AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(engine->GetDumpFile(), U16(current.Path() / "abs-dump.txt"));
    EXPECT_EQ(engine->GetSummaryFile(), u"sum2.txt");
    EXPECT_TRUE(std::filesystem::exists(current.Path() / "sum2.txt"));
    EXPECT_EQ(engine->GetProblemReportFile(), u"");
}

TEST(ScanFeedback, ReportFilesThatCannotBeWritten)
{
    TempFolder current;
    LoadedEngine engine;
    MemoryVolume volume;
    volume.totalClusters = 10;
    volume.Use(0, 2);
    volume.files = {{u"/a", {{0, 2}}}, {u"/b", {{1, 1}}}};
    engine->SetReportFolder(u"no/such/folder");
    engine->SetDiagnosticOutput(1, u"dump.txt");
    engine->SetSummaryFile(u"sum.txt", u"");
    engine->AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(engine->GetSummaryFile(), u"Error saving summary");
    EXPECT_EQ(engine->GetDumpFile(), u"");
    EXPECT_EQ(engine->GetProblemReportFile(), u"");
    for (int file : {IVelkLevelEngine::kReportSummary, IVelkLevelEngine::kReportDump,
                     IVelkLevelEngine::kReportProblem})
        EXPECT_EQ(engine->GetReportFileStatus(file), platform::status::kFileNotFound) << file;
    EXPECT_EQ(engine->GetReportFileStatus(7), 0);

    // The next scan that writes them clears the failures.
    engine->SetReportFolder(u"");
    engine->SetDiagnosticOutput(1, u"dump.txt");
    engine->SetSummaryFile(u"sum.txt", u"");
    engine->AnalyzeVolume(&volume, nullptr);
    for (int file : {IVelkLevelEngine::kReportSummary, IVelkLevelEngine::kReportDump,
                     IVelkLevelEngine::kReportProblem})
        EXPECT_EQ(engine->GetReportFileStatus(file), 0) << file;
}
