/*
 * Implements the sidebar plug-in object and its per-volume tiles. The host calls Load or InitNew,
 * and both reach Initialize. Initialize creates the tick timer, starts binding the installation on
 * the monitor, and shows a text-only tile while binding runs. A 20 ms poll waits for the binding
 * to finish, then FinishInitialize builds the volume list from the saved records and starts
 * ticking. Each tick runs RunTick and restarts the single-shot timer. Whenever state changes,
 * RefreshDisplay rebuilds every tile from a snapshot. Each VolumeTile draws its own copy of one
 * entry and reads the font and colour from the plug-in.
 */
#include "Plugin.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>

#include "CalendarTime.h"
#include "History.h"
#include "Binding.h"
#include "StatusTexts.h"
#include "TileDrawing.h"
#include "platform/Shell.h"
#include "platform/TestSeams.h"
#include "sidebar/com/Server.h"
#include "sidebar/com/Variant.h"

namespace gds {

using namespace com;

namespace {

// The process-wide tick counter: the first caption refresh comes at the 120th
// tick after load.
uint32_t g_tickCounter = 1;

// The variable must hold a positive integer of milliseconds; anything else, including text that
// atoi reads as 0, falls back to 5000.
int TickPeriodMs()
{
    // Tests run the tick faster; a user never sets this.
    if (const char* value = std::getenv(platform::seams::kSidebarTickMs)) {
        const int ms = std::atoi(value);
        if (ms > 0)
            return ms;
    }
    return 5000;
}

// The product icon: a vertical gauge, green at the bottom to red at the top.
HICON MakeGaugeIcon(int size)
{
    // Pixels are 32-bit ARGB, and the first and last rows stay fully transparent.
    std::vector<uint32_t> pixels(static_cast<size_t>(size) * size, 0);
    const int left = size / 4, right = size - size / 4;
    for (int y = 1; y < size - 1; ++y)
        for (int x = left; x < right; ++x) {
            // A one-pixel opaque grey frame surrounds the columns from left to right-1, which are
            // 4 to 11 for size 16.
            const bool frame = x == left || x == right - 1 || y == 1 || y == size - 2;
            // Each row takes colour index 12 - 12*y/size, clamped to 1..12; for size 16, row 1
            // takes 12 and row 14 takes 2.
            const int index = 12 - (y * 12) / size;
            const COLORREF c = kGaugeColors[index < 1 ? 1 : index > 12 ? 12 : index];
            pixels[static_cast<size_t>(y) * size + x] =
                frame ? 0xFF464646u : 0xFF000000u | GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c);
        }
    return CreateIconFromPixels(size, size, pixels.data());
}

HRESULT MakePicture(int size, ComPtr<IPicture>* picture)
{
    PICTDESC description{sizeof(PICTDESC), PICTYPE_ICON, MakeGaugeIcon(size)};
    // A failed icon build is reported as out of memory.
    if (description.hicon == nullptr)
        return E_OUTOFMEMORY;
    // The picture owns its icon, so neither outlives the other.
    return OleCreatePictureIndirect(&description, IPicture::iid, 1, picture->OutVoid());
}

} // namespace

// The message-only window of the tick: a timer on the host's thread.
class TickTimer {
public:
    explicit TickTimer(VelkPlugin* plugin)
    {
        // Single-shot, so the next tick is armed only after the current one has finished and ticks
        // never pile up.
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [plugin] { plugin->Tick(); });
    }
    void Start() { m_timer.start(TickPeriodMs()); }
    void Stop() { m_timer.stop(); }

private:
    QTimer m_timer;
};

// ---- plug-in object -----------------------------------------------------------------

VelkPlugin::VelkPlugin(IUnknown* outer) : ComObject(outer) {}

VelkPlugin::~VelkPlugin() { DeleteObject(m_font); }

std::vector<InterfaceEntry> VelkPlugin::MakeTable(VelkPlugin* self)
{
    auto table = DefaultTable(self);
    // IDispatch is answered with the plug-in's automation interface, and IPersist with
    // IPersistStreamInit.
    table.push_back(Entry<IgoogleSidebarVelkLevel2PluginPlugin>(self, IDispatch::iid));
    table.push_back(Entry<IPersistStreamInit>(self, IPersist::iid));
    return table;
}

