// The plug-in in the stand-in sidebar host, offscreen: registration, tiles for
// the volumes of a scripted volume table, acquisition by the tick, the
// property page, the saved history and shutdown during a scan.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "PluginIds.h"
#include "PropertyPage.h"
#include "platform/Library.h"
#include "platform/Settings.h"
#include "platform/Utf.h"
#include "sidebar/com/Server.h"
#include "sidebar/com/Variant.h"
#include "sidebar/host/HostServer.h"
#include "sidebar/host/OptionsFrame.h"
#include "sidebar/host/SidebarWindow.h"

using namespace com;
using namespace sidebar;

namespace {

// The plug-in libraries, the helper programs and the scripted volume-system plug-in are taken from
// the directory of the test binary.
QString BinDir() { return QCoreApplication::applicationDirPath(); }

// Five passes let events posted while earlier events are handled run too, before the test looks at
// the window.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Runs the event loop until `done` or ten seconds have passed.
bool Until(const std::function<bool()>& done)
{
    // The last call to done decides the result, so a condition that became true during the final
    // wait still counts.
    for (int i = 0; i < 1000 && !done(); ++i)
        QTest::qWait(10);
    return done();
}

// Every file gets two one-cluster extents at clusters 4i and 4i+2, so each one is split;
// ShutdownDuringAScan uses 60000 of them to have a scan still running when the window closes.
std::string ManyFiles(int count)
{
    std::string script = "VelkScript 1\nlabel\tBig\nserial\t00000003\nbytes\t4194304000\t2097152000\nclusters\t4096\t"
                         "1024000\t512000\n";
    for (int i = 0; i < count; ++i)
        script += "file\t/f" + std::to_string(i) + "\t" + std::to_string(i * 4) + "+1 " +
                  std::to_string(i * 4 + 2) + "+1\n";
    return script;
}

// Each test gets its own temporary folder for the configuration, the volume table, the history
// state and the installation, so no test sees another's saved history or settings.
class GdsHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path().toStdString();
        // setenv changes the whole test process, and the plug-in loaded in it reads these
        // variables; a 20 ms tick makes acquisition happen within the test.
        setenv("VELKLEVEL2_CONFIG_DIR", (m_root + "/config").c_str(), 1);
        setenv("VELKLEVEL2_VOLUME_TABLE", (m_root + "/table.txt").c_str(), 1);
        setenv("VELKLEVEL2_GDS_TICK_MS", "20", 1);
        // The level history the plug-in appends to: this test's own.
        setenv("XDG_STATE_HOME", (m_root + "/state").c_str(), 1);
        // xdg-open records what it was asked to open.
        QDir().mkpath(m_dir.path() + "/tools");
        // The xdg-open script appends its first argument to opened.txt and is put at the front of
        // PATH, so every page the plug-in opens can be read back by Opened.
        Write("tools/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + m_root + "/opened.txt'\n");
        QFile::setPermissions(m_dir.path() + "/tools/xdg-open", QFile::ReadOwner | QFile::ExeOwner);
        // The previous PATH is kept so that TearDown can restore it.
        m_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (m_root + "/tools:" + m_path).c_str(), 1);

        // In c.vscript the file /b lies in three separate extents while /a is one piece; d.vscript
        // holds a single one-cluster file.
        Write("c.vscript", "VelkScript 1\nlabel\tSystem\nserial\t00000001\nbytes\t409600\t229376\n"
                           "clusters\t4096\t100\t44\nfile\t/a\t0+10\nfile\t/b\t10+10 30+10 50+10\n");
        Write("d.vscript", "VelkScript 1\nlabel\tData\nserial\t00000002\nbytes\t409600\t409600\n"
                           "clusters\t4096\t100\t1\nfile\t/x\t0+1\n");
        // Table columns are letter, kind, volume system, label, serial, size, free space and
        // script; E is removable and so gets no tile.
        WriteTable("C\tfixed\tVelkScript\tSystem\t00000001\t409600\t229376\t" + m_root + "/c.vscript\n" +
                   // D's size cannot be read: its tile says so.
                   "D\tfixed\tVelkScript\tData\t00000002\t-\t-\t" + m_root + "/d.vscript\n" +
                   "E\tremovable\tVelkScript\tStick\t00000004\t409600\t0\t" + m_root + "/d.vscript\n");

