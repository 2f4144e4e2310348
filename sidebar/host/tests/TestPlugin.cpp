// A small display plug-in that uses every host interface, so that the host is
// proven without the real plug-in. It writes what happens to it, one line per
// event, to the file named by SIDEBAR_TEST_PLUGIN_LOG.
#include <QSpinBox>
#include <QVBoxLayout>
#include <QLabel>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sidebar/com/Gdi.h"
#include "sidebar/com/HostInterfaces.h"
#include "sidebar/com/Object.h"
#include "sidebar/com/Server.h"
#include "sidebar/com/Variant.h"
#include "sidebar/host/tests/TestPlugin.h"

using namespace com;

namespace {

// Opens, appends one line and closes the file on every call, so each line is on disk as soon as it
// is logged; with the variable unset or the file not openable, nothing is written.
void Log(const std::string& line)
{
    const char* path = std::getenv("SIDEBAR_TEST_PLUGIN_LOG");
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// Set while the plug-in is inside a call to the host; a call from the host
// arriving then is logged as "reentered".
int g_inHost = 0;
// Called at the start of host callbacks; it only logs, and the callback still runs.
void CheckNotReentered(const char* what)
{
    if (g_inHost)
        Log(std::string("reentered ") + what);
}
// Scoped guard around calls into the host: the counter rises on construction and falls on
// destruction, so nested guards, as when UpdateTitle calls DisplayState, stack.
struct InHost {
    InHost() { ++g_inHost; }
    ~InHost() { --g_inHost; }
};

// Builds a size by size icon with every pixel set to argb, e.g. size 16 gives 256 pixels.
HICON MakeIcon(int size, uint32_t argb)
{
    std::vector<uint32_t> pixels(size_t(size) * size, argb);
    return CreateIconFromPixels(size, size, pixels.data());
}

ComPtr<IPicture> MakePicture(int size, uint32_t argb)
{
    // fOwn is 1, so the picture takes the icon handle and destroys it when the picture is
    // released.
    PICTDESC desc{sizeof(PICTDESC), PICTYPE_ICON, MakeIcon(size, argb)};
    ComPtr<IPicture> picture;
    OleCreatePictureIndirect(&desc, IPicture::iid, 1, picture.OutVoid());
    return picture;
}

class TestPlugin;

// Callbacks for one tile; the plug-in's font and text colour are read at each Draw, so a later
// SetSite changes how existing tiles draw.
class TestTile final : public ComObject<TestTile, TileCallbacks> {
public:
    TestTile(IUnknown* outer, TestPlugin* plugin, int index);
    HRESULT Draw(LONG, HDC dc, const RECT* bounds) override;
    HRESULT GetHeight(LONG, HDC dc, LONG, LONG* height) override;
    HRESULT OpenItem() override;
    HRESULT Unused6() override { return E_NOTIMPL; }
    // Answers 1 to every option query and accepts a null out pointer.
    HRESULT QueryOption(LONG, LONG, LONG, SHORT* value) override
    {
        if (value)
            *value = 1;
        return S_OK;
    }
    HRESULT Unused8(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    // Only the kTileActionOpen bit is handled, through OpenItem; any other flags give E_NOTIMPL.
    HRESULT HandleAction(LONG flags) override
    {
        CheckNotReentered("HandleAction");
        return (flags & kTileActionOpen) ? OpenItem() : E_NOTIMPL;
    }
    HRESULT Unused10(LONG) override { return E_NOTIMPL; }

protected:
    // The host helper is created on the first query that reaches here, with Controlling() as its
    // outer unknown, so it is aggregated and its interfaces answer for this tile; a failed
    // creation is returned and retried on the next query.
    HRESULT QueryMissing(REFIID iid, void** out) override
    {
        if (!m_helper) {
            HRESULT hr = CoCreateInstance(CLSID_HostTileHelper, Controlling(), CLSCTX_INPROC_SERVER, IUnknown::iid,
                                          m_helper.OutVoid());
            if (FAILED(hr))
                return hr;
        }
        return m_helper->QueryInterface(iid, out);
    }

private:
    // Counted reference that keeps the plug-in alive as long as the tile, which is what lets Draw
    // use the raw m_owner pointer.
    ComPtr<IUnknown> m_plugin;
    TestPlugin* m_owner;
    // Zero-based position: 0 is drive C, and it also picks the gauge colour.
    int m_index;
    ComPtr<IUnknown> m_helper;
};

// The host sets the plug-in's site, initializes it from a stream or fresh, sends display events
// and opens its property page; several of these rebuild the title and tiles through the host's
// display site.
class TestPlugin final
    : public ComObject<TestPlugin, IObjectWithSite, PluginEvents, IPersistStreamInit, ISpecifyPropertyPages,
                       ITestPluginSettings> {
public:
    explicit TestPlugin(IUnknown* outer) : ComObject(outer) { Log("created"); }
    // m_font is null here when the site offered no ambient font.
    ~TestPlugin() override
    {
        DeleteObject(m_font);
        Log("destroyed");
    }
    // IPersistStreamInit derives from IPersist, so an extra entry maps IPersist's IID to the same
    // interface, letting a query for plain IPersist succeed.
    static std::vector<InterfaceEntry> MakeTable(TestPlugin* self)
    {
        auto table = DefaultTable(self);
        table.push_back(Entry<IPersistStreamInit>(self, IPersist::iid));
        return table;
    }

    // IObjectWithSite
    HRESULT SetSite(IUnknown* site) override
    {
        CheckNotReentered("SetSite");
        Log(site ? "SetSite(site)" : "SetSite(null)");
        // The old font is dropped before anything is read, so with a null site, or a site without
        // a font, tiles draw with the DC's own font.
        m_site = ComPtr<IUnknown>(site);
        DeleteObject(m_font);
        m_font = nullptr;
        if (!site)
            return S_OK;
        // Ambient properties come from the site's IDispatch; a site without it leaves the font
        // unset and the text colour as it was.
        auto dispatch = m_site.As<IDispatch>();
        if (!dispatch)
            return S_OK;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(dispatch->Invoke(DISPID_AMBIENT_FONT, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                                       nullptr)) &&
            value.vt == VT_UNKNOWN && value.punkVal) {
            // The HFONT returned by get_hFont belongs to the IFont, so its LOGFONT is copied into
            // a new font that this object owns and deletes.
            ComPtr<IFont> font = ComPtr<IUnknown>(value.punkVal).As<IFont>();
            HFONT handle = nullptr;
            LOGFONTW record{};
            if (font && SUCCEEDED(font->get_hFont(&handle)) && GetObjectW(handle, sizeof record, &record))
                m_font = CreateFontIndirectW(&record);
        }
        // Clearing releases the font object and lets the same VARIANT take the next property.
        VariantClear(&value);
        // Only a VT_I4 fore colour is used; OleTranslateColor turns the OLE_COLOR, system colour
        // indexes included, into the COLORREF that Draw sets.
        if (SUCCEEDED(dispatch->Invoke(DISPID_AMBIENT_FORECOLOR, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value,
                                       nullptr, nullptr)) &&
            value.vt == VT_I4)
            OleTranslateColor(static_cast<OLE_COLOR>(value.lVal), nullptr, &m_textColor);
        VariantClear(&value);
        Log(std::string("ambient font ") + (m_font ? "yes" : "no"));
        return S_OK;
    }
    HRESULT GetSite(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return m_site ? m_site->QueryInterface(iid, out) : E_FAIL;
    }

    // PluginEvents
    HRESULT OnCommand(LONG command) override { return command == 1 ? E_NOTIMPL : S_OK; }
    // Only states 1 and 2 rebuild the title, and UpdateTitle asks the host for the current state
    // rather than using this argument.
    HRESULT OnDisplayStateChange(LONG state) override
    {
        CheckNotReentered("OnDisplayStateChange");
        Log("state " + std::to_string(state));
        if (state == 1 || state == 2)
            UpdateTitle();
        return S_OK;
    }

    // IPersistStreamInit
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = kTestPluginClass;
        return S_OK;
    }
    // Only InitNew sets the flag and only Load clears it; Save and SetTileCount leave it as it is.
    HRESULT IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
    // The stream holds two 32-bit words, kVersion then the tile count; a short read, another
    // version or a count above 20 fails without touching m_tileCount.
    HRESULT Load(IStream* stream) override
    {
        CheckNotReentered("Load");
        uint32_t words[2] = {};
        ULONG read = 0;
        HRESULT hr = stream->Read(words, sizeof words, &read);
        if (FAILED(hr) || read != sizeof words || words[0] != kVersion || words[1] > 20) {
            Log("Load failed");
            return E_FAIL;
        }
        m_tileCount = static_cast<LONG>(words[1]);
        m_dirty = false;
        Log("Load " + std::to_string(m_tileCount));
        // Initialize then pushes icons, about text, title, layout and tiles to the host, and its
        // result becomes Load's.
        return Initialize();
    }
    HRESULT Save(IStream* stream, BOOL) override
    {
        CheckNotReentered("Save");
        // Same 8-byte layout Load expects and GetSizeMax reports; the clear-dirty argument is
        // ignored.
        const uint32_t words[2] = {kVersion, static_cast<uint32_t>(m_tileCount)};
        Log("Save " + std::to_string(m_tileCount));
        return stream->Write(words, sizeof words, nullptr);
    }
    HRESULT GetSizeMax(uint64_t* size) override
    {
        if (!size)
            return E_POINTER;
        *size = 8;
        return S_OK;
    }
    // A fresh plug-in shows 3 tiles and is marked dirty, so IsDirty reports S_OK until a Load.
    HRESULT InitNew() override
    {
        CheckNotReentered("InitNew");
        m_tileCount = 3;
        m_dirty = true;
        Log("InitNew");
        return Initialize();
    }

    // ISpecifyPropertyPages
    HRESULT GetPages(CAUUID* pages) override
    {
        if (!pages)
            return E_POINTER;
        // The caller owns pElems and frees it with CoTaskMemFree; if the allocation fails, cElems
        // is not set.
        pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
        if (!pages->pElems)
            return E_OUTOFMEMORY;
        pages->cElems = 1;
        pages->pElems[0] = kTestPageClass;
        return S_OK;
    }

    // ITestPluginSettings
    HRESULT GetTileCount(LONG* count) override
    {
        if (!count)
            return E_POINTER;
        *count = m_tileCount;
        return S_OK;
    }
    // 0 to 20, the same bound Load accepts and the page's spin box offers; a valid count rebuilds
    // the tiles at once.
    HRESULT SetTileCount(LONG count) override
    {
        if (count < 0 || count > 20)
            return E_INVALIDARG;
        m_tileCount = count;
        Log("tiles " + std::to_string(count));
        RefreshDisplay();
        return S_OK;
    }

    HFONT Font() const { return m_font; }
    COLORREF TextColor() const { return m_textColor; }

protected:
    // Same lazy aggregation as TestTile, here with CLSID_HostPluginHelper and the in-process
    // handler context also allowed.
    HRESULT QueryMissing(REFIID iid, void** out) override
    {
        if (!m_helper) {
            HRESULT hr = CoCreateInstance(CLSID_HostPluginHelper, Controlling(), CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                          IUnknown::iid, m_helper.OutVoid());
            if (FAILED(hr))
                return hr;
        }
        return m_helper->QueryInterface(iid, out);
    }
    // Releases the aggregated helper when the outer object finally goes away.
    void FinalRelease() override { m_helper.Reset(); }

private:
    static constexpr uint32_t kVersion = 0x54500001;

    // HostDisplaySite is not among this class's own interfaces, so the query relies on
    // QueryMissing's helper; an empty result makes callers skip their work.
    ComPtr<HostDisplaySite> Site()
    {
        ComPtr<HostDisplaySite> site;
        QueryInterface(HostDisplaySite::iid, site.OutVoid());
        return site;
    }

    // Stays kDisplayStateNormal when the site offers no HostDisplayState or the call leaves the
    // value alone.
    LONG DisplayState()
    {
        LONG state = kDisplayStateNormal;
        if (auto host = m_site.As<HostDisplayState>()) {
            InHost in;
            host->GetDisplayState(&state);
        }
        return state;
    }

    // Fails with E_FAIL when no display site is reachable; after that, results of the host calls
    // are not checked.
    HRESULT Initialize()
    {
        auto site = Site();
        if (!site)
            return E_FAIL;
        InHost in;
        // Both icons are one solid colour, the one the window test reads back at pixel (8, 8).
        ComPtr<IPicture> small = MakePicture(16, 0xFF2E7D32), large = MakePicture(32, 0xFF2E7D32);
        site->SetIcons(small.Get(), large.Get());
        Bstr about(u"Test plug-in for the sidebar host.\nIt draws numbered tiles.");
        site->SetAboutText(about.Get());
        UpdateTitle();
        site->SetLayout(0, 1);
        RefreshDisplay();
        return S_OK;
    }

    // When collapsed, the title carries the last digit of the tile count: 3 tiles give "Test
    // Plugin (collapsed, 3 tiles)", 12 would give 2.
    void UpdateTitle()
    {
        auto site = Site();
        if (!site)
            return;
        std::u16string title = u"Test Plugin";
        if (DisplayState() == kDisplayStateCollapsed)
            title += u" (collapsed, " + std::u16string(1, char16_t(u'0' + m_tileCount % 10)) + u" tiles)";
        InHost in;
        Bstr text(title);
        site->SetTitle(text.Get());
    }

    // Rebuilds from scratch: every host tile is removed, then one new tile is created per index.
    void RefreshDisplay()
    {
        auto site = Site();
        if (!site)
            return;
        InHost in;
        site->RemoveAllTiles();
        // Last to first, as the real plug-in adds its volumes.
        for (LONG i = m_tileCount - 1; i >= 0; --i) {
            ComPtr<TileCallbacks> tile;
            // A tile is created with no outer object and holds the plug-in; a failed creation
            // skips that index.
            if (FAILED(CreateObject<TestTile>(nullptr, TileCallbacks::iid, tile.OutVoid(), this, int(i))))
                continue;
            // Both interfaces come from the tile's aggregated host helper; without it the tile is
            // logged and skipped.
            auto properties = tile.As<HostTileProperties>();
            auto handle = tile.As<HostTileHandle>();
            if (!properties || !handle) {
                Log("no tile helper");
                continue;
            }
            // Index 0 is drive C and index 1 is D; the snippet digit is 1 + i % 9, so tile 1 reads
            // "Level: 2.5".
            const char16_t letter = char16_t(u'C' + i);
            Bstr heading(u"Drive " + std::u16string(1, letter) + u":");
            Bstr source(u"Double click to open.");
            Bstr snippet(u"Level: " + std::u16string(1, char16_t(u'1' + i % 9)) + u".5");
            Bstr details(u"Details of " + std::u16string(1, letter) + u":\r\nsecond line");
            // Every tile gets the same fixed SYSTEMTIME, converted to an OLE DATE.
            SYSTEMTIME when{2007, 1, 1, 1, 12, 0, 0, 0};
            DATE date = 0;
            SystemTimeToVariantTime(&when, &date);
            properties->SetHeading(heading.Get());
            properties->SetSourceLine(source.Get());
            properties->SetSnippet(snippet.Get());
            properties->SetTime(date);
            properties->SetDetails(details.Get());
            properties->SetFlags(0x40);
            ComPtr<IPicture> image = MakePicture(32, 0xFF1565C0);
            properties->SetImage(image.Get());
            properties->SetDisplayOption(1);
            if (FAILED(site->AddTile(handle.Get(), 9)))
                Log("AddTile failed");
        }
        Log("refreshed " + std::to_string(m_tileCount));
    }

    ComPtr<IUnknown> m_site;
    ComPtr<IUnknown> m_helper;
    // Owned copy of the ambient font, replaced on each SetSite and deleted in the destructor.
    HFONT m_font = nullptr;
    COLORREF m_textColor = 0;
    // 0 until InitNew (3) or Load sets it; kept within 0 to 20.
    LONG m_tileCount = 0;
    bool m_dirty = false;
};

TestTile::TestTile(IUnknown* outer, TestPlugin* plugin, int index)
    : ComObject(outer), m_plugin(static_cast<IObjectWithSite*>(plugin)), m_owner(plugin), m_index(index)
{
}

// Background mode, text colour and font are saved and restored before returning, so the host's DC
// leaves as it came; the pen and brush made here are deleted.
HRESULT TestTile::Draw(LONG, HDC dc, const RECT* r)
{
    CheckNotReentered("Draw");
    if (!dc || !r)
        return E_POINTER;
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF oldColor = SetTextColor(dc, m_owner->TextColor());
    // The font is selected only when the plug-in has one, and a non-null oldFont then means it
    // must be restored.
    HGDIOBJ oldFont = m_owner->Font() ? SelectObject(dc, m_owner->Font()) : nullptr;
    // Text starts 14 pixels right of the tile edge, clear of the gauge frame at left + 1 to left +
    // 7.
    RECT text{r->left + 14, r->top + 2, r->right, r->bottom};
    const char16_t letter = char16_t(u'C' + m_index);
    const std::u16string caption = u"Drive " + std::u16string(1, letter) + u":";
    DrawTextW(dc, caption.c_str(), -1, &text, 0);
    SetTextColor(dc, 0x00994422);
    // The lower half holds "Level" on the left and "tile" right-aligned.
    text.top += (text.bottom - text.top) / 2;
    DrawTextW(dc, u"Level", -1, &text, 0);
    DrawTextW(dc, u"tile", -1, &text, DT_RIGHT);
    HPEN pen = CreatePen(PS_SOLID, 1, 0x00464646);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // Rectangle leaves out its right and bottom edges, so the frame spans x = left + 1 to left + 7
    // and y = top + 2 to bottom - 4; its inside is painted with whatever brush the DC holds.
    Rectangle(dc, r->left + 1, r->top + 2, r->left + 8, r->bottom - 3);
    HBRUSH brush = CreateSolidBrush(TestTileColor(m_index));
    // The gauge covers exactly the frame's inside, x = left + 2 to left + 6 and y = top + 3 to
    // bottom - 5, over that brush.
    RECT gauge{r->left + 2, r->top + 3, r->left + 7, r->bottom - 4};
    FillRect(dc, &gauge, brush);
    SelectObject(dc, oldPen);
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
    if (oldFont)
        SelectObject(dc, oldFont);
    DeleteObject(brush);
    DeleteObject(pen);
    return S_OK;
}

// The high word of the extent is the text height: 16 pixels give 2 * 16 + 8 = 40, while a zero
// extent from a failed measurement gives 32.
HRESULT TestTile::GetHeight(LONG, HDC dc, LONG, LONG* height)
{
    CheckNotReentered("GetHeight");
    if (!height)
        return E_POINTER;
    DWORD extent = GetTabbedTextExtentW(dc, u"a", 1, 0, nullptr);
    *height = extent ? 2 * HIWORD(extent) + 8 : 32;
    return S_OK;
}

HRESULT TestTile::OpenItem()
{
    Log("open " + std::to_string(m_index));
    return S_OK;
}

// ---- Property page ---------------------------------------------------------------------

class TestPage final : public ComObject<TestPage, IPropertyPage> {
public:
    explicit TestPage(IUnknown* outer) : ComObject(outer) {}
    ~TestPage() override { delete m_widget; }

