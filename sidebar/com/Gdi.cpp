/*
 * GDI-style pens, brushes, fonts, icons and drawing calls, built over an abstract DeviceContext.
 * Every created object, every stock object and every live DeviceContext is recorded in a
 * mutex-guarded set of pointers. Each call checks its handles against that set before reading
 * them, and a handle not in the set makes the call fail. GDI objects count the contexts that have
 * them selected: SelectObject moves that count, and DeleteObject refuses while it is above zero
 * and leaves stock objects alone. The drawing calls reduce GDI's rules to FillPixels, MeasureText
 * and DrawTextLine, and Picture and Font wrap an icon and a font handle as COM objects.
 */
#include "sidebar/com/Gdi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "sidebar/com/Object.h"
#include "sidebar/com/Variant.h"

namespace com {

namespace {

// g_objectsLock guards LiveObjects. The set is a function-local static, so it exists before the
// first Track, even while the stock objects are being built.
std::mutex g_objectsLock;
std::unordered_set<const void*>& LiveObjects()
{
    static std::unordered_set<const void*> objects;
    return objects;
}

// Returns its argument so it can wrap a new expression; a null from a failed nothrow new is passed
// through and not registered.
template <class T>
T* Track(T* object)
{
    if (object) {
        std::lock_guard<std::mutex> lock(g_objectsLock);
        LiveObjects().insert(object);
    }
    return object;
}

bool IsLive(const void* object)
{
    if (!object)
        return false;
    std::lock_guard<std::mutex> lock(g_objectsLock);
    return LiveObjects().count(object) != 0;
}

LOGFONTW SystemFontRecord()
{
    LOGFONTW font{};
    font.lfHeight = kDefaultFontHeight;
    font.lfWeight = 400;
    const char16_t face[] = u"Sans Serif";
    // sizeof face includes the terminator, so the name is copied with it.
    std::memcpy(font.lfFaceName, face, sizeof face);
    return font;
}

// Brush indexes match WHITE_BRUSH..NULL_BRUSH (0..5), and pens follow WHITE_PEN's order offset by
// 6. The last brush is the null brush. All are marked stock, so DeleteObject reports success
// without freeing them.
struct StockObjects {
    BrushObject brushes[6]{{false, 0x00FFFFFF}, {false, 0x00C0C0C0}, {false, 0x00808080},
                           {false, 0x00404040}, {false, 0x00000000}, {true, 0}};
    PenObject pens[3]{{PS_SOLID, 1, 0x00FFFFFF}, {PS_SOLID, 1, 0}, {PS_NULL, 1, 0}};
    FontObject systemFont{SystemFontRecord()};
    StockObjects()
    {
        for (auto& b : brushes)
            Track(&b)->stock = true;
        for (auto& p : pens)
            Track(&p)->stock = true;
        Track(&systemFont)->stock = true;
    }
};

StockObjects& Stock()
{
    static StockObjects stock;
    return stock;
}

bool IsDc(HDC dc) { return IsLive(dc); }

COLORREF Opaque(COLORREF c) { return c & 0x00FFFFFF; }

} // namespace

// Starts selected with the black pen, the white brush and the system font. Counting these
// selections keeps the three members non-null for SelectObject's exchange.
DeviceContext::DeviceContext()
    : pen(&Stock().pens[1]), brush(&Stock().brushes[0]), font(&Stock().systemFont)
{
    ++pen->selections;
    ++brush->selections;
    ++font->selections;
    Track(this);
}

// Releases the selections, so objects still selected when the context goes can be deleted
// afterwards.
DeviceContext::~DeviceContext()
{
    --pen->selections;
    --brush->selections;
    --font->selections;
    std::lock_guard<std::mutex> lock(g_objectsLock);
    LiveObjects().erase(this);
}

// For example, 7 (BLACK_PEN) gives pens[1]. SYSTEM_FONT and DEFAULT_GUI_FONT share one object, and
// any other index gives null.
HGDIOBJ GetStockObject(int which)
{
    auto& stock = Stock();
    if (which >= WHITE_BRUSH && which <= NULL_BRUSH)
        return &stock.brushes[which];
    if (which >= WHITE_PEN && which <= NULL_PEN)
        return &stock.pens[which - WHITE_PEN];
    if (which == SYSTEM_FONT || which == DEFAULT_GUI_FONT)
        return &stock.systemFont;
    return nullptr;
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    if (style != PS_SOLID && style != PS_NULL)
        return nullptr;
    // A width of 0 or less becomes 1.
    return Track(new (std::nothrow) PenObject(style, std::max(width, 1), Opaque(color)));
}

HBRUSH CreateSolidBrush(COLORREF color) { return Track(new (std::nothrow) BrushObject(false, Opaque(color))); }

HFONT CreateFontIndirectW(const LOGFONTW* font)
{
    if (!font)
        return nullptr;
    LOGFONTW copy = *font;
    // Forces a terminator, so a face name that fills the array cannot run past it.
    copy.lfFaceName[LF_FACESIZE - 1] = 0;
    return Track(new (std::nothrow) FontObject(copy));
}

BOOL DeleteObject(HGDIOBJ object)
{
    // The checks run in this order: unknown handles fail, stock objects succeed untouched, and
    // selected objects fail and stay valid.
    if (!IsLive(object))
        return 0;
    if (object->stock)
        return 1;
    if (object->selections > 0)
        return 0;
    {
        // Unregistered under the lock before the delete, so IsLive stops reporting it.
        std::lock_guard<std::mutex> lock(g_objectsLock);
        LiveObjects().erase(object);
    }
    // Deletes through the concrete type recorded in kind.
    switch (object->kind) {
    case GdiObject::Kind::Pen: delete static_cast<PenObject*>(object); break;
    case GdiObject::Kind::Brush: delete static_cast<BrushObject*>(object); break;
    case GdiObject::Kind::Font: delete static_cast<FontObject*>(object); break;
    }
    return 1;
}

int GetObjectW(HGDIOBJ object, int size, void* buffer)
{
    if (!IsLive(object) || object->kind != GdiObject::Kind::Font)
        return 0;
    constexpr int needed = sizeof(LOGFONTW);
    // A null buffer asks for the size: it returns sizeof(LOGFONTW) and copies nothing.
    if (!buffer)
        return needed;
    if (size < needed)
        return 0;
    std::memcpy(buffer, &static_cast<FontObject*>(object)->font, needed);
    return needed;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    if (!IsDc(dc) || !IsLive(object))
        return nullptr;
    GdiObject* previous = nullptr;
    switch (object->kind) {
    case GdiObject::Kind::Pen: previous = std::exchange(dc->pen, static_cast<HPEN>(object)); break;
    case GdiObject::Kind::Brush: previous = std::exchange(dc->brush, static_cast<HBRUSH>(object)); break;
    case GdiObject::Kind::Font: previous = std::exchange(dc->font, static_cast<HFONT>(object)); break;
    }
    // Selecting the object already selected adds one and takes one away, leaving its count
    // unchanged.
    ++object->selections;
    --previous->selections;
    return previous;
}

int SetBkMode(HDC dc, int mode)
{
    if (!IsDc(dc) || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    return std::exchange(dc->bkMode, mode);
}

COLORREF SetBkColor(HDC dc, COLORREF color)
{
    if (!IsDc(dc))
        return CLR_INVALID;
    return std::exchange(dc->bkColor, Opaque(color));
}

COLORREF SetTextColor(HDC dc, COLORREF color)
{
    if (!IsDc(dc))
        return CLR_INVALID;
    return std::exchange(dc->textColor, Opaque(color));
}

int DrawTextW(HDC dc, const OLECHAR* text, int count, RECT* rect, UINT format)
{
    if (!IsDc(dc) || !rect || (!text && count != 0))
        return 0;
    std::u16string_view all;
    // A negative count reads up to the terminator. A null text with count 0 leaves an empty view.
    if (text)
        all = count < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<size_t>(count));

    std::vector<std::u16string_view> lines;
    // Without DT_SINGLELINE, "a\r\nb" becomes "a" and "b". An empty text still yields one empty
    // line, whose height is measured.
    if (format & DT_SINGLELINE) {
        lines.push_back(all);
    } else {
        size_t start = 0;
        for (;;) {
            size_t end = all.find(u'\n', start);
            std::u16string_view line = all.substr(start, end == std::u16string_view::npos ? end : end - start);
            if (!line.empty() && line.back() == u'\r')
                line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::u16string_view::npos)
                break;
            start = end + 1;
        }
    }