        // The installation: the plug-in beside the engine, the volume access
        // and the scripted volume-system plug-in as fsm0.
        const QString install = m_dir.path() + "/install";
        QDir().mkpath(install);
        // The libraries are linked rather than copied, so the installation always runs the
        // libraries that were just built.
        for (const char* name : {"mountx.so", "vk2eng.so", "VelkLevel2gds.so"})
            ASSERT_TRUE(QFile::link(BinDir() + "/" + name, install + "/" + name)) << name;
        ASSERT_TRUE(QFile::link(BinDir() + "/scripted/fsm0.so", install + "/fsm0.so"));
        m_install = install.toStdString();
        // The host's classes are registered before the plug-in is, and the plug-in registers
        // through sidebar-regsvr whose exit code 0 means success.
        ASSERT_EQ(RegisterHostServer(), S_OK);
        ASSERT_EQ(Regsvr({QString::fromStdString(m_install) + "/VelkLevel2gds.so"}), 0);
        // InstallPath names the folder holding the linked libraries;
        // BrokenInstallationShowsOneTileAndTellsWhatIsMissing changes or removes it.
        SetInstallPath(m_install);
    }
    void TearDown() override
    {
        // The window, and with it the plug-in's objects, must go before CoFreeUnusedLibraries so
        // the plug-in library has no users left.
        window.reset();
        CoFreeUnusedLibraries();
        // PATH is put back and the tick variable dropped because setenv affected the whole test
        // process, not only this test.
        setenv("PATH", m_path.c_str(), 1);
        unsetenv("VELKLEVEL2_GDS_TICK_MS");
    }

    void Write(const std::string& name, const std::string& text) { std::ofstream(m_root + "/" + name) << text; }
    void WriteTable(const std::string& text) { Write("table.txt", text); }
    void SetInstallPath(const std::string& folder)
    {
        // A result of 0 means the setting was written.
        ASSERT_EQ(platform::WriteSettingString(u"HKEY_CURRENT_USER\\Software\\VelkLevel2\\Settings", u"InstallPath",
                                               platform::ToUtf16(folder)),
                  0);
    }
    // Output and errors are merged into one channel; a crash or kill returns -1 so it cannot pass
    // as exit code 0.
    int Regsvr(const QStringList& arguments, QString* output = nullptr)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(BinDir() + "/sidebar-regsvr", arguments);
        process.waitForFinished(30000);
        if (output != nullptr)
            *output = QString::fromUtf8(process.readAll());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    void Open()
    {
        // Each call builds a new window; the test expects exactly one plug-in to load, and its
        // panel is the first.
        window = std::make_unique<SidebarWindow>(Ambient{}, 0);
        window->show();
        ASSERT_EQ(window->LoadPlugins(), 1);
        Settle();
        panel = window->Panels()[0];
    }
    // ReleaseRemoved runs before the tiles are read, and the snippets come back in the model's
    // tile order.
    std::vector<std::u16string> Snippets()
    {
        panel->Model().ReleaseRemoved();
        std::vector<std::u16string> snippets;
        for (const Tile& tile : panel->Model().Tiles())
            snippets.push_back(tile.properties->snippet);
        return snippets;
    }
    std::string Opened()
    {
        // When nothing has been opened yet the file is missing and the result is empty, which
        // Until treats as not yet done.
        std::ifstream in(m_root + "/opened.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    QTemporaryDir m_dir;
    std::string m_root, m_install, m_path;
    std::unique_ptr<SidebarWindow> window;
    PanelWidget* panel = nullptr;
};

// Only true when there is at least one tile and every tile shows a level, so a tile still
// acquiring or failed keeps Until waiting.
bool Acquired(const std::vector<std::u16string>& snippets)
{
    if (snippets.empty())
        return false;
    for (const auto& s : snippets)
        if (!s.starts_with(u"Level: "))
            return false;
    return true;
}

TEST_F(GdsHost, RegistrationWritesTheClassesAndTheHostRecord)
{
    // Registration leaves exactly one plug-in record, with the class id, title and description
    // checked below.
    auto records = RegisteredPlugins();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].clsid, gds::CLSID_VelkLevel2Plugin);
    EXPECT_EQ(records[0].title, u"VelkLevel2 Plugin");
    EXPECT_EQ(records[0].description, u"Monitors fragmentation level of your local volumes.");
    EXPECT_TRUE(records[0].display);
    const std::u16string classKey = u"HKEY_CLASSES_ROOT\\CLSID\\{5B1C0E72-6A3D-4F18-8C27-93E41D0A6B55}";
    struct Value {
        std::u16string key, name, data;
    } values[] = {
        {classKey, u"", u"VelkLevel2Plugin"},
        {classKey + u"\\ProgID", u"", u"VelkLevel2Plugin.VelkLevel2Plugin.1"},
        {classKey + u"\\VersionIndependentProgID", u"", u"VelkLevel2Plugin.VelkLevel2Plugin"},
        {classKey + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
        {classKey + u"\\TypeLib", u"", u"{7E93B0A4-25C1-4B7D-A6E8-D05F1C3B8A62}"},
        {classKey + u"\\Description", u"", u"Monitors fragmentation level of your local volumes."},
        {classKey, u"AppID", u""},
        {u"HKEY_CLASSES_ROOT\\googleSidebarVelkLevel2Plugin.googleSidebarVelkLevel2PluginPlugin\\CurVer", u"",
         u"googleSidebarVelkLevel2Plugin.googleSidebarVelkLevel2PluginPlugin.1"},
        {u"HKEY_CLASSES_ROOT\\googleSidebarVelkLevel2Plugin.googleSidebarVelkLevel2PluginPlugin.1\\CLSID", u"",
         u"{5B1C0E72-6A3D-4F18-8C27-93E41D0A6B55}"},
        {u"HKEY_CLASSES_ROOT\\CLSID\\{C47A2E19-0B58-4D6E-9F31-2A8E5C7D9014}\\ProgID", u"",
         u"VelkLevel2Plugin.googleSidebarVelkLevel2PluginPluginPropertyPage.1"},
    };
    // Each value must exist (result 0) and hold the expected text; an empty expected text, as for
    // AppID, still needs the value to be present.
    for (const Value& v : values) {
        std::u16string data;
        EXPECT_EQ(platform::ReadSettingString(v.key, v.name, &data), 0) << platform::ToUtf8(v.key);
        EXPECT_EQ(platform::ToUtf8(data), platform::ToUtf8(v.data)) << platform::ToUtf8(v.key);
    }
    std::u16string path;
    ASSERT_EQ(platform::ReadSettingString(classKey + u"\\InprocServer32", u"", &path), 0);
    EXPECT_TRUE(path.ends_with(u"/VelkLevel2gds.so"));
    std::vector<std::u16string> subkeys;
    EXPECT_EQ(platform::ListSettingSubkeys(classKey, &subkeys), 0);
    EXPECT_NE(std::find(subkeys.begin(), subkeys.end(), u"Programmable"), subkeys.end());

    // Unregistering removes the plug-in record and the class key's default value.
    ASSERT_EQ(Regsvr({"-u", QString::fromStdString(m_install) + "/VelkLevel2gds.so"}), 0);
    EXPECT_TRUE(RegisteredPlugins().empty());
    EXPECT_NE(platform::ReadSettingString(classKey, u"", &path), 0);
    // The CLSID key itself stays.
    EXPECT_EQ(platform::ListSettingSubkeys(u"HKEY_CLASSES_ROOT\\CLSID", &subkeys), 0);
}