    // A second non-null site while one is held is refused; null releases the current site.
    HRESULT SetPageSite(IPropertyPageSite* site) override
    {
        if (site && m_site)
            return E_UNEXPECTED;
        m_site = ComPtr<IPropertyPageSite>(site);
        Log(site ? "page site" : "page site null");
        return S_OK;
    }
    // parent is used as a QWidget pointer and the page widget is built inside it at rect; the spin
    // box starts at the first object's tile count, or 0 without one.
    HRESULT Activate(HWND parent, const RECT* rect, BOOL) override
    {
        if (!parent || !rect)
            return E_POINTER;
        m_widget = new QWidget(reinterpret_cast<QWidget*>(parent));
        m_widget->setGeometry(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        auto* layout = new QVBoxLayout(m_widget);
        layout->addWidget(new QLabel(QStringLiteral("Tiles shown:"), m_widget));
        m_spin = new QSpinBox(m_widget);
        m_spin->setRange(0, 20);
        LONG count = 0;
        if (auto settings = First())
            settings->GetTileCount(&count);
        // The value is set before the signal is connected, so the initial count does not mark the
        // page dirty.
        m_spin->setValue(count);
        QObject::connect(m_spin, &QSpinBox::valueChanged, m_widget, [this] {
            // Only the first change after activation or Apply reports PROPPAGESTATUS_DIRTY; later
            // changes stay silent until Apply clears m_dirty.
            if (!m_dirty && m_site) {
                m_dirty = true;
                m_site->OnStatusChange(PROPPAGESTATUS_DIRTY);
            }
        });
        layout->addWidget(m_spin);
        Log("page activate");
        return S_OK;
    }
    // Deleting the widget also deletes its Qt children, the spin box among them, so m_spin is
    // cleared and a later Apply writes 0.
    HRESULT Deactivate() override
    {
        delete m_widget;
        m_widget = nullptr;
        m_spin = nullptr;
        Log("page deactivate");
        return S_OK;
    }
    HRESULT GetPageInfo(PROPPAGEINFO* info) override
    {
        if (!info)
            return E_POINTER;
        info->cb = sizeof(PROPPAGEINFO);
        // The title is allocated with CoTaskMemStrDup for the caller to free; 220 by 90 is the
        // size the window test expects for the page host.
        info->pszTitle = CoTaskMemStrDup(u"Test plug-in settings");
        info->size = SIZE{220, 90};
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    // Replaces the held objects; a null array holds none, though the logged count is the one
    // passed in.
    HRESULT SetObjects(ULONG count, IUnknown** objects) override
    {
        m_objects.clear();
        for (ULONG i = 0; i < count && objects; ++i)
            m_objects.emplace_back(objects[i]);
        Log("page objects " + std::to_string(count));
        return S_OK;
    }
    HRESULT Show(UINT command) override
    {
        if (m_widget)
            m_widget->setVisible(command != SW_HIDE);
        return S_OK;
    }
    HRESULT Move(const RECT* rect) override
    {
        if (!rect)
            return E_POINTER;
        if (m_widget)
            m_widget->setGeometry(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        return S_OK;
    }
    HRESULT IsPageDirty() override { return m_dirty ? S_OK : S_FALSE; }
    // Writes the spin value, or 0 with no active widget, to every held object offering
    // ITestPluginSettings, then clears the dirty flag whether or not any object accepted it.
    HRESULT Apply() override
    {
        const LONG count = m_spin ? m_spin->value() : 0;
        for (auto& object : m_objects)
            if (auto settings = object.As<ITestPluginSettings>())
                settings->SetTileCount(count);
        m_dirty = false;
        Log("page apply " + std::to_string(count));
        return S_OK;
    }
    HRESULT Help(const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    // Only the first object supplies the initial spin value.
    ComPtr<ITestPluginSettings> First()
    {
        return m_objects.empty() ? ComPtr<ITestPluginSettings>() : m_objects.front().As<ITestPluginSettings>();
    }
    ComPtr<IPropertyPageSite> m_site;
    std::vector<ComPtr<IUnknown>> m_objects;
    QWidget* m_widget = nullptr;
    QSpinBox* m_spin = nullptr;
    bool m_dirty = false;
};

// Maps each CLSID served by this module to its class factory for DllGetClassObject.
const ClassEntry kClasses[] = {
    {&kTestPluginClass, &CreateClassFactory<TestPlugin>},
    {&kTestPageClass, &CreateClassFactory<TestPage>},
};

// Builds one key per class under HKEY_CLASSES_ROOT\CLSID, with the class name as default value and
// an InprocServer32 subkey holding %MODULE%, filled in by Module(), and the Apartment threading
// model.
RegistryScript Script()
{
    auto classKey = [](const CLSID& clsid, const char16_t* name) {
        return RegistryKey{GuidToString(clsid),
                           KeyFlag::ForceRemove,
                           {{u"", name}},
                           {{u"InprocServer32", KeyFlag::Normal, {{u"", u"%MODULE%"}, {u"ThreadingModel", u"Apartment"}}, {}}}};
    };
    return {u"HKEY_CLASSES_ROOT",
            {{u"CLSID",
              KeyFlag::NoRemove,
              {},
              {classKey(kTestPluginClass, u"Sidebar test plug-in"), classKey(kTestPageClass, u"Sidebar test page")}}}};
}

Substitutions Module()
{
    // A static in this module has an address inside the plug-in's own image, so ModulePathOf gives
    // the plug-in's path rather than the host's.
    static const int anchor = 0;
    return {{u"MODULE", ModulePathOf(&anchor)}};
}

// Holds name and value pairs for the registrar, with an empty icon value; SafeArrayPutElement
// stores a copy, so each item is cleared at once, and the caller clears the array.
VARIANT DescriptionArray()
{
    const char16_t* texts[] = {u"Title", u"Test Plugin", u"Description", u"Draws numbered tiles.", u"Icon", u""};
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_VARIANT;
    holder.parray = SafeArrayCreateVector(VT_VARIANT, 0, 6);
    for (LONG i = 0; i < 6; ++i) {
        VARIANT item;
        VariantInit(&item);
        item.vt = VT_BSTR;
        item.bstrVal = SysAllocString(texts[i]);
        SafeArrayPutElement(holder.parray, &i, &item);
        VariantClear(&item);
    }
    return holder;
}

// Follows the same start, interface, RegisterPlugin, finish order; once start has succeeded, any
// later failure unregisters the component before the error is returned.
HRESULT RegisterWithHost()
{
    ComPtr<HostRegistrar> registrar;
    HRESULT hr = CoCreateInstance(CLSID_HostRegistrar, nullptr, CLSCTX_ALL, HostRegistrar::iid, registrar.OutVoid());
    if (FAILED(hr))
        return hr;
    Bstr clsid(GuidToString(kTestPluginClass));
    VARIANT description = DescriptionArray();
    hr = registrar->StartComponentRegistration(clsid.Get(), description);
    VariantClear(&description);
    if (FAILED(hr))
        return hr;
    ComPtr<IUnknown> object;
    Bstr progid(kDisplayPluginRegistration);
    hr = registrar->GetRegistrationInterface(progid.Get(), object.Out());
    if (SUCCEEDED(hr))
        hr = reinterpret_cast<HostPluginRegistration*>(object.Get())->RegisterPlugin(clsid.Get(), VARIANT_FALSE);
    if (SUCCEEDED(hr))
        hr = registrar->FinishComponentRegistration();
    if (FAILED(hr))
        registrar->UnregisterComponent(clsid.Get());
    return hr;
}

} // namespace


// Both pointers are dereferenced, so neither may be null.
extern "C" VELK_API HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** out)
{
    return GetClassObjectFromMap(kClasses, std::size(kClasses), *clsid, *iid, out);
}

// Each unload check is logged with its answer.
extern "C" VELK_API HRESULT DllCanUnloadNow()
{
    HRESULT hr = ModuleCanUnloadNow();
    Log(hr == S_OK ? "can unload" : "cannot unload");
    return hr;
}

// Registry entries are written first; if host registration then fails they remain, and the host's
// error is returned.
extern "C" VELK_API HRESULT DllRegisterServer()
{
    HRESULT hr = ApplyRegistryScript(Script(), Module());
    if (FAILED(hr))
        return hr;
    return RegisterWithHost();
}

// Host unregistration is tried only if the registrar can be created, and its result is ignored;
// the result returned is the registry removal's.
extern "C" VELK_API HRESULT DllUnregisterServer()
{
    ComPtr<HostRegistrar> registrar;
    if (SUCCEEDED(CoCreateInstance(CLSID_HostRegistrar, nullptr, CLSCTX_ALL, HostRegistrar::iid, registrar.OutVoid()))) {
        Bstr clsid(GuidToString(kTestPluginClass));
        registrar->UnregisterComponent(clsid.Get());
    }
    return RemoveRegistryScript(Script(), Module());
}