HRESULT VelkPlugin::GetTypeInfoCount(UINT* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT VelkPlugin::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info != nullptr)
        *info = nullptr;
    return E_NOTIMPL;
}

HRESULT VelkPlugin::GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids)
{
    if (names == nullptr || ids == nullptr)
        return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        const std::u16string name = names[i] != nullptr ? names[i] : u"";
        if (name == u"Value1")
            ids[i] = kDispIdValue1;
        else if (name == u"GetVelkLeveling")
            ids[i] = kDispIdGetVelkLeveling;
        else {
            // An unknown name gets -1 and makes the whole call fail, while the known names in the
            // same call are still filled in.
            ids[i] = -1;
            hr = static_cast<HRESULT>(0x80020006); // DISP_E_UNKNOWNNAME
        }
    }
    return hr;
}

HRESULT VelkPlugin::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                           UINT*)
{
    if (id == kDispIdValue1 && (flags & DISPATCH_PROPERTYGET) != 0) {
        if (result == nullptr)
            return E_POINTER;
        VariantClear(result);
        result->vt = VT_I4;
        return get_Value1(&result->lVal);
    }
    if (id == kDispIdValue1 && (flags & DISPATCH_PROPERTYPUT) != 0) {
        if (params == nullptr || params->cArgs != 1 || params->rgvarg == nullptr)
            return static_cast<HRESULT>(0x8002000E); // DISP_E_BADPARAMCOUNT
        // Only a VT_I4 argument is accepted; no conversion from other variant types is tried.
        if (params->rgvarg[0].vt != VT_I4)
            return DISP_E_TYPEMISMATCH;
        return put_Value1(params->rgvarg[0].lVal);
    }
    // GetVelkLeveling hands out an in-process address, which no automation
    // client can use.
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT VelkPlugin::get_Value1(LONG* hours)
{
    if (hours == nullptr)
        return E_POINTER;
    *hours = m_interval;
    return S_OK;
}

HRESULT VelkPlugin::put_Value1(LONG hours)
{
    if (hours != m_interval)
        m_dirty = true; // a host that saves only changed objects must save this
    m_interval = hours;
    // The display is rebuilt so the tiles reflect the new interval at once.
    RefreshDisplay();
    return S_OK;
}

HRESULT VelkPlugin::GetVelkLeveling(BYTE** velkLeveling)
{
    if (velkLeveling == nullptr)
        return E_POINTER;
    *velkLeveling = reinterpret_cast<BYTE*>(&m_monitor);
    return S_OK;
}

HRESULT VelkPlugin::SetSite(IUnknown* site)
{
    m_site = ComPtr<IUnknown>(site);
    // The font from a previous site is dropped first, so each site sets the font anew, or leaves
    // none.
    DeleteObject(m_font);
    m_font = nullptr;
    if (site == nullptr)
        return S_OK;
    m_textColor = 0; // black unless the site names a colour
    auto dispatch = m_site.As<IDispatch>();
    if (!dispatch)
        return S_OK;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(dispatch->Invoke(DISPID_AMBIENT_FONT, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                                   nullptr)) &&
        value.vt == VT_UNKNOWN && value.punkVal != nullptr) {
        ComPtr<IFont> font = ComPtr<IUnknown>(value.punkVal).As<IFont>();
        HFONT handle = nullptr;
        LOGFONTW record{};
        // The ambient font's HFONT belongs to the site, so a copy is made from its LOGFONT; the
        // plug-in deletes that copy on the next SetSite or in its destructor.
        if (font && SUCCEEDED(font->get_hFont(&handle)) && GetObjectW(handle, sizeof record, &record) != 0)
            m_font = CreateFontIndirectW(&record);
    }
    VariantClear(&value);
    if (SUCCEEDED(dispatch->Invoke(DISPID_AMBIENT_FORECOLOR, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value,
                                   nullptr, nullptr)) &&
        value.vt == VT_I4) {
        COLORREF color = 0;
        // The colour may be a system colour index; OleTranslateColor resolves it to an RGB value.
        if (SUCCEEDED(OleTranslateColor(static_cast<OLE_COLOR>(value.lVal), nullptr, &color)))
            m_textColor = color;
    }
    VariantClear(&value);
    return S_OK;
}