// sidebar-regsvr registers the host's classes first, so the plug-in's own
// answer to a missing host is seen by calling its registration directly.
TEST_F(GdsHost, RegistrationWithoutTheHostWarnsAndSucceeds)
{
    // The plug-in is unregistered and then the host's classes are removed, so the plug-in's own
    // DllRegisterServer finds no host.
    ASSERT_EQ(Regsvr({"-u", QString::fromStdString(m_install) + "/VelkLevel2gds.so"}), 0);
    ASSERT_EQ(UnregisterHostServer(), S_OK);
    platform::Library plugin;
    ASSERT_TRUE(plugin.Load(platform::ToUtf16(BinDir().toStdString() + "/VelkLevel2gds.so"))) << plugin.Error();
    const auto registerServer = plugin.Function<DllRegisterServerFn>("DllRegisterServer");
    ASSERT_NE(registerServer, nullptr);
    // The warning goes to stderr, so it is captured around the call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(registerServer(), S_OK);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("VelkLevel2: Google desktop search plug-in was not installed."), std::string::npos) << output;
    // With no host no plug-in record is written, yet the class's InprocServer32 value is still
    // set, as the check below shows.
    EXPECT_TRUE(RegisteredPlugins().empty());
    std::u16string path;
    EXPECT_EQ(platform::ReadSettingString(u"HKEY_CLASSES_ROOT\\CLSID\\{5B1C0E72-6A3D-4F18-8C27-93E41D0A6B55}"
                                          u"\\InprocServer32",
                                          u"", &path),
              0);
}

