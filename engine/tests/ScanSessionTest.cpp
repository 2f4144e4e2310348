/*
 * Tests of one scan session, run on an in-memory volume with a progress object that records each
 * callback as a string. They check the order of those callbacks in a full scan, what is left after
 * the walk or the level pass is stopped, and how the engine treats a plug-in that skips its begin
 * or end step. Each test loads a fresh engine, so no state carries over between tests.
 */
#include <gtest/gtest.h>

#include "LoadedEngine.h"
#include "RecordingProgress.h"
#include "MemoryVolume.h"
#include "TempFolder.h"

using namespace enginetest;
using Calls = std::vector<std::string>;

namespace {

// Two files of three clusters each, over used clusters 0 to 5 of 100, so the walk reports progress
// twice.
MemoryVolume TwoFiles()
{
    MemoryVolume volume;
    volume.totalClusters = 100;
    volume.Use(0, 6);
    volume.files = {{u"/a", {{0, 3}}}, {u"/b", {{3, 3}}}};
    return volume;
}

} // namespace

TEST(ScanSession, ProgressCallsOfACompleteScan)
{
    LoadedEngine engine;
    MemoryVolume volume = TwoFiles();
    RecordingProgress progress;
    engine->AnalyzeVolume(&volume, &progress);
    // After one file of two the progress is 50, after both it is 100; files-done, one level report
    // and end follow.
    EXPECT_EQ(progress.calls, (Calls{"start", "file 50 0", "file 100 0", "files-done", "level 0", "end"}));
    EXPECT_EQ(engine->IsInterrupted(), 0);
}

TEST(ScanSession, AVolumeWithoutFilesStillReadsClusterZero)
{
    LoadedEngine engine;
    MemoryVolume volume;
    volume.totalClusters = 100;
    RecordingProgress progress;
    engine->AnalyzeVolume(&volume, &progress);
    EXPECT_EQ(progress.calls, (Calls{"start", "files-done", "level 0", "end"}));
    // With no files there is still exactly one bitmap read, and it starts at cluster 0.
    EXPECT_EQ(volume.bitmapReads, (std::vector<std::pair<int64_t, uint32_t>>{{0, 1}}));
}

TEST(ScanSession, StoppingAndWhatIsLeft)
{
    struct Case {
        const char* name;
        int fileAnswer, levelAnswer;
        Calls calls;
        int64_t filesScanned;
    };
    // An answer of 0 stops that stage. Stopping the walk after the first file leaves one file
    // scanned, and any stop leaves IsInterrupted at 1.
    const std::vector<Case> cases = {
        {"stopped in the walk and the pass", 0, 0, {"start", "file 50 0", "files-done", "level 0", "end"}, 1},
        {"stopped in the pass only", 1, 0, {"start", "file 50 0", "file 100 0", "files-done", "level 0", "end"}, 2},
        // The walk stopped, the pass ran: still not a finished computation.
        {"stopped in the walk only", 0, 1, {"start", "file 50 0", "files-done", "level 0", "end"}, 1},
    };
    for (const Case& c : cases) {
        // The fresh current folder lets the last check prove that a stopped scan writes no file at
        // all.
        TempFolder folder;
        LoadedEngine engine;
        MemoryVolume volume = TwoFiles();
        RecordingProgress progress;
        progress.fileAnswer = [&](int) { return c.fileAnswer; };
        progress.levelAnswer = [&](int) { return c.levelAnswer; };
        // A summary is asked for, yet after a stop GetSummaryFile returns an empty string.
        engine->SetSummaryFile(u"summary.txt", u"header\n");
        engine->AnalyzeVolume(&volume, &progress);
        EXPECT_EQ(progress.calls, c.calls) << c.name;
        EXPECT_EQ(engine->IsInterrupted(), 1) << c.name;
        EXPECT_EQ(engine->GetFilesScanned(), c.filesScanned) << c.name;
        EXPECT_EQ(engine->GetSummaryFile(), u"") << c.name;
        EXPECT_TRUE(folder.Files().empty()) << c.name;
    }
}

// The first scan includes a split file, so its level is above 0; the zeros after the broken scan
// then show that the old results were cleared.
TEST(ScanSession, APlugInThatNeverBeginsLeavesNoOldResults)
{
    LoadedEngine engine;
    MemoryVolume first = TwoFiles();
    first.files.push_back({u"/split", {{10, 1}, {20, 1}}});
    first.Use(10, 1);
    first.Use(20, 1);
    engine->AnalyzeVolume(&first, nullptr);
    ASSERT_GT(engine->GetVelkLevel(), 0.0);

    MemoryVolume broken = TwoFiles();
    broken.skipBegin = true;
    broken.skipEnd = true;
    RecordingProgress progress;
    engine->AnalyzeVolume(&broken, &progress);
    // Its files are not taken, no bitmap is read, the scan ends as stopped.
    EXPECT_EQ(progress.calls, (Calls{"file 50 0", "file 100 0", "end"}));
    EXPECT_TRUE(broken.bitmapReads.empty());
    EXPECT_EQ(engine->IsInterrupted(), 1);
    EXPECT_EQ(engine->GetFilesScanned(), 0);
    EXPECT_EQ(engine->GetHighestClusterUsed(), 0);
    // Preset to -1 so that outputs left unwritten would not sum to 0.
    double factors[3] = {-1, -1, -1};
    engine->GetFactors(&factors[0], &factors[1], &factors[2]);
    EXPECT_EQ(factors[0] + factors[1] + factors[2], 0.0);
    EXPECT_EQ(engine->GetVelkLevel(), 0.0);

    engine->AnalyzeVolume(nullptr, &progress); // no volume at all: the same
    EXPECT_EQ(engine->IsInterrupted(), 1);
}

TEST(ScanSession, APlugInThatNeverEndsIsEndedForIt)
{
    TempFolder folder;
    LoadedEngine engine;
    MemoryVolume volume = TwoFiles();
    // Only the end step is skipped: every callback still arrives, both files are counted and the
    // dump is written, but the scan counts as interrupted.
    volume.skipEnd = true;
    RecordingProgress progress;
    engine->SetDiagnosticOutput(0, u"dump.txt");
    engine->AnalyzeVolume(&volume, &progress);
    EXPECT_EQ(progress.calls, (Calls{"start", "file 50 0", "file 100 0", "files-done", "level 0", "end"}));
    EXPECT_EQ(engine->GetFilesScanned(), 2);
    EXPECT_EQ(engine->IsInterrupted(), 1);
    // ReadBytes keeps the CRLF line ends. Each file line is followed by its extent, 0 3 and 3 3,
    // as in TwoFiles.
    EXPECT_EQ(ReadBytes(folder.Path() / "dump.txt"),
              "set: 4096 100 0\r\nfile: .no-ext\r\n0 3\r\nfile: .no-ext\r\n3 3\r\n");
}
