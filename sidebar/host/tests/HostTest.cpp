// The host's server and the plug-in lifecycle, without a window.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

#include "HostFixture.h"
#include "platform/Settings.h"
#include "platform/Utf.h"
#include "sidebar/com/Stream.h"
#include "sidebar/com/Variant.h"
#include "sidebar/com/tests/SlotCall.h"
#include "sidebar/host/PluginInstance.h"

using namespace com;
using namespace sidebar;

namespace {

// Matches by suffix, so the test needs no bin directory: any path from LoadedServers that ends in
// the given file name counts as loaded.
bool Loaded(const char* file)
{
    auto servers = LoadedServers();
    return std::any_of(servers.begin(), servers.end(), [&](const std::string& p) { return p.ends_with(file); });
}

// Builds a zero-based VT_ARRAY of VT_VARIANT with one BSTR per text, read as name/value pairs;
// {u"Title", u"Other"} gives elements 0 and 1. The caller owns the result and must VariantClear
// it.
VARIANT Pairs(std::initializer_list<const char16_t*> texts)
{
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_VARIANT;
    holder.parray = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(texts.size()));
    LONG i = 0;
    for (const char16_t* text : texts) {
        VARIANT item;
        VariantInit(&item);
        item.vt = VT_BSTR;
        item.bstrVal = SysAllocString(text);
        // The local item is cleared each round, yet the title "Other" is read back later, so the
        // array keeps its own copy of each string.
        SafeArrayPutElement(holder.parray, &i, &item);
        VariantClear(&item);
        ++i;
    }
    return holder;
}

} // namespace

using HostServerTest = HostFixture;

// Round trip through the tool: registering writes the plug-in record and its class path, and -u
// removes both. Exit code 2 means no arguments, and 1 means a missing file or a library without
// DllRegisterServer.
TEST_F(HostServerTest, RegsvrRegistersThroughTheRegistrarAndUnregisters)
{
    QString output;
    ASSERT_EQ(Regsvr({PluginPath()}, &output), 0) << output.toStdString();
    // The fixture gives each test a fresh settings folder, so the test plug-in is the only record.
    auto records = RegisteredPlugins();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].clsid, kTestPluginClass);
    EXPECT_EQ(records[0].title, u"Test Plugin");
    EXPECT_EQ(records[0].description, u"Draws numbered tiles.");
    EXPECT_EQ(records[0].icon, u"");
    EXPECT_TRUE(records[0].display);
    std::u16string path;
    // The InprocServer32 key's unnamed value holds the library path; ReadSettingString returns 0
    // when it finds the value.
    EXPECT_EQ(platform::ReadSettingString(u"HKCR\\CLSID\\" + GuidToString(kTestPluginClass) + u"\\InprocServer32", u"",
                                          &path),
              0);
    EXPECT_TRUE(path.ends_with(u"/sidebartestplugin.so"));

    ASSERT_EQ(Regsvr({QStringLiteral("-u"), PluginPath()}, &output), 0) << output.toStdString();
    EXPECT_TRUE(RegisteredPlugins().empty());
    // A nonzero result here shows the class key went away with the plug-in record.
    EXPECT_NE(platform::ReadSettingString(u"HKCR\\CLSID\\" + GuidToString(kTestPluginClass) + u"\\InprocServer32", u"",
                                          &path),
              0);

    EXPECT_EQ(Regsvr({}), 2);
    EXPECT_EQ(Regsvr({BinDir() + QStringLiteral("/no-such.so")}), 1);
    // A library that is no server.
    EXPECT_EQ(Regsvr({BinDir() + QStringLiteral("/libvelk_com.so")}, &output), 1);
    EXPECT_TRUE(output.contains(QStringLiteral("no DllRegisterServer")));
}