HRESULT VelkPlugin::GetSite(REFIID iid, void** site)
{
    if (site == nullptr)
        return E_POINTER;
    *site = nullptr;
    return m_site ? m_site->QueryInterface(iid, site) : E_FAIL;
}

// Command 1 is refused with E_NOTIMPL and every other command is accepted without action.
HRESULT VelkPlugin::OnCommand(LONG command) { return command == 1 ? E_NOTIMPL : S_OK; }

HRESULT VelkPlugin::OnDisplayStateChange(LONG state)
{
    // The title depends on the display state, since the suffix appears only when collapsed.
    if (state == kDisplayStateNormal || state == kDisplayStateCollapsed)
        UpdateTitle();
    return S_OK;
}

HRESULT VelkPlugin::GetClassID(CLSID* clsid)
{
    if (clsid == nullptr)
        return E_POINTER;
    *clsid = CLSID_VelkLevel2Plugin;
    return S_OK;
}

HRESULT VelkPlugin::IsDirty() { return m_dirty ? S_OK : S_FALSE; }

HRESULT VelkPlugin::Load(IStream* stream)
{
    if (stream == nullptr)
        return E_POINTER;
    LoadedHistory loaded;
    const HRESULT hr = LoadHistory(stream, &loaded);
    if (FAILED(hr))
        return hr;
    m_interval = loaded.intervalHours;
    // The state now matches the stream, so there is nothing to save until something changes.
    m_dirty = false;
    return Initialize(&loaded.records);
}

HRESULT VelkPlugin::Save(IStream* stream, BOOL)
{
    if (stream == nullptr)
        return E_POINTER;
    return SaveHistory(stream, m_interval, m_monitor.HistoryRecords());
}

HRESULT VelkPlugin::GetSizeMax(uint64_t* size)
{
    if (size == nullptr)
        return E_POINTER;
    *size = 8; // the version word and the interval; the records are not counted
    return S_OK;
}

HRESULT VelkPlugin::InitNew()
{
    m_interval = 720;
    // A new object has no saved state yet, so it is marked for saving.
    m_dirty = true;
    return Initialize(nullptr);
}

HRESULT VelkPlugin::GetPages(CAUUID* pages)
{
    if (pages == nullptr)
        return E_POINTER;
    // Under COM's rules for CAUUID, the caller frees this array with CoTaskMemFree.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr)
        return E_OUTOFMEMORY;
    pages->cElems = 1;
    pages->pElems[0] = CLSID_VelkLevel2PluginPropertyPage;
    return S_OK;
}

HRESULT VelkPlugin::QueryMissing(REFIID iid, void** out)
{
    *out = nullptr;
    if (!m_helper) {
        // The helper is created once, aggregated with this object as its controlling unknown; if
        // it cannot be made, the interface is simply not offered.
        const HRESULT hr = CoCreateInstance(CLSID_HostPluginHelper, Controlling(),
                                            CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IUnknown::iid,
                                            m_helper.OutVoid());
        if (FAILED(hr))
            return E_NOINTERFACE;
    }
    return m_helper->QueryInterface(iid, out);
}

void VelkPlugin::FinalRelease()
{
    // The poll's handler captures this object, so it is stopped before anything else is torn down.
    if (m_bindingPoll)
        m_bindingPoll->stop();
    if (m_timer) {
        // The timer is stopped before the monitor is shut down, so no tick can start during
        // shutdown.
        m_timer->Stop();
        m_monitor.Shutdown();
        m_timer.reset();
    }
    m_helper.Reset();
}

ComPtr<HostDisplaySite> VelkPlugin::DisplaySite()
{
    ComPtr<HostDisplaySite> site;
    // The site interface is asked of this object's own QueryInterface; the result is null when
    // none is given.
    QueryInterface(HostDisplaySite::iid, site.OutVoid());
    return site;
}

LONG VelkPlugin::DisplayState()
{
    // With no site, or a site without the display-state interface, the state reads as normal.
    LONG state = kDisplayStateNormal;
    if (auto host = m_site.As<HostDisplayState>())
        host->GetDisplayState(&state);
    return state;
}