TEST_F(GdsHost, TilesAcquireOpenAndSurviveARestart)
{
    Open();
    // One tile per fixed volume, last to first, all acquired by the tick.
    ASSERT_EQ(panel->Model().Tiles().size(), 2u);
    EXPECT_EQ(panel->TitleLabel()->text(), QStringLiteral("VelkLevel2"));
    // The version comes from the installed plug-in file itself.
    EXPECT_TRUE(panel->Model().AboutText().starts_with(u"VelkLevel2 plugin for GDS. v.3.13\n"));
    // Acquisition runs on the 20 ms tick set in SetUp, so the wait ends once both tiles show a
    // level.
    ASSERT_TRUE(Until([&] { return Acquired(Snippets()); }));
    const auto& tiles = panel->Model().Tiles();
    EXPECT_TRUE(tiles[0].properties->heading.starts_with(u"C:\\ "));
    EXPECT_EQ(tiles[1].properties->heading, u"D:\\ size unknown; free space unknown");
    EXPECT_NE(tiles[1].properties->details.find(u"Size: unknown"), std::u16string::npos);
    EXPECT_EQ(tiles[0].properties->sourceLine, u"Double click to analyze your volume level.");
    EXPECT_NE(tiles[0].properties->details.find(u"Velk level: "), std::u16string::npos);
    EXPECT_NE(tiles[0].properties->details.find(u"Volume status comments:\r\n"), std::u16string::npos);
    // The snippet is "Level: " plus the value; the collapsed title below takes substr(7) to drop
    // those seven characters.
    const std::u16string levelC = tiles[0].properties->snippet;

    // Each measured level is in the history velk shows, once, whatever the
    // ticks do after it.
    for (int tick = 0; tick < 5; ++tick)
        QTest::qWait(25);
    // Five waits of 25 ms span more than six 20 ms ticks, so the check below also shows that later
    // ticks add no second scan.
    QProcess velk;
    velk.start(BinDir() + "/velk", {"history", "--json"});
    ASSERT_TRUE(velk.waitForFinished(30000));
    EXPECT_EQ(velk.exitCode(), 0) << velk.readAllStandardError().toStdString();
    // velk is run as a child process and inherits XDG_STATE_HOME, so it reads the history this
    // test's plug-in wrote.
    const QJsonDocument history = QJsonDocument::fromJson(velk.readAllStandardOutput());
    const QJsonArray volumes = history.object()["volumes"].toArray();
    ASSERT_EQ(volumes.size(), 2) << history.toJson().toStdString();
    for (const QJsonValue& volume : volumes) {
        EXPECT_EQ(volume["scans"].toArray().size(), 1) << history.toJson().toStdString();
        EXPECT_TRUE(volume["letter"] == "C" || volume["letter"] == "D") << history.toJson().toStdString();
    }

    // A double click opens the volume's analysis page.
    TilesView* view = panel->Tiles();
    // The double click lands in the middle of the first tile, the one for C.
    QTest::mouseDClick(view, Qt::LeftButton, {}, view->TileRect(0).center());
    ASSERT_TRUE(Until([&] { return !Opened().empty(); }));
    EXPECT_NE(Opened().find("/cgi-bin/analyze.cgi?"), std::string::npos) << Opened();
    EXPECT_NE(Opened().find("&src=gds"), std::string::npos);

    // Collapsed, the title carries the first volume's level.
    panel->SetDisplayState(kDisplayStateCollapsed);
    Settle();
    EXPECT_EQ(panel->TitleLabel()->text().toStdU16String(), u"VelkLevel2 (C:\\ " + levelC.substr(7) + u")");
    panel->SetDisplayState(kDisplayStateNormal);
    Settle();

    // Saved at close, restored at the next start without a new scan: the
    // volume table now has the volumes fail to open, which a scan would show.
    window.reset();
    // A tick of 600000 ms puts the next scan ten minutes away, so the tiles can only show what was
    // saved at close.
    setenv("VELKLEVEL2_GDS_TICK_MS", "600000", 1);
    Open();
    ASSERT_EQ(panel->Model().Tiles().size(), 2u);
    EXPECT_EQ(Snippets()[0], levelC);
    EXPECT_TRUE(Acquired(Snippets()));
}