// A user who registers the plug-in before the host ever ran: the plug-in
// registers through the host's registrar, so sidebar-regsvr registers the
// host's classes first, and the host then shows the plug-in.
TEST_F(HostServerTest, RegsvrBeforeTheHostEverRanRegistersTheHostFirst)
{
    // SetUp registered the host's classes; removing them gives the state of a host that has never
    // run, and the next check makes sure the registrar's key is really gone.
    ASSERT_EQ(UnregisterHostServer(), S_OK);
    std::u16string path;
    ASSERT_NE(platform::ReadSettingString(u"HKCR\\CLSID\\" + GuidToString(CLSID_HostRegistrar) + u"\\InprocServer32",
                                          u"", &path),
              0);
    QString output;
    ASSERT_EQ(Regsvr({PluginPath()}, &output), 0) << output.toStdString();
    // The absence of that message, and the registrar key being back afterwards, show that the tool
    // registered the host before the plug-in.
    EXPECT_FALSE(output.contains(QStringLiteral("not installed"))) << output.toStdString();
    const auto records = RegisteredPlugins();
    ASSERT_EQ(records.size(), 1u) << output.toStdString();
    EXPECT_EQ(records[0].clsid, kTestPluginClass);
    EXPECT_EQ(platform::ReadSettingString(u"HKCR\\CLSID\\" + GuidToString(CLSID_HostRegistrar) + u"\\InprocServer32",
                                          u"", &path),
              0);
    EXPECT_TRUE(path.ends_with(u"/libvelk_sidebarhost.so")) << platform::ToUtf8(path);
}

