// The front ends' middle against the real mountx and vk2eng, with the
// scripted plug-in standing in for the volume-system plug-ins.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "Components.h"
#include "DemoVolume.h"
#include "LevelHistory.h"
#include "Scan.h"
#include "common/LevelComments.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace client {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder holding the demo script and a one-line volume table that
// names it as C. Config, volume table and state are pointed into that folder, so the default
// history lands under its state subfolder.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scratch.emplace("client");
        m_dir = m_scratch->Dir();
        // An empty Dir means mkdtemp failed; the assertion ends the test before any file is
        // written to a bad path.
        ASSERT_FALSE(m_dir.empty());
        m_scratch->Write("demo.vscript", clienttest::kDemoScript);
        m_scratch->Write("table.txt", clienttest::ScriptVolumeLine('C', m_dir + "/demo.vscript") + "\n");
        ::setenv("VELKLEVEL2_CONFIG_DIR", (m_dir + "/config").c_str(), 1);
        ::setenv("VELKLEVEL2_VOLUME_TABLE", (m_dir + "/table.txt").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (m_dir + "/state").c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("VELKLEVEL2_WEB_BASE");
        // Destroying the ScratchFolder removes everything in it, including the history database
        // the scan test wrote.
        m_scratch.reset();
    }

    LoadRequest Request() const
    {
        LoadRequest r;
        // The libraries come from BIN_DIR, and the volume plug-ins come from its scripted
        // subfolder.
        r.folder = platform::ToUtf16(BIN_DIR);
        r.pluginFolder = platform::ToUtf16(BIN_DIR "/scripted");
        return r;
    }

    std::optional<clienttest::ScratchFolder> m_scratch;
    std::string m_dir;
};

TEST_F(ClientTest, AFailedLoadNamesTheLibraryAndAStatusOfTheTable)
{
    // A folder with no libraries, one with mountx only, one whose "engine" is
    // a library without the engine's exports.
    const std::string empty = m_dir + "/empty", mountxOnly = m_dir + "/mountx-only", wrong = m_dir + "/wrong";
    for (const std::string& folder : {empty, mountxOnly, wrong})
        fs::create_directories(folder);
    for (const std::string& folder : {mountxOnly, wrong})
        fs::copy_file(BIN_DIR "/mountx.so", folder + "/mountx.so");
    // This vk2eng.so is a copy of mountx.so. It loads, but it lacks the engine's export, so the
    // failure is kProcNotFound rather than kModuleNotFound.
    fs::copy_file(BIN_DIR "/mountx.so", wrong + "/vk2eng.so");

    struct Case {
        std::string folder;
        Component component;
        int status;
        const char* inCause;
    };
    // Each folder gets one step further than the one before it: no mountx, then no engine, then an
    // engine without CreateVelkLevelEngine.
    const Case cases[] = {
        {empty, Component::VolumeAccess, platform::status::kModuleNotFound, "mountx.so"},
        {mountxOnly, Component::Engine, platform::status::kModuleNotFound, "vk2eng.so"},
        {wrong, Component::Engine, platform::status::kProcNotFound, "CreateVelkLevelEngine"},
    };
    for (const Case& c : cases) {
        LoadRequest request = Request();
        request.folder = platform::ToUtf16(c.folder);
        LoadFailure failure;
        EXPECT_EQ(Components::Load(request, &failure), nullptr) << c.folder;
        EXPECT_EQ(failure.component, c.component) << c.folder;
        EXPECT_EQ(failure.status, c.status) << c.folder;
        EXPECT_NE(platform::ToUtf8(failure.cause).find(c.inCause), std::string::npos) << platform::ToUtf8(failure.cause);
        // Every status a failed load gives must have a known message, not the "Unknown" fallback.
        EXPECT_EQ(platform::ToUtf8(StatusMessage(failure.status)).find("Unknown"), std::string::npos);
    }
    // The message text comes first, then "(status N)", and then ": cause" when a cause is given.
    EXPECT_EQ(StatusMessage(126), u"The specified module could not be found. (status 126)");
    EXPECT_EQ(StatusMessage(127, u"x.so lacks y"), u"The specified procedure could not be found. (status 127): x.so lacks y");
}

// The base the engine library builds its addresses on, read through its
// export: it follows VELKLEVEL2_WEB_BASE, and there is none without the library.
TEST_F(ClientTest, TheWebBaseComesFromTheEngineLibrary)
{
    const std::u16string empty = platform::ToUtf16(m_dir + "/empty");
    fs::create_directories(m_dir + "/empty");
    EXPECT_EQ(platform::ToUtf8(EngineWebBase(empty)), "");
    EXPECT_EQ(platform::ToUtf8(EngineWebBase(platform::ToUtf16(BIN_DIR))), "https://www.ombrix.example");

    ::setenv("VELKLEVEL2_WEB_BASE", "https://mirror.test", 1);
    // Loading components loads the engine library into the process, so the later EngineWebBase on
    // the empty folder finds it there.
    std::unique_ptr<Components> components = Components::Load(Request(), nullptr);
    ASSERT_NE(components, nullptr);
    EXPECT_EQ(platform::ToUtf8(components->WebBase()), "https://mirror.test");
    // A caller without components reads the engine library the process holds.
    EXPECT_EQ(platform::ToUtf8(EngineWebBase(empty)), "https://mirror.test");
    ::unsetenv("VELKLEVEL2_WEB_BASE");
    // Unsetting the variable changes the answer on existing components, so the base follows the
    // variable rather than being fixed at Load.
    EXPECT_EQ(platform::ToUtf8(components->WebBase()), "https://www.ombrix.example");
}