TEST_F(GdsHost, PropertyPageChangesTheInterval)
{
    // The long tick keeps any scan from running while the page is used.
    setenv("VELKLEVEL2_GDS_TICK_MS", "600000", 1);
    Open();
    OptionsFrame* frame = panel->OpenOptions();
    ASSERT_NE(frame, nullptr);
    QWidget* page = frame->PageWidget(0);
    ASSERT_NE(page, nullptr);
    // The interval list and the Check button are found by their object names, id133 and id138.
    auto* list = page->findChild<QComboBox*>("id133");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentText(), QStringLiteral("monthly")); // 720 after InitNew
    ASSERT_EQ(list->count(), 5);
    EXPECT_FALSE(frame->ApplyButton()->isEnabled());
    list->setCurrentIndex(4);
    // setCurrentIndex alone does not emit activated, the signal of a user's choice, so it is
    // emitted by hand to make the page dirty.
    emit list->activated(4); // as a user's choice
    EXPECT_TRUE(frame->ApplyButton()->isEnabled());
    QTest::mouseClick(frame->ApplyButton(), Qt::LeftButton);
    Settle();
    LONG hours = 0;
    // Index 4 of the list is read back as an interval of 1 hour through the plug-in's own
    // interface, after Apply.
    auto plugin = ComPtr<IUnknown>(panel->Instance().Object()).As<gds::IgoogleSidebarVelkLevel2PluginPlugin>();
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->get_Value1(&hours), S_OK);
    EXPECT_EQ(hours, 1);
    // Check opens the update-check page with the plug-in's source.
    QTest::mouseClick(page->findChild<QPushButton*>("id138"), Qt::LeftButton);
    ASSERT_TRUE(Until([&] { return !Opened().empty(); }));
    EXPECT_NE(Opened().find("/cgi-bin/checkupdates.cgi?v="), std::string::npos);
    EXPECT_NE(Opened().find("&src=gds"), std::string::npos);
    frame->accept();
    Settle();

    // The interval is saved and restored with the history.
    window.reset();
    Open();
    plugin = ComPtr<IUnknown>(panel->Instance().Object()).As<gds::IgoogleSidebarVelkLevel2PluginPlugin>();
    ASSERT_EQ(plugin->get_Value1(&hours), S_OK);
    EXPECT_EQ(hours, 1);
}

// The tile only says the installation is broken; the host's stderr says what
// is missing: the setting, or the library in the folder it names.
TEST_F(GdsHost, BrokenInstallationShowsOneTileAndTellsWhatIsMissing)
{
    // One case points InstallPath at a folder that does not exist, the other removes the setting.
    const struct {
        bool set;
        const char* told;
    } kCases[] = {
        {true, "the volume access library cannot be loaded from \"InstallPath\" "},
        {false, "\"InstallPath\" is not set under HKEY_CURRENT_USER\\Software\\VelkLevel2\\Settings: run "
                "velklevel2-sidebar-setup"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.told);
        if (c.set)
            SetInstallPath(m_root + "/nowhere");
        else
            ASSERT_EQ(platform::DeleteSettingValue(u"HKEY_CURRENT_USER\\Software\\VelkLevel2\\Settings", u"InstallPath"), 0);
        // Only stderr written while the plug-in loads in Open is captured and searched for the
        // case's message.
        testing::internal::CaptureStderr();
        Open();
        const std::string told = testing::internal::GetCapturedStderr();
        ASSERT_EQ(panel->Model().Tiles().size(), 1u);
        EXPECT_EQ(panel->Model().Tiles()[0].properties->heading, u"Installation broken.");
        EXPECT_EQ(panel->Model().Tiles()[0].properties->snippet, u"Please reinstall the plugin.");
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        // The window is closed after each case so the next one loads the plug-in afresh.
        window.reset();
    }
}

TEST_F(GdsHost, ShutdownDuringAScan)
{
    // Only C remains in the table, with 60000 split files, so its scan is still running when the
    // window closes.
    Write("big.vscript", ManyFiles(60000));
    WriteTable("C\tfixed\tVelkScript\tBig\t00000003\t4194304000\t2097152000\t" + m_root + "/big.vscript\n");
    Open();
    // The test waits for the scan to have started before closing.
    ASSERT_TRUE(Until([&] {
        auto s = Snippets();
        return !s.empty() && s[0] == u"Acquiring...";
    }));
    const auto started = std::chrono::steady_clock::now();
    window.reset();
    // Closing the window during the scan must return within ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    CoFreeUnusedLibraries();
}

} // namespace