HRESULT VelkPlugin::Initialize(const std::vector<std::u16string>* records)
{
    // Only the first call creates the timer and starts binding; a later call, such as Load after
    // InitNew, reuses them.
    if (!m_initialized) {
        // The tick runs on the host's thread, through its event loop.
        if (QCoreApplication::instance() == nullptr)
            return E_FAIL;
        m_timer = std::make_unique<TickTimer>(this);
        m_monitor.Start(&BindInstallation);
    }
    if (m_monitor.Binding()) {
        // The volumes are still being listed: a measuring tile until they are.
        if (records != nullptr || !m_pendingRecords)
            m_pendingRecords = records ? *records : std::vector<std::u16string>{};
        if (!m_bindingPoll) {
            m_bindingPoll = std::make_unique<QTimer>();
            m_bindingPoll->setInterval(20);
            // Every 20 ms the poll asks whether binding is done. Once it is, the poll stops and
            // hands the pending records to FinishInitialize, with an empty list passed on as no
            // records.
            QObject::connect(m_bindingPoll.get(), &QTimer::timeout, [this] {
                if (!m_monitor.TakeBinding())
                    return;
                m_bindingPoll->stop();
                std::optional<std::vector<std::u16string>> records = std::move(m_pendingRecords);
                m_pendingRecords.reset();
                FinishInitialize(records && !records->empty() ? &*records : nullptr);
            });
            m_bindingPoll->start();
        }
    }
    ComPtr<HostDisplaySite> site = DisplaySite();
    if (!site)
        return E_FAIL;
    HRESULT hr = S_OK;
    // The pictures are made once per object and reused on later calls.
    if (!m_smallIcon && FAILED(hr = MakePicture(16, &m_smallIcon)))
        return hr;
    if (!m_largeIcon && FAILED(hr = MakePicture(32, &m_largeIcon)))
        return hr;
    if (!m_tileImage && FAILED(hr = MakePicture(32, &m_tileImage)))
        return hr;
    site->SetIcons(m_smallIcon.Get(), m_largeIcon.Get());
    site->SetLayout(0, 1);
    // While binding runs, only the text tile is shown and the rest of the setup is left to the
    // poll.
    if (m_monitor.Binding()) {
        UpdateTitle();
        RefreshDisplay();
        m_initialized = true;
        return S_OK;
    }
    FinishInitialize(records);
    return S_OK;
}

void VelkPlugin::FinishInitialize(const std::vector<std::u16string>* records)
{
    if (ComPtr<HostDisplaySite> site = DisplaySite()) {
        Bstr about(AboutText(m_monitor.VersionText()));
        site->SetAboutText(about.Get());
    }
    UpdateTitle();
    m_monitor.RebuildVolumeList(records);
    m_monitor.TakeDirty();
    RefreshDisplay();
    // Only a plug-in that is fully set up, with both components, ticks; once.
    if (m_monitor.IsBound() && !m_ticking) {
        m_ticking = true;
        // m_ticking makes sure that a second Initialize never arms the timer again.
        m_timer->Start();
    }
    m_initialized = true;
}

void VelkPlugin::Tick()
{
    m_timer->Stop();
    RunTick(m_monitor, m_interval, g_tickCounter, [this] {
        // New levels, states or captions: the saved history is out of date.
        m_dirty = true;
        RefreshDisplay();
    });
    m_timer->Start();
}

void VelkPlugin::RefreshDisplay()
{
    ComPtr<HostDisplaySite> site = DisplaySite();
    if (!site)
        return;
    site->RemoveAllTiles();
    if (m_monitor.IsBound()) {
        // Tiles are made from a copy taken under lock B; the host is called
        // without holding it.
        const std::vector<VolumeStatus> list = m_monitor.Snapshot();
        // The tiles are added from the last entry back to the first.
        for (auto entry = list.rbegin(); entry != list.rend(); ++entry)
            AddTile(&*entry);
    } else {
        // Without both components, a single text tile takes the place of the volume tiles.
        AddTile(nullptr);
    }
    if (DisplayState() == kDisplayStateCollapsed)
        UpdateTitle();
}

void VelkPlugin::UpdateTitle()
{
    std::u16string title = kTitleText;
    if (DisplayState() == kDisplayStateCollapsed)
        title += m_monitor.TitleSuffix();
    if (ComPtr<HostDisplaySite> site = DisplaySite()) {
        Bstr text(title);
        site->SetTitle(text.Get());
    }
}