TEST_F(HostServerTest, TheRegistrarRefusesCallsOutOfOrder)
{
    ComPtr<HostRegistrar> registrar;
    ASSERT_EQ(CoCreateInstance(CLSID_HostRegistrar, nullptr, CLSCTX_ALL, HostRegistrar::iid, registrar.OutVoid()), S_OK);
    Bstr clsid(GuidToString(kTestPluginClass));
    Bstr progid(kDisplayPluginRegistration);
    ComPtr<IUnknown> object;
    // Before a registration is started, finishing it or asking for the interface gives
    // E_UNEXPECTED.
    EXPECT_EQ(registrar->FinishComponentRegistration(), E_UNEXPECTED);
    EXPECT_EQ(registrar->GetRegistrationInterface(progid.Get(), object.Out()), E_UNEXPECTED);

    // Texts are name/value pairs, so three texts leave "Description" without a value and are
    // refused.
    VARIANT odd = Pairs({u"Title", u"x", u"Description"});
    EXPECT_EQ(registrar->StartComponentRegistration(clsid.Get(), odd), E_INVALIDARG);
    VariantClear(&odd);
    VARIANT good = Pairs({u"Title", u"Other"});
    Bstr bad(u"{not a class}");
    EXPECT_EQ(registrar->StartComponentRegistration(bad.Get(), good), E_INVALIDARG);
    // Through the slot positions, as a plug-in calls them.
    ASSERT_EQ(CallSlot(registrar.Get(), 7, clsid.Get(), good), S_OK);
    EXPECT_EQ(registrar->StartComponentRegistration(clsid.Get(), good), E_UNEXPECTED);
    VariantClear(&good);
    // Only the display-plug-in registration name is known; any other gives REGDB_E_CLASSNOTREG.
    Bstr wrongName(u"GoogleDesktop.Other");
    EXPECT_EQ(registrar->GetRegistrationInterface(wrongName.Get(), object.Out()), REGDB_E_CLASSNOTREG);
    // Slot 8 hands out the registration object. Its slot 7 takes a class and a flag, and it
    // refuses any class other than the one being registered.
    ASSERT_EQ(CallSlot(registrar.Get(), 8, progid.Get(), object.Out()), S_OK);
    Bstr other(GuidToString(kTestPageClass));
    EXPECT_EQ(CallSlot(object.Get(), 7, other.Get(), VARIANT_TRUE), E_INVALIDARG);
    EXPECT_EQ(CallSlot(object.Get(), 7, clsid.Get(), VARIANT_TRUE), S_OK);
    // Slot 9 finishes the registration. The record takes its title from the pairs ("Other", not
    // the plug-in's own title) and gets Flag 1 in settings.
    EXPECT_EQ(CallSlot(registrar.Get(), 9), S_OK);
    auto records = RegisteredPlugins();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].title, u"Other");
    EXPECT_TRUE(records[0].display);
    // Preset to 9 so that a read that fails leaves a value the check rejects.
    uint32_t flag = 9;
    platform::ReadSettingDword(std::u16string(kPluginsKey) + u"\\" + GuidToString(kTestPluginClass), u"Flag", &flag);
    EXPECT_EQ(flag, 1u);
    // Slot 10 unregisters. A second unregister of the same class then gives S_FALSE.
    EXPECT_EQ(CallSlot(registrar.Get(), 10, clsid.Get()), S_OK);
    EXPECT_TRUE(RegisteredPlugins().empty());
    EXPECT_EQ(registrar->UnregisterComponent(clsid.Get()), S_FALSE); // nothing left
    // IDispatch at 3-6 without type information.
    UINT count = 7;
    EXPECT_EQ(CallSlot(registrar.Get(), 3, &count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(registrar.As<IDispatch>());
}

// A helper is bound through its outer object. With no panel behind that object, site calls give
// E_FAIL, while slot 12 gives E_NOTIMPL either way.
TEST_F(HostServerTest, HelpersOutsideAHostFailCleanlyAndKeepTheirPositions)
{
    // A plug-in helper whose outer object is no panel's plug-in.
    ComPtr<IStream> outer;
    // The memory stream only serves as the helper's outer unknown.
    ASSERT_EQ(CreateMemoryStream({}, outer.Out()), S_OK);
    ComPtr<IUnknown> inner;
    ASSERT_EQ(CoCreateInstance(CLSID_HostPluginHelper, outer.Get(), CLSCTX_INPROC_SERVER, IUnknown::iid,
                               inner.OutVoid()),
              S_OK);
    ComPtr<HostDisplaySite> site;
    ASSERT_EQ(inner->QueryInterface(HostDisplaySite::iid, site.OutVoid()), S_OK);
    Bstr title(u"x");
    EXPECT_EQ(CallSlot(site.Get(), 7, title.Get()), E_FAIL);
    EXPECT_EQ(CallSlot(site.Get(), 13), E_FAIL);
    EXPECT_EQ(CallSlot(site.Get(), 12), E_NOTIMPL);
    // The site is released and queried again after RegisterPanel, so the calls below go through a
    // site that sees the panel.
    site.Reset();

    // Made with a panel behind its outer object, the same calls land there.
    PanelModel panel;
    RegisterPanel(outer.Get(), &panel);
    ASSERT_EQ(inner->QueryInterface(HostDisplaySite::iid, site.OutVoid()), S_OK);
    EXPECT_EQ(CallSlot(site.Get(), 7, title.Get()), S_OK);
    EXPECT_EQ(panel.Title(), u"x");
    // Slot 8 takes two LONGs; the second one lands in LayoutSecond.
    EXPECT_EQ(CallSlot(site.Get(), 8, LONG(0), LONG(1)), S_OK);
    EXPECT_EQ(panel.LayoutSecond(), 1);
    Bstr about(u"about");
    EXPECT_EQ(CallSlot(site.Get(), 10, about.Get()), S_OK);
    EXPECT_EQ(panel.AboutText(), u"about");
    // A handle that is no tile helper's is refused.
    EXPECT_EQ(CallSlot(site.Get(), 11, static_cast<IUnknown*>(outer.Get()), LONG(9)), E_INVALIDARG);

    // A tile helper on its own records its properties at their positions.
    ComPtr<IUnknown> tile;
    // A tile helper created without an outer object still records its properties, and FindTile
    // finds them by its handle.
    ASSERT_EQ(CoCreateInstance(CLSID_HostTileHelper, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, tile.OutVoid()), S_OK);
    ComPtr<HostTileProperties> properties = tile.As<HostTileProperties>();
    ComPtr<HostTileHandle> handle = tile.As<HostTileHandle>();
    ASSERT_TRUE(properties && handle);
    Bstr heading(u"Drive C:"), source(u"src"), snippet(u"Level: 7.3"), details(u"d");
    EXPECT_EQ(CallSlot(properties.Get(), 13, heading.Get()), S_OK);
    EXPECT_EQ(CallSlot(properties.Get(), 24, source.Get()), S_OK);
    EXPECT_EQ(CallSlot(properties.Get(), 15, snippet.Get()), S_OK);
    // The DATE is compared exactly, so the helper must store it unchanged.
    EXPECT_EQ(CallSlot(properties.Get(), 11, DATE(39083.5)), S_OK);
    EXPECT_EQ(CallSlot(properties.Get(), 17, details.Get()), S_OK);
    EXPECT_EQ(CallSlot(properties.Get(), 23, LONG(0x40)), S_OK);
    EXPECT_EQ(CallSlot(properties.Get(), 7, static_cast<IPicture*>(nullptr)), S_OK);
    EXPECT_EQ(CallSlot(properties.Get(), 21, LONG(1)), S_OK);
    // Every other slot from 8 to 22 answers E_NOTIMPL.
    for (int unused : {8, 9, 10, 12, 14, 16, 18, 19, 20, 22})
        EXPECT_EQ(CallSlot(properties.Get(), unused), E_NOTIMPL) << unused;
    // FindTile maps a tile handle to its recorded properties; for an unknown handle it gives null.
    const TileProperties* seen = FindTile(handle.Get());
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->heading, u"Drive C:");
    EXPECT_EQ(seen->sourceLine, u"src");
    EXPECT_EQ(seen->snippet, u"Level: 7.3");
    EXPECT_EQ(seen->time, 39083.5);
    EXPECT_EQ(seen->details, u"d");
    EXPECT_EQ(seen->flags, 0x40);
    EXPECT_EQ(seen->displayOption, 1);

    // Added tiles go before the ones shown; removed ones are let go later.
    EXPECT_EQ(CallSlot(site.Get(), 11, static_cast<IUnknown*>(handle.Get()), LONG(9)), S_OK);
    ASSERT_EQ(panel.Tiles().size(), 1u);
    // Slot 13 empties the shown list. The removed tiles are still held until ReleaseRemoved.
    EXPECT_EQ(CallSlot(site.Get(), 13), S_OK);
    EXPECT_TRUE(panel.Tiles().empty());
    // The test drops its own references first, then the panel lets go of the removed tiles, and
    // the outer object is unmapped before the stack panel goes out of scope.
    properties.Reset();
    handle.Reset();
    tile.Reset();
    panel.ReleaseRemoved();
    UnregisterPanel(outer.Get());
}