// What a front end's screen sees; stops the scan at the first file when asked.
struct Recorder : ScanReports {
    void Started() override { calls += "start "; }
    void FileProgress(int) override
    {
        // "file" is recorded once however many progress calls come, so the expected string does
        // not depend on the file count.
        if (calls.find("file") == std::string::npos)
            calls += "file ";
        // Stopping inside FileProgress clears m_run before Answer runs, so that same callback
        // already answers 0.
        if (stopAtFirstFile && driver)
            driver->Stop();
    }
    int FilesDone() override
    {
        calls += "files-done ";
        return 1;
    }
    void Ended() override { calls += "end"; }
    std::string calls;
    bool stopAtFirstFile = false;
    ScanDriver* driver = nullptr;
};

TEST_F(ClientTest, ListsOpensScansStopsAndKeepsTheHistory)
{
    LoadFailure failure;
    std::unique_ptr<Components> components = Components::Load(Request(), &failure);
    ASSERT_NE(components, nullptr) << platform::ToUtf8(failure.cause);
    // A second set in the same process shares the loaded libraries.
    std::unique_ptr<Components> second = Components::Load(Request(), &failure);
    ASSERT_NE(second, nullptr);
    // Each Load makes its own engine, even though the libraries are shared.
    EXPECT_NE(second->Engine(), components->Engine());
    second.reset();

    const std::vector<ListedVolume> volumes = components->ListVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].letter, u'C');
    // FindVolume gives the index in the listed volumes, and -1 for a letter not in the table.
    EXPECT_EQ(components->FindVolume(u'C'), 0);
    EXPECT_EQ(components->FindVolume(u'D'), -1);

    // A summary into a folder of our own.
    components->Engine()->SetReportFolder(platform::ToUtf16(m_dir).c_str());
    OpenedVolume opened = components->OpenForScan(0, ReportChoice{true, false, false});
    ASSERT_EQ(opened.status, 0);
    Recorder recorder;
    ScanDriver driver(recorder);
    driver.Run(*components->Engine(), opened.volume);
    EXPECT_EQ(recorder.calls, "start file files-done end");
    const ScanFigures finished = ReadFigures(*components->Engine());
    EXPECT_FALSE(finished.interrupted);
    // The demo script's factors are 2.6, 1936/710 and 256/130. Their product is about 13.96, and
    // log10 + 1 is about 2.14, which the level gives as 2.1.
    EXPECT_DOUBLE_EQ(finished.velkLevel, 2.1);
    EXPECT_EQ(finished.filesScanned, 3);
    EXPECT_EQ(finished.statusComment, StatusComment(true, 2.1));
    const std::string summary = platform::ToUtf8(components->Engine()->GetSummaryFile());
    // The summary path may be relative; it is then taken against m_dir, the folder set by
    // SetReportFolder.
    EXPECT_TRUE(fs::exists(summary.starts_with("/") ? summary : m_dir + "/" + summary)) << summary;

    // Stopped at its first file: no verdict.
    opened = components->OpenForScan(0, ReportChoice{});
    ASSERT_EQ(opened.status, 0);
    Recorder stopper;
    ScanDriver stopping(stopper);
    stopper.stopAtFirstFile = true;
    stopper.driver = &stopping;
    stopping.Run(*components->Engine(), opened.volume);
    const ScanFigures stopped = ReadFigures(*components->Engine());
    EXPECT_TRUE(stopped.interrupted);
    EXPECT_TRUE(stopped.statusComment.empty());

    // Both go into the history, kept by what the volume is.
    std::vector<std::string> notices;
    std::string error;
    // Both records go in one call; empty notices mean no database was set aside.
    ASSERT_TRUE(AppendToLevelHistory({MakeHistoryRecord(u'C', volumes[0].description, finished),
                                      MakeHistoryRecord(u'C', volumes[0].description, stopped)},
                                     &notices, &error))
        << error;
    EXPECT_TRUE(notices.empty());
    LevelHistory history;
    std::string notice;
    ASSERT_TRUE(history.Open(DefaultHistoryPath(), &notice, &error)) << error;
    std::vector<HistoryRecord> records;
    ASSERT_TRUE(history.Read(&records, &error)) << error;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].volume, VolumeIdentity(u'C'));
    EXPECT_EQ(records[0].label, "Demo");
    EXPECT_EQ(records[0].letter, "C");
    EXPECT_DOUBLE_EQ(records[0].velkLevel, 2.1);
    // Exactly one of the two records is interrupted, and this check does not depend on which
    // position holds it.
    EXPECT_EQ(records[0].interrupted + records[1].interrupted, 1);
}

TEST_F(ClientTest, AVolumeThatCannotBeOpenedGivesItsStatusAndSetsNothing)
{
    // The table is rewritten before Load with a script path that does not exist, so listing works
    // but opening fails.
    std::ofstream(m_dir + "/table.txt") << "C\tfixed\tVelkScript\tDemo\t1A2B3C4D\t409600\t229376\t" + m_dir +
                                               "/gone.vscript\n";
    std::unique_ptr<Components> components = Components::Load(Request(), nullptr);
    ASSERT_NE(components, nullptr);
    // Even with every report asked for, a failed open gives a null volume and a nonzero status
    // with a known message.
    const OpenedVolume opened = components->OpenForScan(0, ReportChoice{true, true, true});
    EXPECT_EQ(opened.volume, nullptr);
    EXPECT_NE(opened.status, 0);
    EXPECT_EQ(platform::ToUtf8(StatusMessage(opened.status)).find("Unknown"), std::string::npos);
}

} // namespace
} // namespace client
