/*
 * Implements the host's in-process classes and registry records. A plug-in registers through
 * Registrar: StartComponentRegistration checks and stages a class id with name and value strings.
 * A Registration object from GetRegistrationInterface marks it as a display plug-in, and
 * FinishComponentRegistration writes the staged values under kPluginsKey; RegisteredPlugins reads
 * those keys back. PluginHelper and TileHelper are aggregated by plug-ins and tiles, passing
 * setters to the panel or to per-tile properties, while the host makes HostSite and PageSite
 * directly for ambient and property-page queries. The exported functions serve the first three
 * classes and write or remove their class keys.
 */
#include "sidebar/host/HostServer.h"

#include "platform/Settings.h"
#include "sidebar/com/Server.h"
#include "sidebar/com/Variant.h"

namespace sidebar {

using namespace com;

namespace {

// A null BSTR becomes an empty string. The length comes from SysStringLen, so embedded nulls are
// kept.
std::u16string View(BSTR text) { return std::u16string(text ? text : u"", SysStringLen(text)); }

// Reports zero type infos, the shared answer for every class here.
HRESULT NoTypeInfo(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

// IDispatch's operations for host interfaces that offer no type information.
template <class I>
struct WithoutTypeInfo : I {
    HRESULT GetTypeInfoCount(UINT* count) override { return NoTypeInfo(count); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

protected:
    // Protected, so the mix-in is never destroyed on its own, only as part of the class that
    // derives from it.
    ~WithoutTypeInfo() = default;
};

// ---- Registrar ------------------------------------------------------------------

class Registrar;

// Returned by GetRegistrationInterface and bound to the registrar that made it. Its one operation
// passes through to the registrar's staged registration.
class Registration final : public ComObject<Registration, WithoutTypeInfo<HostPluginRegistration>> {
public:
    Registration(IUnknown* outer, Registrar* registrar);
    ~Registration() override;
    HRESULT RegisterPlugin(BSTR clsid, VARIANT_BOOL flag) override;

private:
    Registrar* m_registrar;
    // Holds the same registrar that m_registrar points at, as a ComPtr.
    ComPtr<IUnknown> m_hold;
};

class Registrar final : public ComObject<Registrar, WithoutTypeInfo<HostRegistrar>> {
public:
    explicit Registrar(IUnknown* outer) : ComObject(outer) {}
    // Adds a row mapping IDispatch's iid to the HostRegistrar base, alongside the default entries.
    static std::vector<InterfaceEntry> MakeTable(Registrar* self)
    {
        auto table = DefaultTable(self);
        table.push_back(Entry<WithoutTypeInfo<HostRegistrar>>(self, IDispatch::iid));
        return table;
    }

    // Nothing is stored until every check passes, so a failed call leaves the registrar not
    // pending. Only one registration may be staged at a time.
    HRESULT StartComponentRegistration(BSTR clsid, VARIANT description) override
    {
        if (m_pending)
            return E_UNEXPECTED;
        GUID id;
        if (!GuidFromString(View(clsid), &id))
            return E_INVALIDARG;
        if (description.vt != (VT_ARRAY | VT_VARIANT) || !description.parray)
            return E_INVALIDARG;
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(description.parray, 1, &lower);
        SafeArrayGetUBound(description.parray, 1, &upper);
        std::vector<std::pair<std::u16string, std::u16string>> pairs;
        // Elements are read in name/value pairs. With bounds 0 to 3, pairs (0,1) and (2,3) are
        // read. An empty array (upper -1) reads nothing and stages no values.
        for (LONG i = lower; i + 1 <= upper; i += 2) {
            VARIANT name, value;
            if (FAILED(SafeArrayGetElement(description.parray, &i, &name)))
                return E_INVALIDARG;
            LONG next = i + 1;
            if (FAILED(SafeArrayGetElement(description.parray, &next, &value))) {
                VariantClear(&name);
                return E_INVALIDARG;
            }
            // Both must be strings and the name must be non-empty. Both VARIANTs are cleared
            // before any early return.
            bool ok = name.vt == VT_BSTR && value.vt == VT_BSTR && SysStringLen(name.bstrVal) > 0;
            if (ok)
                pairs.emplace_back(View(name.bstrVal), View(value.bstrVal));
            VariantClear(&name);
            VariantClear(&value);
            if (!ok)
                return E_INVALIDARG;
        }
        // Bounds 0 to 4 read pairs (0,1) and (2,3), then stop at i = 4 because 5 > 4. The count of
        // 5 is odd and fails here.
        if ((upper - lower + 1) % 2 != 0)
            return E_INVALIDARG; // a name without its value
        m_pending = true;
        m_clsid = id;
        m_values = std::move(pairs);
        // A new registration starts as not a display plug-in until MarkDisplayPlugin runs.
        m_display = false;
        m_flag = false;
        return S_OK;
    }

    HRESULT GetRegistrationInterface(BSTR progid, IUnknown** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!m_pending)
            return E_UNEXPECTED;
        // Only the display plug-in registration name is served. Each call makes a new,
        // unaggregated Registration.
        if (View(progid) != kDisplayPluginRegistration)
            return REGDB_E_CLASSNOTREG;
        return CreateObject<Registration>(nullptr, HostPluginRegistration::iid, reinterpret_cast<void**>(object), this);
    }

    HRESULT FinishComponentRegistration() override
    {
        if (!m_pending)
            return E_UNEXPECTED;
        // Cleared before writing, so a failed write still needs a new StartComponentRegistration
        // before another finish.
        m_pending = false;
        const std::u16string key = std::u16string(kPluginsKey) + u"\\" + GuidToString(m_clsid);
        // The old key is deleted first so values from an earlier registration do not survive. A
        // status of 2 from that delete counts as success.
        int status = platform::DeleteSettingKey(key);
        status = status == 2 ? 0 : status;
        if (!status)
            status = platform::CreateSettingKey(key);
        // Each write runs only while status is still 0. The first failure skips the rest.
        for (const auto& [name, value] : m_values)
            if (!status)
                status = platform::WriteSettingString(key, name, value);
        if (!status)
            status = platform::WriteSettingDword(key, u"DisplayPlugin", m_display ? 1 : 0);
        if (!status)
            status = platform::WriteSettingDword(key, u"Flag", m_flag ? 1 : 0);
        // On any failure the half-written key is removed.
        if (status)
            platform::DeleteSettingKey(key);
        // A status of 0 maps to S_OK.
        return HRESULT_FROM_WIN32(static_cast<uint32_t>(status));
    }

    HRESULT UnregisterComponent(BSTR clsid) override
    {
        GUID id;
        if (!GuidFromString(View(clsid), &id))
            return E_INVALIDARG;
        // Unregistering the staged class also cancels it, so a later FinishComponentRegistration
        // returns E_UNEXPECTED instead of writing the key again.
        if (m_pending && m_clsid == id)
            m_pending = false;
        int status = platform::DeleteSettingKey(std::u16string(kPluginsKey) + u"\\" + GuidToString(id));
        // A status of 2 from the delete is reported as S_FALSE.
        return status == 2 ? S_FALSE : HRESULT_FROM_WIN32(static_cast<uint32_t>(status));
    }

    // Not part of any interface. It is reached only through Registration::RegisterPlugin, and the
    // class id must match the staged one.
    HRESULT MarkDisplayPlugin(BSTR clsid, VARIANT_BOOL flag)
    {
        GUID id;
        if (!m_pending)
            return E_UNEXPECTED;
        if (!GuidFromString(View(clsid), &id) || !(id == m_clsid))
            return E_INVALIDARG;
        // Any accepted call marks the plug-in as a display plug-in. flag only sets the separate
        // Flag value, with any value other than VARIANT_FALSE counting as true.
        m_display = true;
        m_flag = flag != VARIANT_FALSE;
        return S_OK;
    }

private:
    // State staged between StartComponentRegistration and FinishComponentRegistration, written out
    // only by the latter.
    bool m_pending = false;
    GUID m_clsid{};
    std::vector<std::pair<std::u16string, std::u16string>> m_values;
    bool m_display = false;
    bool m_flag = false;
};

Registration::Registration(IUnknown* outer, Registrar* registrar)
    : ComObject(outer), m_registrar(registrar), m_hold(static_cast<HostRegistrar*>(registrar))
{
}
Registration::~Registration() = default;
// Calls through the raw pointer, because MarkDisplayPlugin is not on HostRegistrar.
HRESULT Registration::RegisterPlugin(BSTR clsid, VARIANT_BOOL flag) { return m_registrar->MarkDisplayPlugin(clsid, flag); }

// ---- Helpers aggregated by plug-ins and tiles ------------------------------------

// Finds its panel by the outer unknown it was made with, which is the
// plug-in's identity; outside a host (or not aggregated) it has none and
// every operation fails with E_FAIL.
class PluginHelper final : public ComObject<PluginHelper, WithoutTypeInfo<HostDisplaySite>> {
public:
    explicit PluginHelper(IUnknown* outer) : ComObject(outer) {}

    HRESULT SetTitle(BSTR title) override { return With([&](PanelModel& p) { p.SetTitle(View(title)); }); }
    HRESULT SetLayout(LONG first, LONG second) override
    {
        return With([&](PanelModel& p) { p.SetLayout(first, second); });
    }
    HRESULT SetIcons(IPicture* small, IPicture* large) override
    {
        return With([&](PanelModel& p) { p.SetIcons(small, large); });
    }
    HRESULT SetAboutText(BSTR text) override { return With([&](PanelModel& p) { p.SetAboutText(View(text)); }); }
    // Kept apart from With so the panel's own HRESULT is returned.
    HRESULT AddTile(IUnknown* handle, LONG position) override
    {
        PanelModel* panel = Panel();
        return panel ? panel->AddTile(handle, position) : E_FAIL;
    }
    HRESULT Unused12() override { return E_NOTIMPL; }
    HRESULT RemoveAllTiles() override { return With([&](PanelModel& p) { p.RemoveAllTiles(); }); }

private:
    // The outer unknown is the plug-in's identity and the lookup key. Without an outer unknown
    // there is no panel.
    PanelModel* Panel() const { return Outer() ? FindPanel(Outer()) : nullptr; }
    // Runs f only when a panel is found, giving E_FAIL otherwise and S_OK after f runs.
    template <class F>
    HRESULT With(F f)
    {
        PanelModel* panel = Panel();
        if (!panel)
            return E_FAIL;
        f(*panel);
        return S_OK;
    }
};

class TileHelper final : public ComObject<TileHelper, WithoutTypeInfo<HostTileProperties>, HostTileHandle> {
public:
    // Registers this handle with the address of m_properties, so the registration refers to the
    // same properties the setters change.
    explicit TileHelper(IUnknown* outer) : ComObject(outer) { RegisterTile(static_cast<HostTileHandle*>(this), &m_properties); }
    // The destructor body runs before m_properties is destroyed, so the registration is removed
    // while the properties still exist.
    ~TileHelper() override { UnregisterTile(static_cast<HostTileHandle*>(this)); }

    HRESULT SetImage(IPicture* image) override
    {
        m_properties.image = ComPtr<IPicture>(image);
        return S_OK;
    }
    HRESULT SetTime(DATE time) override
    {
        m_properties.time = time;
        return S_OK;
    }
    HRESULT SetHeading(BSTR text) override { return Set(&TileProperties::heading, text); }
    HRESULT SetSnippet(BSTR text) override { return Set(&TileProperties::snippet, text); }
    HRESULT SetDetails(BSTR text) override { return Set(&TileProperties::details, text); }
    HRESULT SetSourceLine(BSTR text) override { return Set(&TileProperties::sourceLine, text); }
    HRESULT SetDisplayOption(LONG value) override
    {
        m_properties.displayOption = value;
        return S_OK;
    }
    HRESULT SetFlags(LONG flags) override
    {
        m_properties.flags = flags;
        return S_OK;
    }
    HRESULT Unused8() override { return E_NOTIMPL; }
    HRESULT Unused9() override { return E_NOTIMPL; }
    HRESULT Unused10() override { return E_NOTIMPL; }
    HRESULT Unused12() override { return E_NOTIMPL; }
    HRESULT Unused14() override { return E_NOTIMPL; }
    HRESULT Unused16() override { return E_NOTIMPL; }
    HRESULT Unused18() override { return E_NOTIMPL; }
    HRESULT Unused19() override { return E_NOTIMPL; }
    HRESULT Unused20() override { return E_NOTIMPL; }
    HRESULT Unused22() override { return E_NOTIMPL; }

private:
    // A pointer to a member lets the four text setters share one body. A null BSTR stores an empty
    // string.
    HRESULT Set(std::u16string TileProperties::*field, BSTR text)
    {
        m_properties.*field = View(text);
        return S_OK;
    }
    TileProperties m_properties;
};

// ---- Sites -------------------------------------------------------------------------

class HostSite final : public ComObject<HostSite, HostDisplayState> {
public:
    HostSite(IUnknown* outer, PanelModel* panel, Ambient ambient)
        : ComObject(outer), m_panel(panel), m_ambient(std::move(ambient))
    {
    }
    // Adds a row mapping IDispatch's iid to the HostDisplayState base, next to the default
    // entries.
    static std::vector<InterfaceEntry> MakeTable(HostSite* self)
    {
        auto table = DefaultTable(self);
        table.push_back(Entry<HostDisplayState>(self, IDispatch::iid));
        return table;
    }

    HRESULT GetTypeInfoCount(UINT* count) override { return NoTypeInfo(count); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Answers only property gets for the ambient font and foreground color, and only when Ambient
    // supplies them.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if (!(flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (!result)
            return E_POINTER;
        // Initialised first so result is VT_EMPTY on every failure path.
        VariantInit(result);
        if (id == DISPID_AMBIENT_FONT && m_ambient.hasFont) {
            // Charset, italic, underline and strikethrough are all 0. A new font is created on
            // each request, and its reference goes to the caller in result.
            FONTDESC desc{sizeof(FONTDESC), m_ambient.fontName.data(), m_ambient.fontSize, m_ambient.fontWeight, 0, 0, 0, 0};
            IUnknown* font = nullptr;
            HRESULT hr = OleCreateFontIndirect(&desc, IFont::iid, reinterpret_cast<void**>(&font));
            if (FAILED(hr))
                return hr;
            result->vt = VT_UNKNOWN;
            result->punkVal = font;
            return S_OK;
        }
        if (id == DISPID_AMBIENT_FORECOLOR && m_ambient.hasForeColor) {
            result->vt = VT_I4;
            result->lVal = static_cast<LONG>(m_ambient.foreColor);
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    HRESULT Unused7() override { return E_NOTIMPL; }
    HRESULT Unused8() override { return E_NOTIMPL; }
    HRESULT Unused9() override { return E_NOTIMPL; }
    HRESULT GetDisplayState(LONG* state) override
    {
        if (!state)
            return E_POINTER;
        *state = m_panel ? m_panel->DisplayState() : kDisplayStateNormal;
        return S_OK;
    }

private:
    PanelModel* m_panel;
    Ambient m_ambient;
};

class PageSite final : public ComObject<PageSite, IPropertyPageSite> {
public:
    // onStatus may be empty, in which case status changes are accepted and dropped.
    PageSite(IUnknown* outer, std::function<void(DWORD)> onStatus) : ComObject(outer), m_onStatus(std::move(onStatus)) {}
    HRESULT OnStatusChange(DWORD flags) override
    {
        if (m_onStatus)
            m_onStatus(flags);
        return S_OK;
    }
    HRESULT GetLocaleID(LCID* lcid) override
    {
        if (!lcid)
            return E_POINTER;
        *lcid = 0x0409;
        return S_OK;
    }
    // Clears the out value before declining, so the caller never sees stale data.
    HRESULT GetPageContainer(IUnknown** container) override
    {
        if (container)
            *container = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE declines every key message.
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    std::function<void(DWORD)> m_onStatus;
};

// Classes served by DllGetClassObject. HostSite and PageSite are absent and are made only through
// CreateHostSite and CreatePageSite.
const ClassEntry kClasses[] = {
    {&CLSID_HostRegistrar, &CreateClassFactory<Registrar>},
    {&CLSID_HostPluginHelper, &CreateClassFactory<PluginHelper>},
    {&CLSID_HostTileHelper, &CreateClassFactory<TileHelper>},
};

// Builds one class key under the GUID's braced form, marked ForceRemove, with the description as
// its default value. Its InprocServer32 subkey names %MODULE% with Apartment threading.
RegistryKey ClassKey(const CLSID& clsid, const char16_t* description)
{
    return {GuidToString(clsid),
            KeyFlag::ForceRemove,
            {{u"", description}},
            {{u"InprocServer32", KeyFlag::Normal, {{u"", u"%MODULE%"}, {u"ThreadingModel", u"Apartment"}}, {}}}};
}

// The CLSID key itself is marked NoRemove, with the three class keys beneath it.
RegistryScript HostScript()
{
    return {u"HKEY_CLASSES_ROOT",
            {{u"CLSID",
              KeyFlag::NoRemove,
              {},
              {ClassKey(CLSID_HostRegistrar, u"Sidebar host component registrar"),
               ClassKey(CLSID_HostPluginHelper, u"Sidebar host display plug-in helper"),
               ClassKey(CLSID_HostTileHelper, u"Sidebar host tile helper")}}}};
}

Substitutions HostSubstitutions()
{
    // The address of a static local lies inside this module, so ModulePathOf is given a location
    // in this binary.
    static const int anchor = 0;
    return {{u"MODULE", ModulePathOf(&anchor)}};
}

} // namespace

// Each subkey of kPluginsKey whose name parses as a GUID becomes one record, with its
// DisplayPlugin, Title, Description and Icon values.
std::vector<RegisteredPlugin> RegisteredPlugins()
{
    std::vector<RegisteredPlugin> records;
    std::vector<std::u16string> names;
    // If listing fails, the result is an empty list.
    if (platform::ListSettingSubkeys(kPluginsKey, &names) != 0)
        return records;
    for (const auto& name : names) {
        RegisteredPlugin record{};
        if (!GuidFromString(name, &record.clsid))
            continue;
        const std::u16string key = std::u16string(kPluginsKey) + u"\\" + name;
        uint32_t display = 0;
        platform::ReadSettingDword(key, u"DisplayPlugin", &display);
        record.display = display != 0;
        platform::ReadSettingString(key, u"Title", &record.title);
        platform::ReadSettingString(key, u"Description", &record.description);
        platform::ReadSettingString(key, u"Icon", &record.icon);
        records.push_back(std::move(record));
    }
    return records;
}

HRESULT RegisterHostServer() { return ApplyRegistryScript(HostScript(), HostSubstitutions()); }
HRESULT UnregisterHostServer() { return RemoveRegistryScript(HostScript(), HostSubstitutions()); }

// Re-registers only when the registrar's InprocServer32 value is missing or names a different
// module than the one holding this code.
HRESULT EnsureHostServerRegistered()
{
    std::u16string registered;
    platform::ReadSettingString(u"HKEY_CLASSES_ROOT\\CLSID\\" + GuidToString(CLSID_HostRegistrar) + u"\\InprocServer32",
                                u"", &registered);
    if (!registered.empty() && registered == ModulePathOf(reinterpret_cast<const void*>(&RegisterHostServer)))
        return S_OK;
    return RegisterHostServer();
}

// Not aggregated. The caller receives the site's IUnknown.
HRESULT CreateHostSite(PanelModel* panel, const Ambient& ambient, IUnknown** site)
{
    return CreateObject<HostSite>(nullptr, IUnknown::iid, reinterpret_cast<void**>(site), panel, ambient);
}

HRESULT CreatePageSite(std::function<void(DWORD)> onStatus, IPropertyPageSite** site)
{
    return CreateObject<PageSite>(nullptr, IPropertyPageSite::iid, reinterpret_cast<void**>(site), std::move(onStatus));
}

} // namespace sidebar

extern "C" VELK_API com::HRESULT DllGetClassObject(const com::CLSID* clsid, const com::IID* iid, void** out)
{
    // Both pointers are checked before being dereferenced for the map lookup.
    if (!clsid || !iid)
        return com::E_POINTER;
    return com::GetClassObjectFromMap(sidebar::kClasses, std::size(sidebar::kClasses), *clsid, *iid, out);
}
extern "C" VELK_API com::HRESULT DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }
extern "C" VELK_API com::HRESULT DllRegisterServer() { return sidebar::RegisterHostServer(); }
extern "C" VELK_API com::HRESULT DllUnregisterServer() { return sidebar::UnregisterHostServer(); }
