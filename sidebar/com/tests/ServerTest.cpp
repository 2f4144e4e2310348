/*
 * Tests loading in-process servers through CoCreateInstance, unloading them with
 * CoFreeUnusedLibraries, and turning registry scripts and type-library descriptions into settings
 * and back. All tests share one settings store, set up by the TempSettings environment registered
 * at static initialisation. Servers are registered by writing the InprocServer32 default value
 * under the class key, with the server path taken from the test executable's directory. Each
 * server test ends with CoFreeUnusedLibraries, so no server stays loaded into the next test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include "platform/Settings.h"
#include "platform/Utf.h"
#include "sidebar/com/Object.h"
#include "sidebar/com/Server.h"
#include "sidebar/com/Variant.h"
#include "TempSettings.h"

using namespace com;

namespace {

::testing::Environment* const g_settings = ::testing::AddGlobalTestEnvironment(new TempSettings);

// The class that comtestserver.so serves: the first test expects GetClassID to return it.
// kOtherClass is registered below for servers that do not serve it.
constexpr CLSID kTestClass{0x1D2C3B4A, 0x5E6F, 0x4789, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
constexpr CLSID kOtherClass{0x0A0B0C0D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// readlink does not terminate the buffer, so only n bytes are used. If it fails, the path is
// empty, rfind gives npos, and npos + 1 wraps to 0, leaving just the bare file name.
std::u16string BesideTests(const char* file)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    return platform::ToUtf16(path.substr(0, path.rfind('/') + 1) + file);
}

// GuidToString gives the registry form in braces, so the key matches what CoCreateInstance looks
// up. ASSERT_EQ only leaves this helper, not the calling test.
void RegisterServer(REFCLSID clsid, const std::u16string& path)
{
    ASSERT_EQ(platform::WriteSettingString(u"HKCR\\CLSID\\" + GuidToString(clsid) + u"\\InprocServer32", u"", path), 0);
}

// Matches by suffix, since LoadedServers reports the full paths the servers were loaded from.
bool IsLoaded(const char* file)
{
    auto servers = LoadedServers();
    return std::any_of(servers.begin(), servers.end(),
                       [&](const std::string& p) { return p.size() >= strlen(file) && p.ends_with(file); });
}

// The sentinel stays when the read finds nothing, and the tests compare against it to mean the
// value is absent.
std::u16string Read(const std::u16string& key, const std::u16string& name = u"")
{
    std::u16string value = u"<missing>";
    platform::ReadSettingString(key, name, &value);
    return value;
}

} // namespace

TEST(CoCreateInstance, LoadsARegisteredServerAndUnloadsItWhenFree)
{
    RegisterServer(kTestClass, BesideTests("comtestserver.so"));
    ComPtr<IPersist> object;
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IPersist::iid, object.OutVoid()), S_OK);
    CLSID clsid{};
    EXPECT_EQ(object->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, kTestClass);
    EXPECT_TRUE(IsLoaded("comtestserver.so"));

    // The live object holds the server.
    CoFreeUnusedLibraries();
    // The object is still alive, so its server cannot be unloaded yet. Once it is released, the
    // next call frees it.
    EXPECT_TRUE(IsLoaded("comtestserver.so"));
    object.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded("comtestserver.so"));

    // Aggregation goes through the loader as well.
    ComPtr<IPersist> wrong;
    // The outer is only a non-null pointer here. Asking for IPersist instead of IUnknown while
    // aggregating is refused, as CreateObject refuses it.
    EXPECT_EQ(CoCreateInstance(kTestClass, reinterpret_cast<IUnknown*>(&clsid), CLSCTX_ALL, IPersist::iid,
                               wrong.OutVoid()),
              CLASS_E_NOAGGREGATION);
    // Unloads the server that the refused request loaded.
    CoFreeUnusedLibraries();
}

TEST(CoCreateInstance, FailsCleanlyForMissingAndBrokenServers)
{
    ComPtr<IUnknown> object;
    // Each case moves one step further in: no registration, a missing file, a library without
    // DllGetClassObject, then a server that lacks the class. Each gives its own code.
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_ALL, IUnknown::iid, object.OutVoid()), REGDB_E_CLASSNOTREG);
    RegisterServer(kOtherClass, BesideTests("no-such-server.so"));
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_ALL, IUnknown::iid, object.OutVoid()), CO_E_DLLNOTFOUND);
    RegisterServer(kOtherClass, BesideTests("combrokenserver.so"));
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_ALL, IUnknown::iid, object.OutVoid()), CO_E_ERRORINDLL);
    // The library without DllGetClassObject is not kept loaded after the failure.
    EXPECT_FALSE(IsLoaded("combrokenserver.so"));
    // A server that does not know the class it is registered for.
    RegisterServer(kOtherClass, BesideTests("comtestserver.so"));
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_ALL, IUnknown::iid, object.OutVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    // Only in-process servers are looked up, so a local-server request finds no registration even
    // for a class that exists.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IUnknown::iid, object.OutVoid()),
              REGDB_E_CLASSNOTREG);
    // After all these failures the out pointer stays null.
    EXPECT_FALSE(object);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded("comtestserver.so"));
}

TEST(RegistryScript, AppliesAndRemovesWithNoRemoveAndForceRemove)
{
    const std::u16string cls = u"{5B1C0E72-6A3D-4F18-8C27-93E41D0A6B55}";
    // Each key is its name, a flag, its values and its subkeys. %APPID% and %MODULE% are
    // placeholders replaced from the substitutions below.
    RegistryScript script{u"HKEY_CLASSES_ROOT",
                          {{u"Test.Prog.1", KeyFlag::Normal, {{u"", u"TestPlugin"}}, {{u"CLSID", KeyFlag::Normal, {{u"", cls}}, {}}}},
                           {u"CLSID",
                            KeyFlag::NoRemove,
                            {},
                            {{cls,
                              KeyFlag::ForceRemove,
                              {{u"", u"TestPlugin"}, {u"AppID", u"%APPID%"}},
                              {{u"Programmable", KeyFlag::Normal, {}, {}},
                               {u"InprocServer32", KeyFlag::Normal, {{u"", u"%MODULE%"}, {u"ThreadingModel", u"Apartment"}}, {}}}}}}}};
    // APPID maps to an empty string, so the AppID value is written empty.
    const Substitutions subs{{u"MODULE", u"/opt/x/VelkLevel2gds.so"}, {u"APPID", u""}};
    const std::u16string classKey = u"HKCR\\CLSID\\" + cls;

    // Something else registered under CLSID, and a stale value in the class key.
    ASSERT_EQ(platform::WriteSettingString(u"HKCR\\CLSID\\{OTHER}", u"", u"keep me"), 0);
    ASSERT_EQ(platform::WriteSettingString(classKey, u"Stale", u"old"), 0);

    ASSERT_EQ(ApplyRegistryScript(script, subs), S_OK);
    EXPECT_EQ(Read(u"HKCR\\Test.Prog.1"), u"TestPlugin");
    EXPECT_EQ(Read(u"HKCR\\Test.Prog.1\\CLSID"), cls);
    EXPECT_EQ(Read(classKey + u"\\InprocServer32"), u"/opt/x/VelkLevel2gds.so");
    EXPECT_EQ(Read(classKey + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(Read(classKey, u"AppID"), u"");
    EXPECT_EQ(Read(classKey, u"Stale"), u"<missing>"); // ForceRemove cleared the key first
    std::vector<std::u16string> subkeys;
    ASSERT_EQ(platform::ListSettingSubkeys(classKey, &subkeys), 0);
    EXPECT_NE(std::find(subkeys.begin(), subkeys.end(), u"Programmable"), subkeys.end());

    ASSERT_EQ(RemoveRegistryScript(script, subs), S_OK);
    EXPECT_EQ(Read(u"HKCR\\Test.Prog.1"), u"<missing>");
    // The removed class key lists no subkeys and gives a nonzero result, the same result the
    // type-library test gets for its removed key.
    EXPECT_EQ(platform::ListSettingSubkeys(classKey, &subkeys), 2);
    EXPECT_EQ(Read(u"HKCR\\CLSID\\{OTHER}"), u"keep me"); // NoRemove kept the CLSID key
    // Removing again finds nothing to remove and is not an error.
    EXPECT_EQ(RemoveRegistryScript(script, subs), S_OK);

    // An unknown substitution writes nothing.
    EXPECT_EQ(ApplyRegistryScript(script, {{u"MODULE", u"x"}}), E_INVALIDARG);
    EXPECT_EQ(Read(u"HKCR\\Test.Prog.1"), u"<missing>");
}

TEST(TypeLib, RegistersAndRemovesItsRecords)
{
    const TypeLibDescription library{{0x7E93B0A4, 0x25C1, 0x4B7D, {0xA6, 0xE8, 0xD0, 0x5F, 0x1C, 0x3B, 0x8A, 0x62}},
                                     1,
                                     0,
                                     0x0409,
                                     u"VelkLevel2Plugin 1.0 Type Library",
                                     {{{0x3F6D8A21, 0xC94E, 0x4A05, {0xB7, 0xD2, 0x6E, 0x10, 0xF5, 0x8C, 0x4B, 0x39}},
                                       u"IgoogleSidebarVelkLevel2PluginPlugin"}}};
    // The version key is built from major and minor as "1.0". The locale 0x0409 becomes the subkey
    // "409", under which the path sits in "linux64".
    ASSERT_EQ(RegisterTypeLib(library, u"/opt/x/VelkLevel2gds.so", u"/opt/x"), S_OK);
    const std::u16string key = u"HKCR\\TypeLib\\{7E93B0A4-25C1-4B7D-A6E8-D05F1C3B8A62}\\1.0";
    EXPECT_EQ(Read(key), u"VelkLevel2Plugin 1.0 Type Library");
    EXPECT_EQ(Read(key + u"\\409\\linux64"), u"/opt/x/VelkLevel2gds.so");
    EXPECT_EQ(Read(key + u"\\HELPDIR"), u"/opt/x");
    const std::u16string iface = u"HKCR\\Interface\\{3F6D8A21-C94E-4A05-B7D2-6E10F58C4B39}";
    EXPECT_EQ(Read(iface), u"IgoogleSidebarVelkLevel2PluginPlugin");
    EXPECT_EQ(Read(iface + u"\\TypeLib", u"Version"), u"1.0");

    ASSERT_EQ(UnRegisterTypeLib(library), S_OK);
    EXPECT_EQ(Read(key), u"<missing>");
    std::vector<std::u16string> versions;
    EXPECT_EQ(platform::ListSettingSubkeys(u"HKCR\\TypeLib\\{7E93B0A4-25C1-4B7D-A6E8-D05F1C3B8A62}", &versions), 2);
    EXPECT_EQ(Read(iface), u"<missing>");
    // Unlike RemoveRegistryScript, a second unregistration is an error.
    EXPECT_EQ(UnRegisterTypeLib(library), TYPE_E_LIBNOTREGISTERED);
}