    // Every line is measured before anything is drawn, so a failed measurement returns 0 with
    // nothing painted.
    const LOGFONTW& font = dc->font->font;
    std::vector<SIZE> sizes(lines.size());
    LONG width = 0, height = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!dc->MeasureText(font, lines[i], &sizes[i]))
            return 0;
        width = std::max(width, sizes[i].cx);
        height += sizes[i].cy;
    }
    // Only right and bottom change; left and top stay as given.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + width;
        rect->bottom = rect->top + height;
        return height;
    }

    LONG y = rect->top;
    // For example, top 0, bottom 40 and text height 16 gives y = 12.
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
        y = rect->top + (rect->bottom - rect->top - height) / 2;
    else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM))
        y = rect->bottom - height;
    const RECT noClip{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
    const RECT& clip = (format & DT_NOCLIP) ? noClip : *rect;
    // CLR_INVALID tells DrawTextLine to paint no background, which is what TRANSPARENT mode gets.
    const COLORREF background = dc->bkMode == OPAQUE ? dc->bkColor : CLR_INVALID;
    for (size_t i = 0; i < lines.size(); ++i) {
        LONG x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (rect->right - rect->left - sizes[i].cx) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - sizes[i].cx;
        // Empty lines are not drawn but still move y down by their measured height.
        if (!lines[i].empty())
            dc->DrawTextLine(font, lines[i], x, y, clip, dc->textColor, background);
        y += sizes[i].cy;
    }
    // The distance from rect->top to below the last line.
    return y - rect->top;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom)
{
    if (!IsDc(dc))
        return 0;
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    const bool hasPen = dc->pen->style != PS_NULL;
    const bool hasBrush = !dc->brush->null;
    if (!hasPen) {
        // For (0,0,10,10), this fills [0,9) x [0,9). The size check skips rectangles that would
        // become empty.
        if (hasBrush && right - 1 > left && bottom - 1 > top)
            dc->FillPixels(RECT{left, top, right - 1, bottom - 1}, dc->brush->color);
        return 1;
    }
    const int w = dc->pen->width;
    const COLORREF c = dc->pen->color;
    // For example, pen width 2 on a rectangle 4 wide fills all of it with the pen colour.
    if (right - left <= 2 * w || bottom - top <= 2 * w) { // all outline
        if (right > left && bottom > top)
            dc->FillPixels(RECT{left, top, right, bottom}, c);
        return 1;
    }
    // The top and bottom bands span the full width, and the side bands fill only between them, so
    // no pixel is painted twice.
    dc->FillPixels(RECT{left, top, right, top + w}, c);
    dc->FillPixels(RECT{left, bottom - w, right, bottom}, c);
    dc->FillPixels(RECT{left, top + w, left + w, bottom - w}, c);
    dc->FillPixels(RECT{right - w, top + w, right, bottom - w}, c);
    if (hasBrush)
        dc->FillPixels(RECT{left + w, top + w, right - w, bottom - w}, dc->brush->color);
    return 1;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    if (!IsDc(dc) || !rect || !IsLive(brush) || brush->kind != GdiObject::Kind::Brush)
        return 0;
    // A null brush or an empty rectangle paints nothing but still returns 1.
    if (!brush->null && rect->right > rect->left && rect->bottom > rect->top)
        dc->FillPixels(*rect, brush->color);
    return 1;
}