// The site answers the ambient font and fore color as IDispatch property gets, and reports the
// panel's display state.
TEST_F(HostServerTest, TheSiteAnswersAmbientPropertiesAndTheDisplayState)
{
    PanelModel panel;
    ComPtr<IUnknown> site;
    ASSERT_EQ(CreateHostSite(&panel, Ambient{}, site.Out()), S_OK);
    auto dispatch = site.As<IDispatch>();
    ASSERT_TRUE(dispatch);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(dispatch->Invoke(DISPID_AMBIENT_FONT, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(value.vt, VT_UNKNOWN);
    EXPECT_TRUE(ComPtr<IUnknown>(value.punkVal).As<IFont>());
    VariantClear(&value);
    ASSERT_EQ(dispatch->Invoke(DISPID_AMBIENT_FORECOLOR, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                               nullptr),
              S_OK);
    COLORREF color = 1;
    // Preset to 1 so that the translation must write the 0 that the default Ambient's fore color
    // yields.
    EXPECT_EQ(OleTranslateColor(OLE_COLOR(value.lVal), nullptr, &color), S_OK);
    EXPECT_EQ(color, 0u);

    // Slot 10 reports 1 while the panel is normal and 2 once it is collapsed, read live from the
    // panel.
    auto state = site.As<HostDisplayState>();
    LONG shown = 0;
    ASSERT_EQ(CallSlot(state.Get(), 10, &shown), S_OK);
    EXPECT_EQ(shown, 1);
    panel.SetDisplayState(kDisplayStateCollapsed);
    ASSERT_EQ(CallSlot(state.Get(), 10, &shown), S_OK);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(CallSlot(state.Get(), 7), E_NOTIMPL);

    // A site without ambient properties.
    ComPtr<IUnknown> bare;
    Ambient nothing;
    nothing.hasFont = false;
    nothing.hasForeColor = false;
    // Without hasFont the font property is missing and gives DISP_E_MEMBERNOTFOUND, not an empty
    // value.
    ASSERT_EQ(CreateHostSite(&panel, nothing, bare.Out()), S_OK);
    EXPECT_EQ(bare.As<IDispatch>()->Invoke(DISPID_AMBIENT_FONT, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value,
                                           nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST_F(HostServerTest, APluginIsSitedLoadedSavedAndUnloadedInOrder)
{
    RegisterTestPlugin();
    // Cleared so that the log holds only this instance's lines.
    ClearLog();
    {
        PanelModel panel;
        PluginInstance instance(kTestPluginClass, &panel);
        ASSERT_EQ(instance.Start(), S_OK);
        EXPECT_TRUE(Loaded("sidebartestplugin.so"));
        EXPECT_EQ(panel.Title(), u"Test Plugin");
        EXPECT_EQ(panel.LayoutFirst(), 0);
        EXPECT_EQ(panel.LayoutSecond(), 1);
        ASSERT_EQ(panel.Tiles().size(), 3u);
        // Added last to first, shown first to last.
        EXPECT_EQ(panel.Tiles()[0].properties->heading, u"Drive C:");
        EXPECT_EQ(panel.Tiles()[2].properties->heading, u"Drive E:");
        EXPECT_EQ(panel.Tiles()[0].position, 9);
        EXPECT_NE(panel.SmallIcon(), nullptr);
        // Stop saves the plug-in, clears its site, releases it and unloads the library; the log
        // lines below show that order.
        instance.Stop();
        EXPECT_FALSE(Loaded("sidebartestplugin.so"));
    }
    // The exact sequence the plug-in logs: create, site, ambient check, InitNew on a first run,
    // tiles, save, unsite, destroy and the unload query.
    QStringList expected = {QStringLiteral("created"),       QStringLiteral("SetSite(site)"),
                            QStringLiteral("ambient font yes"), QStringLiteral("InitNew"),
                            QStringLiteral("refreshed 3"),   QStringLiteral("Save 3"),
                            QStringLiteral("SetSite(null)"), QStringLiteral("destroyed"),
                            QStringLiteral("can unload")};
    EXPECT_EQ(LogLines(), expected);
    // Save wrote the state file at PluginStatePath, and the next start reads it.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(PluginStatePath(kTestPluginClass))));

    // The next start loads what was saved.
    ClearLog();
    PanelModel panel;
    PluginInstance instance(kTestPluginClass, &panel);
    ASSERT_EQ(instance.Start(), S_OK);
    // With a saved state, Start calls Load instead of InitNew.
    EXPECT_TRUE(LogLines().contains(QStringLiteral("Load 3")));
    EXPECT_FALSE(LogLines().contains(QStringLiteral("InitNew")));
}

TEST_F(HostServerTest, AStateFileThatDoesNotLoadIsSetAside)
{
    RegisterTestPlugin();
    const QString path = QString::fromStdString(PluginStatePath(kTestPluginClass));
    QDir().mkpath(QFileInfo(path).path());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Bytes the plug-in cannot load as state.
        file.write("garbage!!");
    }
    ClearLog();
    PanelModel panel;
    PluginInstance instance(kTestPluginClass, &panel);
    ASSERT_EQ(instance.Start(), S_OK);
    // A state file that failed to load is moved to SetAsidePath with its bytes unchanged.
    ASSERT_FALSE(instance.SetAsidePath().empty());
    QFile kept(QString::fromStdString(instance.SetAsidePath()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("garbage!!"));
    const QStringList log = LogLines();
    EXPECT_TRUE(log.contains(QStringLiteral("Load failed")));
    // The first object failed Load, so a second one is created and started with InitNew.
    EXPECT_EQ(log.count(QStringLiteral("created")), 2); // a fresh object
    EXPECT_TRUE(log.contains(QStringLiteral("InitNew")));
    EXPECT_EQ(panel.Tiles().size(), 3u);
    instance.Stop();
    // The fresh state replaced the damaged one.
    ClearLog();
    // The state saved by Stop loads, and SetAsidePath is empty again, so each Start resets it.
    ASSERT_EQ(instance.Start(), S_OK);
    EXPECT_TRUE(LogLines().contains(QStringLiteral("Load 3")));
    EXPECT_TRUE(instance.SetAsidePath().empty());
}

// Runs three processes against the same settings store: a shell script that attaches images
// through velk, and two settings writers that register components.
TEST_F(HostServerTest, TwoHostsAndVelkWriteTheSettingsStoreAtOnce)
{
    // Two writers registering components through the registrar while velk
    // attaches images: every key of all three must be there afterwards.
    QTemporaryDir images;
    ASSERT_TRUE(images.isValid());
    QStringList script;
    constexpr int kImages = 8, kComponents = 40;
    for (int i = 0; i < kImages; ++i) {
        const QString image = images.path() + QStringLiteral("/disk%1.img").arg(i);
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // exit 1 stops the script at the first attach that fails, so velk's exit code reports it.
        script << QStringLiteral("'%1/velk' attach '%2' >/dev/null || exit 1").arg(BinDir(), image);
    }
    QProcess velk, first, second;
    velk.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script.join(QStringLiteral("; "))});
    // The writers differ only in their first argument. Expecting 2*kComponents records means none
    // of their registrations may be lost or overlap.
    first.start(BinDir() + QStringLiteral("/sidebar_settings_writer"), {QStringLiteral("0"), QString::number(kComponents)});
    second.start(BinDir() + QStringLiteral("/sidebar_settings_writer"), {QStringLiteral("100"), QString::number(kComponents)});
    for (QProcess* p : {&velk, &first, &second}) {
        // Each process gets up to 120 seconds; a timeout fails the test before its exit code is
        // checked.
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }

    auto records = RegisteredPlugins();
    EXPECT_EQ(records.size(), size_t(2 * kComponents));
    std::vector<std::u16string> attached;
    // One value per attached image is expected under the Images key.
    ASSERT_EQ(platform::ListSettingValues(u"HKEY_CURRENT_USER\\Software\\VelkLevel2\\Images", &attached), 0);
    EXPECT_EQ(attached.size(), size_t(kImages));
    // The host's own classes, written before the race, are still there.
    std::u16string path;
    EXPECT_EQ(platform::ReadSettingString(u"HKCR\\CLSID\\" + GuidToString(CLSID_HostRegistrar) + u"\\InprocServer32", u"",
                                          &path),
              0);
}

// The plug-in logs that it found no ambient font, yet it still starts and shows its three tiles.
TEST_F(HostServerTest, APluginRunsOnASiteWithoutAmbientProperties)
{
    RegisterTestPlugin();
    ClearLog();
    PanelModel panel;
    Ambient none;
    none.hasFont = false;
    none.hasForeColor = false;
    PluginInstance instance(kTestPluginClass, &panel, none);
    ASSERT_EQ(instance.Start(), S_OK);
    EXPECT_TRUE(LogLines().contains(QStringLiteral("ambient font no")));
    EXPECT_EQ(panel.Tiles().size(), 3u);
}