void VelkPlugin::AddTile(const VolumeStatus* entry)
{
    ComPtr<HostDisplaySite> site = DisplaySite();
    ComPtr<TileCallbacks> tile;
    // The tile copies the entry, so it does not depend on the snapshot, which is freed when
    // RefreshDisplay returns.
    if (!site || FAILED(CreateObject<VolumeTile>(nullptr, TileCallbacks::iid, tile.OutVoid(), this, entry)))
        return;
    auto properties = tile.As<HostTileProperties>();
    auto handle = tile.As<HostTileHandle>();
    if (!properties || !handle)
        return;
    if (entry != nullptr) {
        Bstr heading(entry->caption);
        Bstr source(u"Double click to analyze your volume level.");
        Bstr snippet(FormatStateText(*entry, u""));
        Bstr details(BuildDetailsText(*entry));
        properties->SetHeading(heading.Get());
        properties->SetSourceLine(source.Get());
        properties->SetSnippet(snippet.Get());
        properties->SetTime(CalendarTimeToOleDate(entry->time));
        properties->SetDetails(details.Get());
    } else {
        // A tile of text alone: the volumes still being listed, or nothing bound.
        const bool binding = m_monitor.Binding();
        // The same text-only tile serves both cases, and m_monitor.Binding() chooses which text it
        // shows.
        Bstr heading(binding ? u"Reading the volumes..." : u"Installation broken.");
        Bstr snippet(binding ? u"Measuring..." : u"Please reinstall the plugin.");
        Bstr both(binding ? u"Reading the volumes... Measuring..." : u"Installation broken. Please reinstall the plugin.");
        properties->SetHeading(heading.Get());
        properties->SetSourceLine(both.Get());
        properties->SetSnippet(snippet.Get());
        properties->SetTime(UtcNowAsOleDate());
        properties->SetDetails(both.Get());
    }
    properties->SetFlags(0x40);
    properties->SetImage(m_tileImage.Get());
    properties->SetDisplayOption(1);
    site->AddTile(handle.Get(), 9);
}

// ---- tile ------------------------------------------------------------------------------

VolumeTile::VolumeTile(IUnknown* outer, VelkPlugin* plugin, const VolumeStatus* entry)
    : ComObject(outer), m_pluginRef(static_cast<IObjectWithSite*>(plugin)), m_plugin(plugin)
{
    if (entry != nullptr)
        m_entry = *entry;
}

HRESULT VolumeTile::Draw(LONG, HDC dc, const RECT* bounds)
{
    // Without bound components the call returns E_NOTIMPL, before any argument is checked.
    if (!m_plugin->ComponentsBound())
        return E_NOTIMPL;
    if (dc == nullptr || bounds == nullptr)
        return E_POINTER;
    DrawVolumeTile(dc, *bounds, m_entry, m_plugin->Font(), m_plugin->TextColor(), CurrentCalendarTime());
    return S_OK;
}

HRESULT VolumeTile::GetHeight(LONG, HDC dc, LONG, LONG* height)
{
    if (height == nullptr)
        return E_POINTER;
    *height = TileHeight(dc);
    return S_OK;
}

HRESULT VolumeTile::OpenItem()
{
    platform::OpenAddress(m_entry.pageAddress);
    return S_OK;
}

HRESULT VolumeTile::QueryOption(LONG, LONG, LONG, SHORT* value)
{
    // Every option is answered with 1.
    if (value != nullptr)
        *value = 1;
    return S_OK;
}

// Only the open action is handled; every other flag returns E_NOTIMPL.
HRESULT VolumeTile::HandleAction(LONG flags) { return (flags & kTileActionOpen) != 0 ? OpenItem() : E_NOTIMPL; }

HRESULT VolumeTile::QueryMissing(REFIID iid, void** out)
{
    *out = nullptr;
    if (!m_helper) {
        // As with the plug-in, a missing interface comes from a helper that is created once and
        // aggregated with this tile.
        const HRESULT hr = CoCreateInstance(CLSID_HostTileHelper, Controlling(),
                                            CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IUnknown::iid,
                                            m_helper.OutVoid());
        if (FAILED(hr))
            return E_NOINTERFACE;
    }
    return m_helper->QueryInterface(iid, out);
}

} // namespace gds