DWORD GetTabbedTextExtentW(HDC dc, const OLECHAR* text, int count, int tabCount, const int* tabStops)
{
    // Unlike DrawTextW, count must be zero or more; -1 is rejected.
    if (!IsDc(dc) || (!text && count > 0) || count < 0)
        return 0;
    std::u16string_view all(text ? text : u"", text ? static_cast<size_t>(count) : 0);
    const LOGFONTW& font = dc->font->font;
    SIZE average{};
    // The width of "x" sets the default tab step, and its height is the height reported for the
    // whole text.
    if (!dc->MeasureText(font, u"x", &average))
        return 0;
    LONG x = 0;
    size_t start = 0;
    for (;;) {
        size_t tab = all.find(u'\t', start);
        SIZE segment{};
        if (!dc->MeasureText(font, all.substr(start, tab == std::u16string_view::npos ? tab : tab - start), &segment))
            return 0;
        x += segment.cx;
        if (tab == std::u16string_view::npos)
            break;
        // Next stop past x: the listed stops, then steps of the last one (or
        // of eight average characters when none are listed).
        LONG step = tabCount > 0 && tabStops ? tabStops[tabCount - 1] : 8 * std::max<LONG>(average.cx, 1);
        // A listed stop must lie strictly past x. With stops {40,100}: x=30 goes to 40, and x=120
        // goes to 200 in steps of 100. With no stops and "x" 7 wide, x=56 goes to 112.
        LONG next = -1;
        for (int i = 0; tabStops && i < tabCount; ++i)
            if (tabStops[i] > x) {
                next = tabStops[i];
                break;
            }
        if (next < 0)
            next = step > 0 ? (x / step + 1) * step : x;
        x = next;
        start = tab + 1;
    }
    // Both halves are clamped to 16 bits; a width of 70000 reports 0xFFFF.
    return static_cast<DWORD>(std::clamp<LONG>(x, 0, 0xFFFF)) |
           (static_cast<DWORD>(std::clamp<LONG>(average.cy, 0, 0xFFFF)) << 16);
}

