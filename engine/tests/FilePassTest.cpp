/*
 * Runs the loaded engine's file pass over scripted in-memory volumes and checks what it derives
 * from extents: the per-file term of the files factor, scan counts, the highest cluster used and
 * overlap warnings. Each test fills a MemoryVolume, calls AnalyzeVolume and reads results through
 * getters or the summary file, with FilesFactor and Warnings wrapping the two readouts. Some tests
 * reuse one engine across scans to check what carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LoadedEngine.h"
#include "RecordingProgress.h"
#include "MemoryVolume.h"
#include "TempFolder.h"
#include "platform/Utf.h"

using namespace enginetest;

namespace {

using Extents = std::vector<std::pair<int64_t, int64_t>>;

// Only the first of GetFactors' three outputs is asked for. Starting at -1 makes a call that
// leaves it unwritten show as a mismatch rather than as 0.
double FilesFactor(IVelkLevelEngine* engine)
{
    double files = -1;
    engine->GetFactors(&files, nullptr, nullptr);
    return files;
}

// The warning lines of the summary, which lists every overlap in order.
std::vector<std::string> Warnings(IVelkLevelEngine* engine, MemoryVolume& volume)
{
    TempFolder folder;
    engine->SetSummaryFile(u"sum.txt", u"");
    engine->AnalyzeVolume(&volume, nullptr);
    const std::string text = ReadBytes(folder.Path() / "sum.txt");
    std::vector<std::string> lines;
    // No header means the scan found no overlap, and the list stays empty.
    const size_t start = text.find("Warnings:\r\n");
    if (start == std::string::npos)
        return lines;
    // 11 skips the header's own characters. A line is taken only when \r\n ends it, so the closing
    // scandisk advice, which the summary writes without a line end, stays out of the list.
    for (size_t at = start + 11; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Each warning line is this text, a space, and the offending path in parentheses.
const std::string kWarning = "Some file seems got overlapped or has been changed in unusual way.";

} // namespace

TEST(FilePass, FileTermPerFile)
{
    struct Case {
        Extents extents;
        double term;
    };
    // The expected terms fit S²/Σℓ² − 1 over the positive lengths ℓ, with S their sum: {0,1},{5,3}
    // gives 16/10 − 1 = 0.6, and three extents of 10 give 900/300 − 1 = 2.
    const std::vector<Case> cases = {
        {{{0, 10}}, 0.0},
        {{{0, 10}, {20, 10}, {40, 10}}, 2.0},
        {{{0, 1}, {5, 3}}, 0.6},
        {{{0, 4}, {9, 0}}, 0.0},           // an empty extent adds nothing
        {{{0, 5}, {10, -3}, {20, 5}}, 1.0}, // nor does a negative length
        {{}, 0.0},
    };
    // One engine serves every case, so a term left over from the previous scan would show in the
    // next.
    LoadedEngine engine;
    for (const Case& c : cases) {
        MemoryVolume volume;
        volume.totalClusters = 100;
        volume.files = {{u"/f", c.extents}};
        engine->AnalyzeVolume(&volume, nullptr);
        EXPECT_DOUBLE_EQ(FilesFactor(engine.engine), c.term) << c.extents.size() << " extents";
    }
}

TEST(FilePass, HugeFilesGetAnExactTerm)
{
    // S = 2^41 would wrap a 64-bit S * S; two equal extents add exactly 1.
    LoadedEngine engine;
    MemoryVolume volume;
    volume.totalClusters = 16;
    // Both extents start far past a 16-cluster volume. The highest cluster is the later extent's
    // last, 2^44 + 2^40 − 1.
    volume.files = {{u"/big", {{int64_t{1} << 42, int64_t{1} << 40}, {int64_t{1} << 44, int64_t{1} << 40}}}};
    engine->AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(FilesFactor(engine.engine), 1.0);
    EXPECT_EQ(engine->GetHighestClusterUsed(), (int64_t{1} << 44) + (int64_t{1} << 40) - 1);
    EXPECT_EQ(engine->GetOverlapWarning(nullptr), 1); // far past the map
}

TEST(FilePass, CountsAndHighestCluster)
{
    LoadedEngine engine;
    MemoryVolume volume;
    volume.clusterSize = 512;
    volume.totalClusters = 1000;
    volume.clustersInUse = 321;
    // /b's empty extent still counts toward the highest cluster as first + length − 1 = 299. /c's
    // null list is still counted among the 4 files. The percent 299 × 100 / 1000 = 29.9 is
    // truncated to 29.
    volume.files = {{u"/a", {{10, 5}}}, {u"/b", {{300, 0}}}, {u"/c", {}, true}, {u"/d", {{40, 2}}}};
    RecordingProgress progress;
    engine->AnalyzeVolume(&volume, &progress);
    EXPECT_EQ(engine->GetFilesScanned(), 4);
    EXPECT_EQ(engine->GetClustersInUse(), 321);
    EXPECT_EQ(engine->GetClusterSize(), 512);
    EXPECT_EQ(engine->GetTotalClusters(), 1000);
    EXPECT_EQ(engine->GetHighestClusterUsed(), 299); // the empty extent's first cluster - 1
    EXPECT_EQ(engine->GetHighestClusterPercent(), 29);
    EXPECT_EQ(engine->IsInterrupted(), 0);
    // Every record is reported, with or without extents.
    EXPECT_EQ(std::count_if(progress.calls.begin(), progress.calls.end(),
                            [](const std::string& c) { return c.rfind("file ", 0) == 0; }),
              4);
}

TEST(FilePass, OverlapsWarnTheLaterExtent)
{
    struct Case {
        const char* name;
        int64_t totalClusters;
        std::vector<ScriptedFile> files;
        std::vector<std::string> warnings;
    };
    // Each overlapping extent gets its own line, under the later file. 16 clusters give (16 + 8) /
    // 8 = 3 bytes, clusters 0..23. /neg's in-map part 0..4 is still marked, so /zero then overlaps
    // it.
    const std::vector<Case> cases = {
        {"shared cluster", 100, {{u"/one", {{0, 5}}}, {u"/two", {{4, 2}}}}, {kWarning + " (/two)"}},
        {"three overlaps in one file",
         100,
         {{u"/one", {{0, 10}}}, {u"/three", {{1, 1}, {2, 1}, {3, 1}}}},
         {kWarning + " (/three)", kWarning + " (/three)", kWarning + " (/three)"}},
        {"within one file", 100, {{u"/self", {{0, 4}, {3, 2}}}}, {kWarning + " (/self)"}},
        // 16 clusters give a map of 3 bytes: 20..23 still fit, 22..25 do not.
        {"inside the spare bits", 16, {{u"/fits", {{20, 4}}}}, {}},
        {"past the map", 16, {{u"/past", {{22, 4}}}}, {kWarning + " (/past)"}},
        {"below cluster 0", 16, {{u"/neg", {{-5, 10}}}, {u"/zero", {{0, 1}}}},
         {kWarning + " (/neg)", kWarning + " (/zero)"}},
        {"far below cluster 0", 16, {{u"/min", {{INT64_MIN, 3}}}}, {kWarning + " (/min)"}},
        {"adjacent is fine", 100, {{u"/a", {{0, 8}}}, {u"/b", {{8, 8}, {16, 1}}}}, {}},
    };
    for (const Case& c : cases) {
        LoadedEngine engine;
        MemoryVolume volume;
        volume.totalClusters = c.totalClusters;
        volume.files = c.files;
        EXPECT_EQ(Warnings(engine.engine, volume), c.warnings) << c.name;
        const char16_t* text = nullptr;
        // GetOverlapWarning returns 1 and fills the text only when some overlap was found; the
        // text is the warning and the scandisk advice joined by a space.
        EXPECT_EQ(engine->GetOverlapWarning(&text), c.warnings.empty() ? 0 : 1) << c.name;
        if (!c.warnings.empty()) {
            EXPECT_EQ(std::u16string(text), u"Some file seems got overlapped or has been changed in unusual way. "
                                            u"Run scandisk/checkdisk to solve the problem.");
        }
    }
}

TEST(FilePass, ASmallerVolumeReusesTheLargerMap)
{
    LoadedEngine engine;
    MemoryVolume large;
    large.totalClusters = 1000;
    // 1000 clusters give a map of 126 bytes, and /old marks clusters 900..909 in bytes 112 and
    // 113.
    large.files = {{u"/old", {{900, 10}}}};
    engine->AnalyzeVolume(&large, nullptr);
    EXPECT_EQ(engine->GetOverlapWarning(nullptr), 0);

    // Bytes past the small volume's map keep the first scan's marks.
    MemoryVolume small;
    small.totalClusters = 16;
    // The 16-cluster scan clears only the first 3 bytes, so cluster 905 still holds /old's mark
    // and /new is warned.
    small.files = {{u"/new", {{905, 1}}}};
    engine->AnalyzeVolume(&small, nullptr);
    EXPECT_EQ(engine->GetOverlapWarning(nullptr), 1);

    // The small map itself was cleared.
    MemoryVolume again;
    again.totalClusters = 16;
    again.files = {{u"/a", {{0, 16}}}};
    engine->AnalyzeVolume(&again, nullptr);
    EXPECT_EQ(engine->GetOverlapWarning(nullptr), 0);
}

TEST(FilePass, WarningsAccumulateUntilSetSummaryFile)
{
    LoadedEngine engine;
    MemoryVolume volume;
    volume.totalClusters = 100;
    volume.files = {{u"/x", {{0, 2}, {1, 1}}}};
    TempFolder folder;
    // Each summary takes a name of its own: the engine says which.
    auto warningLines = [&] {
        const std::string text = ReadBytes(folder.Path() / platform::ToUtf8(engine->GetSummaryFile()));
        size_t count = 0;
        for (size_t at = text.find(kWarning); at != std::string::npos; at = text.find(kWarning, at + 1))
            ++count;
        return count;
    };
    engine->SetSummaryFile(u"sum.txt", u"");
    // /x's second extent lies inside its first, so each scan adds one warning. The count reaches 2
    // with a second scan into the same summary and falls back to 1 once SetSummaryFile starts a
    // new one.
    engine->AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(warningLines(), 1u);
    engine->AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(warningLines(), 2u);
    engine->SetSummaryFile(u"sum.txt", u"");
    engine->AnalyzeVolume(&volume, nullptr);
    EXPECT_EQ(warningLines(), 1u);
}
