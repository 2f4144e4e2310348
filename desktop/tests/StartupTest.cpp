// The command line, binding the libraries, and the store folder.

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "App.h"
#include "MainDialog.h"
#include "ProcessState.h"
#include "Templates.h"
#include "DesktopFixture.h"
#include "platform/Settings.h"
#include "platform/Utf.h"

namespace {

using desktop::CVelkLevel2App;

// Each row gives the arguments after the program name and the switches expected from them. Only a
// line that is exactly "-m" or exactly "-d" sets anything: "-m" gives a cache size of 65536, while
// both switches together, a trailing blank, a doubled dash, or extra Qt options all give the
// defaults.
TEST(Switches, OnlyTheExactTextsCount)
{
    struct Case {
        std::vector<const char*> args;
        int cacheSize;
        bool dumpMode;
    };
    const Case cases[] = {
        {{}, 0, false},
        {{"-m"}, 65536, false},
        {{"-d"}, 0, true},
        {{"-M"}, 0, false},
        {{"-D"}, 0, false},
        {{"-m "}, 0, false}, // a quoted trailing blank
        {{"-m", "-d"}, 0, false},
        {{"-d", "-m"}, 0, false},
        {{"-m", "-platform", "offscreen"}, 0, false}, // Qt's options are part of the line
        {{"--m"}, 0, false},
    };
    for (const Case& c : cases) {
        // The program name goes in argv[0], and CommandLineOf leaves it out of the line. The last
        // check shows this: three entries give "-m -d".
        std::vector<char*> argv{const_cast<char*>("VelkLevel2")};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        const std::u16string line = desktop::CommandLineOf(static_cast<int>(argv.size()), argv.data());
        const desktop::Switches s = desktop::ParseSwitches(line);
        EXPECT_EQ(s.cacheSize, c.cacheSize) << platform::ToUtf8(line);
        EXPECT_EQ(s.dumpMode, c.dumpMode) << platform::ToUtf8(line);
    }
    // Writable arrays rather than string literals, so argv can hold plain char* without a cast.
    char name[] = "VelkLevel2", m[] = "-m", d[] = "-d";
    char* argv[] = {name, m, d};
    EXPECT_EQ(desktop::CommandLineOf(3, argv), u"-m -d");
}

// The program started as a user starts it, from a folder that lacks a library.
class MissingLibrary : public desktoptest::DesktopFixture {
protected:
    // exitCode stays -1 when the process did not end through exit, for example when a signal ended
    // it.
    struct Outcome {
        int exitCode = -1;
        std::string err;
    };
    // Builds a private bin folder holding the program and only the named libraries. It runs the
    // program from there with LD_LIBRARY_PATH unset, so no library outside that folder can be
    // found, and returns the exit code and everything written to stderr.
    Outcome RunProgramWith(const std::vector<std::string>& libraries)
    {
        const std::string bin = m_dir + "/bin";
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(VELKLEVEL2_PATH, bin + "/VelkLevel2");
        for (const auto& name : libraries)
            std::filesystem::copy_file(std::string(VELK_BIN_DIR) + "/" + name, bin + "/" + name);
        // The offscreen Qt platform lets the program start without a display. stdin and stdout are
        // emptied, and stderr goes to a file that is read back below; the single quotes keep the
        // paths whole.
        const std::string command = "env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen '" + bin +
                                    "/VelkLevel2' </dev/null >/dev/null 2>'" + m_dir + "/stderr'";
        Outcome o;
        const int rc = std::system(command.c_str());
        // std::system returns a wait status, and WIFEXITED and WEXITSTATUS turn it into the exit
        // code.
        o.exitCode = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        std::ifstream in(m_dir + "/stderr");
        std::stringstream s;
        s << in.rdbuf();
        o.err = s.str();
        return o;
    }
};

TEST_F(MissingLibrary, WithoutMountxTheProgramSaysSoAndEnds)
{
    // Only mountx.so is left out of the folder, so the message must name mountx.
    const Outcome o = RunProgramWith({"libvelk_platform.so", "libvelk_gui.so", "vk2eng.so"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("VelkLevel2: Cannot find required DLL (mountx), please reinstall application.\n"),
              std::string::npos)
        << o.err;
}

TEST_F(MissingLibrary, WithoutTheEngineTheProgramSaysSoAndEnds)
{
    const Outcome o = RunProgramWith({"libvelk_platform.so", "libvelk_gui.so", "mountx.so"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("VelkLevel2: Cannot find required DLL (vk2eng), please reinstall application.\n"),
              std::string::npos)
        << o.err;
    // The message names only the library that is actually missing; mountx, which is present, must
    // not appear at all.
    EXPECT_EQ(o.err.find("mountx"), std::string::npos) << o.err;
}

class StoreFolder : public desktoptest::DesktopFixture {
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        // Every store-folder call needs bound components, so a bind failure stops the test here.
        ASSERT_TRUE(m_app.BindComponents());
    }
    void TearDown() override
    {
        // ExitInstance runs before the fixture's own teardown, reversing the order of SetUp.
        m_app.ExitInstance();
        DesktopFixture::TearDown();
    }
    // These tests expect the process's current folder to follow the store folder, so they read it
    // from here.
    static std::string Cwd() { return std::filesystem::current_path().string(); }
    CVelkLevel2App m_app;
    // Used as the owner for questions. The tests show that only a non-null owner lets
    // EnsureStoreFolder ask the user anything.
    QWidget m_owner;
};

TEST_F(StoreFolder, DefaultsToOmbrixInHomeAndIsMadeByTheFirstCheck)
{
    const std::string folder = m_dir + "/home/Ombrix";
    EXPECT_EQ(platform::ToUtf8(m_app.StoreFolder()), folder);
    // Start-up only computes the path; the folder appears only after the first EnsureStoreFolder.
    EXPECT_FALSE(std::filesystem::exists(folder)) << "not made at start-up";
    // A null owner is enough here because the folder can be made: the call creates it and changes
    // into it without asking anything.
    EXPECT_TRUE(m_app.EnsureStoreFolder(nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(Cwd(), folder);
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(StoreFolder, AFolderThatCannotBeMadeIsOnlyAskedAboutOnTheGuiThread)
{
    const std::string missing = m_dir + "/no/such/parent";
    // The setting calls return 0 on success. The saved folder's parent does not exist, so the
    // folder cannot be created.
    ASSERT_EQ(platform::WriteSettingString(desktop::kSettingsKey, desktop::kStoreFolderValue,
                                           platform::ToUtf16(missing)),
              0);
    m_app.ExitInstance();
    // Binding again makes the app read the setting that was just written.
    ASSERT_TRUE(m_app.BindComponents());
    EXPECT_EQ(platform::ToUtf8(m_app.StoreFolder()), missing);

    // The worker: no question, no folder.
    EXPECT_FALSE(m_app.EnsureStoreFolder(nullptr));
    EXPECT_TRUE(m_messages.empty());

    // No: the scan does not start.
    m_answers = {gui::kAnswerNo};
    // The fixture answers the box with the reply held in m_answers.
    EXPECT_FALSE(m_app.EnsureStoreFolder(&m_owner));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Store folder not found.\nWould you like to select another one?");
    EXPECT_EQ(m_messages[0].buttons, gui::MessageButtons::YesNo);
    EXPECT_EQ(m_messages[0].icon, gui::MessageIcon::Warning);

    // Yes: the user picks another folder, and the scan goes on there.
    const std::string chosen = m_dir + "/chosen";
    std::filesystem::create_directories(chosen);
    QString title;
    // The chooser stands in for the folder dialog: it records the title it is shown and returns
    // the prepared folder.
    m_app.SetFolderChooser([&](QWidget*, const QString& t) {
        title = t;
        return QString::fromStdString(chosen);
    });
    m_answers = {gui::kAnswerYes};
    EXPECT_TRUE(m_app.EnsureStoreFolder(&m_owner));
    EXPECT_EQ(title, "Select new store folder:");
    EXPECT_EQ(platform::ToUtf8(m_app.StoreFolder()), chosen);
    EXPECT_EQ(Cwd(), chosen);
    std::u16string saved;
    // The choice is also written to the settings, so a later start uses it.
    EXPECT_EQ(platform::ReadSettingString(desktop::kSettingsKey, desktop::kStoreFolderValue, &saved), 0);
    EXPECT_EQ(platform::ToUtf8(saved), chosen);
}

TEST_F(StoreFolder, SetStoreFolderRefusesAMissingFolderAndAFailedSave)
{
    // Kept so the test can show that each refused call leaves the store folder unchanged.
    const std::u16string before = m_app.StoreFolder();
    m_app.SetStoreFolder(platform::ToUtf16(m_dir + "/gone"), &m_owner);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Folder doesn't exist.");
    EXPECT_EQ(m_messages[0].caption, "VelkLevel2");
    EXPECT_EQ(m_app.StoreFolder(), before);

    // A settings folder under a plain file cannot be written, even by root.
    Write("plain", "x");
    ::setenv("VELKLEVEL2_CONFIG_DIR", (m_dir + "/plain/config").c_str(), 1);
    m_messages.clear();
    // The folder exists, so only the save of the setting can fail; the store folder must stay as
    // it was.
    m_app.SetStoreFolder(platform::ToUtf16(m_dir), &m_owner);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Cannot access system registry to save new store folder.");
    EXPECT_EQ(m_app.StoreFolder(), before);

    ::setenv("VELKLEVEL2_CONFIG_DIR", (m_dir + "/config").c_str(), 1);
    m_messages.clear();
    m_app.SetStoreFolder(platform::ToUtf16(m_dir), &m_owner);
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(platform::ToUtf8(m_app.StoreFolder()), m_dir);
    EXPECT_EQ(Cwd(), m_dir);
}

namespace dumps {

// A gcore first on PATH that writes the start of a core file to the name it
// is given (prefix.pid), or fails; restores PATH when done.
class FakeGcore {
public:
    // PATH is saved first so that the destructor can put it back.
    FakeGcore(const std::string& folder, bool succeed) : m_savedPath(std::getenv("PATH"))
    {
        const std::string script = folder + "/gcore";
        // On success the script writes a fixed run of bytes to "$2.$3", and the dump tests measure
        // these with Size. On failure it exits with status 1 and writes nothing.
        std::ofstream(script) << "#!/bin/sh\n"
                              << (succeed ? "printf '\\177ELF\\2\\1\\1\\0\\0\\0\\0\\0\\0\\0\\0\\0\\4\\0' > \"$2.$3\"\n"
                                          : "exit 1\n");
        ::chmod(script.c_str(), 0700);
        ::setenv("PATH", (folder + ":" + m_savedPath).c_str(), 1);
    }
    ~FakeGcore() { ::setenv("PATH", m_savedPath.c_str(), 1); }
    // Copying is deleted so that PATH is restored exactly once.
    FakeGcore(const FakeGcore&) = delete;
    FakeGcore& operator=(const FakeGcore&) = delete;

private:
    std::string m_savedPath;
};

class SaveState : public desktoptest::DesktopFixture {
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        std::filesystem::create_directories(m_dir + "/bin");
        std::filesystem::create_directories(m_dir + "/store");
        // Dumps go into the current folder, so the test changes into store, and Exists and Size
        // look there.
        ASSERT_EQ(::chdir((m_dir + "/store").c_str()), 0);
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(m_dir + "/store/" + name); }
    std::uintmax_t Size(const std::string& name) const
    {
        return std::filesystem::file_size(m_dir + "/store/" + name);
    }
};

// Number 0 is taken by a real file and number 1 by a symlink, so the saver writes
// minidump-0-1.dmp, then minidump-1-1.dmp, then minidump-2.dmp. The old dump keeps its 100000
// bytes, the link's target keeps its 14 bytes, and NextNumber ends at 3.
TEST_F(SaveState, DumpsAreNumberedFromZeroAndNeverReplaceAFile)
{
    // A dump of an earlier run under the first number, and a link planted
    // under the second that points at a file of the user's.
    Write("store/minidump-0.dmp", std::string(100000, 'x'));
    Write("victim", "the user's own");
    ASSERT_EQ(::symlink((m_dir + "/victim").c_str(), (m_dir + "/store/minidump-1.dmp").c_str()), 0);
    FakeGcore gcore(m_dir + "/bin", true);
    desktop::ProcessStateSaver saver;
    for (const char* name : {"minidump-0-1.dmp", "minidump-1-1.dmp", "minidump-2.dmp"}) {
        EXPECT_TRUE(saver.Save()) << name;
        EXPECT_EQ(saver.LastFile(), name);
        ASSERT_TRUE(Exists(name)) << name;
        EXPECT_EQ(Size(name), 18u) << name;
        // Each dump may be read and written by its owner only.
        EXPECT_EQ(std::filesystem::status(m_dir + "/store/" + name).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << name;
    }
    EXPECT_EQ(Size("minidump-0.dmp"), 100000u);
    EXPECT_TRUE(std::filesystem::is_symlink(m_dir + "/store/minidump-1.dmp"));
    EXPECT_EQ(std::filesystem::file_size(m_dir + "/victim"), 14u);
    EXPECT_FALSE(Exists("minidump-3.dmp"));
    EXPECT_EQ(saver.NextNumber(), 3u);
}

TEST_F(SaveState, AFailedOrImpossibleDumpLeavesNoFileAndStillTakesItsNumber)
{
    // Lists every name in the store folder, to prove that nothing else was left behind.
    const auto names = [this] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir + "/store"))
            found.insert(entry.path().filename().string());
        return found;
    };
    {
        FakeGcore gcore(m_dir + "/bin", false);
        desktop::ProcessStateSaver saver;
        Write("store/minidump-0.dmp", "stale");
        // When gcore fails, no file is left and LastFile is empty. Number 0 is still used up, so
        // NextNumber becomes 1.
        EXPECT_FALSE(saver.Save());
        EXPECT_EQ(saver.LastFile(), "");
        EXPECT_EQ(names(), std::set<std::string>{"minidump-0.dmp"}) << "no temporary left either";
        EXPECT_EQ(Size("minidump-0.dmp"), 5u) << "a file we did not make stays as it is";
        EXPECT_EQ(saver.NextNumber(), 1u);
    }
    {
        FakeGcore gcore(m_dir + "/bin", true);
        // This saver is given a library that cannot be found, so every Save fails, yet each one
        // still takes a number: two failures leave NextNumber at 2.
        desktop::ProcessStateSaver missing(u"NoSuchDbgHelp.DLL");
        EXPECT_FALSE(missing.Save());
        EXPECT_FALSE(missing.Save());
        EXPECT_EQ(missing.NextNumber(), 2u);
        EXPECT_EQ(names(), std::set<std::string>{"minidump-0.dmp"});
    }
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(SaveState, TheButtonShowsOnlyWithTheCacheSwitchAndDumpsIntoTheCurrentFolder)
{
    FakeGcore gcore(m_dir + "/bin", true);
    // 0 stands for no cache switch; kCacheSizeForSwitch is the value that the -m switch gives.
    for (const int cacheSize : {0, desktop::kCacheSizeForSwitch}) {
        CVelkLevel2App app;
        app.SetSwitches({cacheSize, false});
        ASSERT_TRUE(app.BindComponents());
        desktop::CVelkLevel2Dlg dialog(app);
        auto* button = dialog.Controls().Get<QPushButton>(desktop::id::kSaveState);
        EXPECT_EQ(button->isHidden(), cacheSize == 0) << cacheSize;
        if (cacheSize != 0) {
            // The expected name comes from a fresh saver's NextNumber, read before the click.
            const std::string next = "minidump-" + std::to_string(desktop::ProgramStateSaver().NextNumber()) + ".dmp";
            button->click();
            EXPECT_TRUE(Exists(next)) << next;
        }
        // Each round calls ExitInstance so that the next app binds from scratch.
        app.ExitInstance();
    }
    EXPECT_TRUE(m_messages.empty());
}

} // namespace dumps

} // namespace

namespace {

// A volume list that takes its time (large volumes' free space is counted):
// the dialog shows meanwhile, waits with its list and Get, and fills them
// when the list comes; a failed loading ends the program as at start-up.
class SlowListing : public desktoptest::DesktopFixture {
protected:
    struct Seen {
        // The enabled flags start true and the counts start at -1, so a dialog that never disables
        // its controls, or is never inspected, fails the checks.
        bool shown = false, listEnabled = true, getEnabled = true;
        QString phase, storeFolder;
        int volumesWhileLoading = -1, volumesAfter = -1;
        bool getEnabledAfter = false;
    };

    // Runs the program's dialog with a loading held until `hold` has passed
    // since the dialog showed; `loader` makes the result.
    bool RunHeld(std::function<desktop::LoadedComponents()> loader, Seen* seen, bool closeWhileLoading = false)
    {
        // The loader blocks on a shared future that only the modal callback releases. So the
        // dialog is always shown and inspected while the loading is still held back.
        auto gate = std::make_shared<std::promise<void>>();
        std::shared_future<void> opened = gate->get_future().share();
        m_app.SetComponentLoader([opened, loader] {
            opened.wait();
            return loader();
        });
        // Started only when closing during loading, and joined after RunDialog, so the thread
        // never outlives the test.
        std::thread releaser;
        WhenModal([&](QDialog* shown) {
            auto* dialog = static_cast<desktop::CVelkLevel2Dlg*>(shown);
            const auto& controls = dialog->Controls();
            // These values are read while the loader is still blocked, so they describe the dialog
            // during loading.
            seen->shown = dialog->Loading();
            seen->listEnabled = controls.Control(desktop::id::kVolumes)->isEnabled();
            seen->getEnabled = controls.Control(desktop::id::kGet)->isEnabled();
            seen->phase = controls.Get<QLabel>(desktop::id::kPhase)->text();
            seen->volumesWhileLoading = controls.Get<QComboBox>(desktop::id::kVolumes)->count();
            seen->storeFolder = controls.Get<QLineEdit>(desktop::id::kStoreFolder)->text();
            if (closeWhileLoading) {
                // The loading ends after the window is gone.
                releaser = std::thread([gate] {
                    // The delay gives the dialog time to close before the loading is allowed to
                    // finish.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    gate->set_value();
                });
                dialog->CloseDialog();
                return;
            }
            // The loader is released only after the loading state has been recorded.
            gate->set_value();
            // Parented to the dialog so it is deleted with it; it checks the dialog every 10 ms.
            auto* poll = new QTimer(dialog);
            poll->setInterval(10);
            QObject::connect(poll, &QTimer::timeout, dialog, [dialog, poll, seen] {
                auto* volumes = dialog->Controls().Get<QComboBox>(desktop::id::kVolumes);
                // Keeps waiting while the loading runs; it stops once the loading has finished or
                // has failed.
                if (dialog->Loading() && !dialog->LoadingFailed())
                    return;
                poll->stop();
                seen->volumesAfter = volumes->count();
                seen->getEnabledAfter = dialog->Controls().Control(desktop::id::kGet)->isEnabled();
                dialog->CloseDialog();
            });
            poll->start();
        });
        // Per the failing-load test, RunDialog returns false when the loading failed.
        const bool ran = m_app.RunDialog();
        if (releaser.joinable())
            releaser.join();
        return ran;
    }

    desktop::CVelkLevel2App m_app;
};

TEST_F(SlowListing, TheDialogShowsAtOnceAndFillsItsListWhenTheListComes)
{
    // Two table lines give the two volumes that volumesAfter expects.
    Table({Line('C', "demo.vscript"), Line('D', "demo.vscript", "Data")});
    Seen seen;
    EXPECT_TRUE(RunHeld(&desktop::CVelkLevel2App::LoadComponents, &seen));
    EXPECT_TRUE(seen.shown) << "the dialog waited for the list";
    EXPECT_FALSE(seen.listEnabled);
    EXPECT_FALSE(seen.getEnabled);
    EXPECT_EQ(seen.phase, QStringLiteral("Reading the volumes..."));
    EXPECT_EQ(seen.volumesWhileLoading, 0);
    EXPECT_EQ(seen.storeFolder.toStdString(), m_dir + "/home/Ombrix") << "the store folder waited for the list";
    EXPECT_EQ(seen.volumesAfter, 2);
    EXPECT_TRUE(seen.getEnabledAfter);
    EXPECT_NE(m_app.Components(), nullptr);
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(SlowListing, ALoadingThatFailsEndsTheProgramWithTheStartUpMessage)
{
    Seen seen;
    const bool ran = RunHeld(
        [] {
            desktop::LoadedComponents failed;
            // A VolumeAccess failure must produce the start-up message that names mountx.
            failed.failure.component = client::Component::VolumeAccess;
            failed.failure.status = 126;
            return failed;
        },
        &seen);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(seen.shown);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, QStringLiteral("Cannot find required DLL (mountx), please reinstall application."));
}

TEST_F(SlowListing, ClosedBeforeTheListCameTheProgramEndsNormally)
{
    Seen seen;
    EXPECT_TRUE(RunHeld(&desktop::CVelkLevel2App::LoadComponents, &seen, true));
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(m_messages.empty());
}

} // namespace