// ---- Colours ------------------------------------------------------------------

COLORREF GetSysColor(int index)
{
    // Fixed colours for the indexes listed; any other index gives 0.
    switch (index) {
    case COLOR_WINDOW: return 0x00FFFFFF;
    case COLOR_WINDOWTEXT: return 0x00000000;
    case COLOR_BTNFACE: return 0x00F0F0F0;
    case COLOR_HIGHLIGHT: return 0x00D77800;
    case COLOR_HIGHLIGHTTEXT: return 0x00FFFFFF;
    case COLOR_GRAYTEXT: return 0x006D6D6D;
    case COLOR_BTNTEXT: return 0x00000000;
    default: return 0;
    }
}

HRESULT OleTranslateColor(OLE_COLOR color, HPALETTE, COLORREF* out)
{
    COLORREF result;
    // For example, 0x80000005 gives GetSysColor(5), white. The palette argument is ignored, and a
    // null out still returns S_OK.
    switch (color >> 24) {
    case 0x00: result = color; break;
    case 0x80:
        if ((color & 0x00FFFFFF) > 30)
            return E_INVALIDARG;
        result = GetSysColor(static_cast<int>(color & 0xFF));
        break;
    default: return E_INVALIDARG;
    }
    if (out)
        *out = result;
    return S_OK;
}

// ---- Icons, pictures, fonts ------------------------------------------------------

HICON CreateIconFromPixels(int width, int height, const uint32_t* argb)
{
    // Accepts sizes from 1 to 4096 and copies width*height pixels, computed in size_t; 16x16
    // copies 256 values.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || !argb)
        return nullptr;
    auto* icon = new (std::nothrow) IconObject{width, height, {}};
    if (!icon)
        return nullptr;
    icon->pixels.assign(argb, argb + size_t(width) * size_t(height));
    return Track(icon);
}

BOOL DestroyIcon(HICON icon)
{
    if (!IsLive(icon))
        return 0;
    {
        // Unregistered before the delete, so a second DestroyIcon on the same handle returns 0.
        std::lock_guard<std::mutex> lock(g_objectsLock);
        LiveObjects().erase(icon);
    }
    delete icon;
    return 1;
}

namespace {

// Shared by the COM getters: E_POINTER for a null out-pointer, otherwise stores the value and
// returns S_OK.
template <class T, class V>
HRESULT Out(T* out, V value)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// HIMETRIC has 2540 units per inch, taken here at 96 pixels per inch. For example, 32 pixels gives
// 847.
LONG PixelsToHimetric(int pixels) { return static_cast<LONG>(std::lround(pixels * 2540.0 / 96.0)); }

class Picture final : public ComObject<Picture, IPicture> {
public:
    // With own set, the destructor destroys the icon.
    Picture(IUnknown* outer, HICON icon, bool own) : ComObject(outer), m_icon(icon), m_own(own) {}
    ~Picture() override
    {
        if (m_own)
            DestroyIcon(m_icon);
    }
    HRESULT get_Handle(HICON* handle) override { return Out(handle, m_icon); }
    HRESULT get_hPal(HPALETTE* palette) override { return Out(palette, HPALETTE{}); }
    HRESULT get_Type(SHORT* type) override { return Out(type, PICTYPE_ICON); }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override { return Out(width, PixelsToHimetric(m_icon->width)); }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override { return Out(height, PixelsToHimetric(m_icon->height)); }
    HRESULT Render(HDC, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, const RECT*) override { return E_NOTIMPL; }
    HRESULT set_hPal(HPALETTE) override { return E_NOTIMPL; }
    HRESULT get_CurDC(HDC*) override { return E_NOTIMPL; }
    HRESULT SelectPicture(HDC, HDC*, HICON*) override { return E_NOTIMPL; }
    HRESULT get_KeepOriginalFormat(BOOL*) override { return E_NOTIMPL; }
    HRESULT put_KeepOriginalFormat(BOOL) override { return E_NOTIMPL; }
    HRESULT PictureChanged() override { return E_NOTIMPL; }
    HRESULT SaveAsFile(IStream*, BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Attributes(DWORD*) override { return E_NOTIMPL; }

private:
    HICON m_icon;
    bool m_own;
};

class Font final : public ComObject<Font, IFont> {
public:
    Font(IUnknown* outer, const FONTDESC& d) : ComObject(outer), m_name(d.lpstrName ? d.lpstrName : u"Sans Serif")
    {
        m_size = d.cySize;
        m_weight = d.sWeight;
        m_charset = d.sCharset;
        m_italic = d.fItalic != 0;
        m_underline = d.fUnderline != 0;
        m_strike = d.fStrikethrough != 0;
        LOGFONTW record{};
        // A negative height gives the character height in pixels at 96 dpi. For example, 9 pt is
        // cySize 90000, giving 12 and a height of -12.
        record.lfHeight = -static_cast<LONG>(std::lround(double(m_size) / 10000.0 * 96.0 / 72.0));
        record.lfWeight = m_weight;
        record.lfItalic = m_italic;
        record.lfUnderline = m_underline;
        record.lfStrikeOut = m_strike;
        record.lfCharSet = static_cast<BYTE>(m_charset);
        // The face name is cut to LF_FACESIZE-1 characters; the zeroed record supplies the
        // terminator.
        size_t n = std::min<size_t>(m_name.size(), LF_FACESIZE - 1);
        std::memcpy(record.lfFaceName, m_name.data(), n * sizeof(OLECHAR));
        // m_font is null if the allocation failed, and get_hFont then reports E_OUTOFMEMORY.
        m_font = CreateFontIndirectW(&record);
    }
    ~Font() override { DeleteObject(m_font); }

