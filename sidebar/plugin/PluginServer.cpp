/*
 * Builds the data the COM server registers: the registry scripts for the plug-in and property-page
 * classes and the type library description. It also exports the four in-process server entry
 * points. DllRegisterServer applies both scripts and the type library, then registers the plug-in
 * with the sidebar host through RegisterWithHost; if that last step fails, it only shows a warning
 * and still returns success. DllUnregisterServer first withdraws the component from the host when
 * the host's registrar can be created, then removes the local registration. DllGetClassObject
 * picks a class factory from the table of the two creatable classes.
 */
#include "PluginServer.h"

#include <QString>

#include <iterator>

#include "Plugin.h"
#include "PluginIds.h"
#include "PropertyPage.h"
#include "gui/MessageBox.h"
#include "sidebar/com/HostInterfaces.h"
#include "sidebar/com/Object.h"
#include "sidebar/com/Variant.h"

namespace gds {

using namespace com;

const char16_t* const kHostMissingWarning =
    u"Google desktop search plug-in was not installed.\nTo get latest version of google desktop\ngoto "
    u"https://www.ombrix.example/velklevel2/sidebar/";

namespace {

// Builds a ProgID key whose default value is the display text and whose CLSID subkey names the
// class; when current is given, a CurVer subkey points at that versioned ProgID.
RegistryKey ProgIdKey(const std::u16string& name, const std::u16string& text, const std::u16string& clsid,
                      const std::u16string* current)
{
    RegistryKey key{name, KeyFlag::Normal, {{u"", text}}, {{u"CLSID", KeyFlag::Normal, {{u"", clsid}}, {}}}};
    if (current != nullptr)
        key.subkeys.push_back({u"CurVer", KeyFlag::Normal, {{u"", *current}}, {}});
    return key;
}

RegistryKey ClassKey(const std::u16string& clsid, const std::u16string& text, const std::u16string& progId,
                     const std::u16string& independentProgId, bool programmable, const char16_t* description)
{
    // %APPID% and %MODULE% are placeholders that the values from ModuleSubstitutions fill when the
    // script is applied or removed.
    RegistryKey key{clsid, KeyFlag::ForceRemove, {{u"", text}, {u"AppID", u"%APPID%"}}, {}};
    key.subkeys.push_back({u"ProgID", KeyFlag::Normal, {{u"", progId}}, {}});
    key.subkeys.push_back({u"VersionIndependentProgID", KeyFlag::Normal, {{u"", independentProgId}}, {}});
    if (programmable)
        key.subkeys.push_back({u"Programmable", KeyFlag::ForceRemove, {}, {}});
    // Apartment threading means COM calls these objects only on the thread that created them.
    key.subkeys.push_back(
        {u"InprocServer32", KeyFlag::Normal, {{u"", u"%MODULE%"}, {u"ThreadingModel", u"Apartment"}}, {}});
    key.subkeys.push_back({u"TypeLib", KeyFlag::Normal, {{u"", GuidToString(LIBID_VelkLevel2PluginLib)}}, {}});
    if (description != nullptr)
        key.subkeys.push_back({u"Description", KeyFlag::Normal, {{u"", description}}, {}});
    return key;
}

// Assembles the HKEY_CLASSES_ROOT script for one class: a versioned ProgID (progId plus ".1"), the
// plain ProgID with CurVer pointing at it, and the class key under CLSID. For example, progId
// "A.B" gives keys "A.B.1" and "A.B", the latter with CurVer "A.B.1". The class key's own ProgID
// values come from classProgId and classIndependentProgId, which need not match progId, as the
// plug-in's script shows.
RegistryScript ClassScript(const CLSID& clsid, const std::u16string& progId, const std::u16string& text,
                           const std::u16string& classProgId, const std::u16string& classIndependentProgId,
                           bool programmable, const char16_t* description)
{
    const std::u16string id = GuidToString(clsid);
    const std::u16string versioned = progId + u".1";
    return {u"HKEY_CLASSES_ROOT",
            {ProgIdKey(versioned, text, id, nullptr), ProgIdKey(progId, text, id, &versioned),
             {u"CLSID",
              KeyFlag::NoRemove,
              {},
              {ClassKey(id, text, classProgId, classIndependentProgId, programmable, description)}}}};
}

// The address of a static local lies inside this library, so ModulePathOf finds this module's path
// whichever process loaded it. APPID stays empty.
Substitutions ModuleSubstitutions()
{
    static const int anchor = 0;
    return {{u"MODULE", ModulePathOf(&anchor)}, {u"APPID", u""}};
}

// Returns everything before the last '/', e.g. "/opt/v/lib.so" gives "/opt/v"; a path with no
// slash gives an empty folder.
std::u16string FolderOf(const std::u16string& path)
{
    const auto slash = path.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// The new BSTR belongs to the variant, so the caller must VariantClear it.
void SetBstr(VARIANT* value, const OLECHAR* text)
{
    VariantInit(value);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(text);
}

// These are the only two classes DllGetClassObject hands out factories for.
const ClassEntry kClasses[] = {
    {&CLSID_VelkLevel2Plugin, &CreateClassFactory<VelkPlugin>},
    {&CLSID_VelkLevel2PluginPropertyPage, &CreateClassFactory<VelkPropertyPage>},
};

} // namespace

RegistryScript PluginRegistryScript()
{
    return ClassScript(CLSID_VelkLevel2Plugin, u"googleSidebarVelkLevel2Plugin.googleSidebarVelkLevel2PluginPlugin",
                       u"VelkLevel2Plugin", u"VelkLevel2Plugin.VelkLevel2Plugin.1",
                       u"VelkLevel2Plugin.VelkLevel2Plugin", true,
                       u"Monitors fragmentation level of your local volumes.");
}

RegistryScript PropertyPageRegistryScript()
{
    return ClassScript(CLSID_VelkLevel2PluginPropertyPage,
                       u"googleSidebarVelkLevel2Plugin.googleSidebarVelkLevel2PluginPluginPropertyPage",
                       u"googleSidebarVelkLevel2PluginPluginPropertyPage",
                       u"VelkLevel2Plugin.googleSidebarVelkLevel2PluginPluginPropertyPage.1",
                       u"VelkLevel2Plugin.googleSidebarVelkLevel2PluginPluginPropertyPage", false, nullptr);
}

TypeLibDescription PluginTypeLibrary()
{
    return {LIBID_VelkLevel2PluginLib,
            1,
            0,
            0x0409,
            u"VelkLevel2Plugin 1.0 Type Library",
            {{IgoogleSidebarVelkLevel2PluginPlugin::iid, u"IgoogleSidebarVelkLevel2PluginPlugin"}}};
}

// Works through the host's registrar in three steps: StartComponentRegistration with the title,
// description and icon, then RegisterPlugin on the display-plug-in registration object, then
// FinishComponentRegistration. A failure after the start undoes the component with
// UnregisterComponent; a failed start returns at once.
HRESULT RegisterWithHost(const CLSID& clsid, const OLECHAR* title, const OLECHAR* description, const OLECHAR* icon,
                         bool flag)
{
    if (title == nullptr || description == nullptr || icon == nullptr)
        return E_POINTER;
    ComPtr<HostRegistrar> registrar;
    HRESULT hr = CoCreateInstance(CLSID_HostRegistrar, nullptr, CLSCTX_ALL, HostRegistrar::iid, registrar.OutVoid());
    if (FAILED(hr))
        return hr;
    // The host takes the properties as name/value pairs in a six-element variant array: Title,
    // Description and Icon, each followed by its value.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 6);
    if (array == nullptr)
        return E_OUTOFMEMORY;
    const OLECHAR* texts[6] = {u"Title", title, u"Description", description, u"Icon", icon};
    for (LONG i = 0; i < 6; ++i) {
        VARIANT item;
        SetBstr(&item, texts[i]);
        // SafeArrayPutElement copies the variant into the array, so the local copy is cleared on
        // each pass.
        SafeArrayPutElement(array, &i, &item);
        VariantClear(&item);
    }
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_VARIANT;
    // The holder gets its own copy of the array, which VariantClear frees after the call; the
    // first array is destroyed at once.
    hr = SafeArrayCopy(array, &holder.parray);
    SafeArrayDestroy(array);
    if (FAILED(hr))
        return hr;
    Bstr id(GuidToString(clsid));
    hr = registrar->StartComponentRegistration(id.Get(), holder);
    VariantClear(&holder);
    if (FAILED(hr))
        return hr;
    ComPtr<IUnknown> object;
    Bstr progId(kDisplayPluginRegistration);
    hr = registrar->GetRegistrationInterface(progId.Get(), object.Out());
    // A success with no object counts as a missing interface, so the cast below never works on
    // null.
    if (SUCCEEDED(hr) && !object)
        hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) {
        // The registration object answers only its own interface, at
        // position 7 of its table.
        auto* registration = reinterpret_cast<HostPluginRegistration*>(object.Get());
        hr = registration->RegisterPlugin(id.Get(), flag ? VARIANT_TRUE : VARIANT_FALSE);
    }
    if (SUCCEEDED(hr))
        hr = registrar->FinishComponentRegistration();
    if (FAILED(hr))
        registrar->UnregisterComponent(id.Get());
    // Turns success codes such as S_FALSE into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

} // namespace gds

using namespace gds;

// Exceptions must not cross the C boundary into the host, so each entry point turns them into
// E_UNEXPECTED.
extern "C" VELK_API com::HRESULT DllGetClassObject(const com::CLSID* clsid, const com::IID* iid, void** out)
{
    if (clsid == nullptr || iid == nullptr || out == nullptr)
        return com::E_POINTER;
    try {
        return com::GetClassObjectFromMap(kClasses, std::size(kClasses), *clsid, *iid, out);
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

extern "C" VELK_API com::HRESULT DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }

extern "C" VELK_API com::HRESULT DllRegisterServer()
{
    try {
        const Substitutions module = ModuleSubstitutions();
        com::HRESULT hr = ApplyRegistryScript(PluginRegistryScript(), module);
        if (SUCCEEDED(hr))
            hr = ApplyRegistryScript(PropertyPageRegistryScript(), module);
        if (SUCCEEDED(hr))
            hr = RegisterTypeLib(PluginTypeLibrary(), module.at(u"MODULE"), FolderOf(module.at(u"MODULE")));
        if (FAILED(hr))
            return hr;
        // The host's registration comes last and does not fail the call: its failure shows
        // kHostMissingWarning, but success is still reported, and the COM classes stay registered
        // without the sidebar.
        hr = RegisterWithHost(CLSID_VelkLevel2Plugin, u"VelkLevel2 Plugin",
                              u"Monitors fragmentation level of your local volumes.", u"", false);
        if (FAILED(hr))
            gui::ShowMessage(nullptr, QString::fromUtf16(kHostMissingWarning), QStringLiteral("VelkLevel2"),
                             gui::MessageIcon::Warning);
        return com::S_OK;
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

extern "C" VELK_API com::HRESULT DllUnregisterServer()
{
    try {
        // When the host's registrar cannot be created, only the local registration is removed.
        ComPtr<HostRegistrar> registrar;
        if (SUCCEEDED(CoCreateInstance(CLSID_HostRegistrar, nullptr, CLSCTX_ALL, HostRegistrar::iid,
                                       registrar.OutVoid()))) {
            Bstr id(GuidToString(CLSID_VelkLevel2Plugin));
            registrar->UnregisterComponent(id.Get());
        }
        const Substitutions module = ModuleSubstitutions();
        com::HRESULT hr = RemoveRegistryScript(PluginRegistryScript(), module);
        const com::HRESULT page = RemoveRegistryScript(PropertyPageRegistryScript(), module);
        const com::HRESULT library = UnRegisterTypeLib(PluginTypeLibrary());
        // Every removal step runs even after a failure; the result is the first failure in the
        // order plug-in script, page script, type library.
        if (SUCCEEDED(hr))
            hr = FAILED(page) ? page : library;
        return FAILED(hr) ? hr : com::S_OK;
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}