    HRESULT get_Name(BSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size()));
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_Size(CY* size) override { return Out(size, m_size); }
    // Any weight of 600 or more counts as bold.
    HRESULT get_Bold(BOOL* bold) override { return Out(bold, BOOL(m_weight >= 600)); }
    HRESULT get_Italic(BOOL* italic) override { return Out(italic, BOOL(m_italic)); }
    HRESULT get_Underline(BOOL* underline) override { return Out(underline, BOOL(m_underline)); }
    HRESULT get_Strikethrough(BOOL* strike) override { return Out(strike, BOOL(m_strike)); }
    HRESULT get_Weight(SHORT* weight) override { return Out(weight, m_weight); }
    HRESULT get_Charset(SHORT* charset) override { return Out(charset, m_charset); }
    HRESULT get_hFont(HFONT* font) override { return m_font ? Out(font, m_font) : E_OUTOFMEMORY; }
    // The ambient font is read-only for those it is handed to.
    HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
    HRESULT put_Size(CY) override { return E_NOTIMPL; }
    HRESULT put_Bold(BOOL) override { return E_NOTIMPL; }
    HRESULT put_Italic(BOOL) override { return E_NOTIMPL; }
    HRESULT put_Underline(BOOL) override { return E_NOTIMPL; }
    HRESULT put_Strikethrough(BOOL) override { return E_NOTIMPL; }
    HRESULT put_Weight(SHORT) override { return E_NOTIMPL; }
    HRESULT put_Charset(SHORT) override { return E_NOTIMPL; }
    HRESULT Clone(IFont**) override { return E_NOTIMPL; }
    // Only the same object is equal; two fonts with identical settings give S_FALSE.
    HRESULT IsEqual(IFont* other) override { return other == this ? S_OK : S_FALSE; }
    HRESULT SetRatio(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT QueryTextMetrics(void*) override { return E_NOTIMPL; }
    HRESULT AddRefHfont(HFONT) override { return E_NOTIMPL; }
    HRESULT ReleaseHfont(HFONT) override { return E_NOTIMPL; }
    HRESULT SetHdc(HDC) override { return E_NOTIMPL; }

private:
    std::u16string m_name;
    CY m_size = 0;
    SHORT m_weight = 400;
    SHORT m_charset = 0;
    bool m_italic = false, m_underline = false, m_strike = false;
    HFONT m_font = nullptr;
};

} // namespace

HRESULT OleCreatePictureIndirect(PICTDESC* description, REFIID iid, BOOL own, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The icon must be live when the picture is created; *out was cleared first, so it stays null
    // on failure.
    if (!description || description->picType != static_cast<UINT>(PICTYPE_ICON) || !IsLive(description->hicon))
        return E_INVALIDARG;
    return CreateObject<Picture>(nullptr, iid, out, description->hicon, own != 0);
}

HRESULT OleCreateFontIndirect(FONTDESC* description, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!description)
        return E_POINTER;
    // The description is copied into the new Font, so the caller's struct need not outlive the
    // call.
    return CreateObject<Font>(nullptr, iid, out, *description);
}

} // namespace com
