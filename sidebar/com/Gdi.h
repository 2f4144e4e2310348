#pragma once
// The drawing calls a tile makes, with GDI's rules: a device context starts
// with an opaque white background, black text, the black pen, the white brush
// and the system font; right and bottom edges of rectangles are not painted;
// DrawTextW without flags writes from the top left and clips to its rectangle.
// The state and the rules live here; a DeviceContext implementation (the
// host's, over QPainter) only fills rectangles and draws and measures text.

#include <cstdint>
#include <string_view>
#include <vector>

#include "sidebar/com/Interfaces.h"

namespace com {

struct GdiObject {
    enum class Kind { Pen, Brush, Font } kind;
    bool stock = false;
    int selections = 0; // device contexts that have it selected
protected:
    explicit GdiObject(Kind k) : kind(k) {}
};

constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;
struct PenObject : GdiObject {
    PenObject(int s, int w, COLORREF c) : GdiObject(Kind::Pen), style(s), width(w), color(c) {}
    int style;
    int width;
    COLORREF color;
};

struct BrushObject : GdiObject {
    BrushObject(bool n, COLORREF c) : GdiObject(Kind::Brush), null(n), color(c) {}
    bool null;
    COLORREF color;
};

struct FontObject : GdiObject {
    explicit FontObject(const LOGFONTW& f) : GdiObject(Kind::Font), font(f) {}
    LOGFONTW font;
};

// The platform's default font when a font record leaves the height at 0.
constexpr LONG kDefaultFontHeight = -13;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// The primitives a drawing surface provides; everything else is done here.
class VELK_API DeviceContext {
public:
    DeviceContext();
    virtual ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // Paints the pixels [left, right) x [top, bottom).
    virtual void FillPixels(const RECT& area, COLORREF color) = 0;
    // Size of one line of text (no line breaks in it); false when the text
    // cannot be measured.
    virtual bool MeasureText(const LOGFONTW& font, std::u16string_view text, SIZE* size) = 0;
    // Draws one line with its top-left corner at (x, y), clipped to `clip`;
    // `background` is painted behind the glyphs when it is not CLR_INVALID.
    virtual void DrawTextLine(const LOGFONTW& font, std::u16string_view text, LONG x, LONG y, const RECT& clip,
                              COLORREF color, COLORREF background) = 0;

    // GDI's per-context state.
    int bkMode = OPAQUE;
    COLORREF bkColor = 0x00FFFFFF;
    COLORREF textColor = 0;
    HPEN pen;
    HBRUSH brush;
    HFONT font;
};

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
VELK_API HGDIOBJ GetStockObject(int which);

VELK_API HPEN CreatePen(int style, int width, COLORREF color);
VELK_API HBRUSH CreateSolidBrush(COLORREF color);
VELK_API HFONT CreateFontIndirectW(const LOGFONTW* font);
// FALSE for a null or unknown handle and for an object still selected into a
// context (it stays valid); stock objects are never deleted.
VELK_API BOOL DeleteObject(HGDIOBJ object);
// Copies the object's record (LOGFONTW for a font); returns the bytes copied,
// or the size needed when `buffer` is null; 0 on failure.
VELK_API int GetObjectW(HGDIOBJ object, int size, void* buffer);
// Returns the object of the same kind selected before, or null on failure.
VELK_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

VELK_API int SetBkMode(HDC dc, int mode);            // previous mode, 0 on failure
VELK_API COLORREF SetBkColor(HDC dc, COLORREF color); // previous colour, CLR_INVALID on failure
VELK_API COLORREF SetTextColor(HDC dc, COLORREF color);

constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;
// Lines break at line feeds (a carriage return before one is dropped) unless
// DT_SINGLELINE; DT_VCENTER and DT_BOTTOM apply to single lines only. Returns
// the height of the text, 0 on failure. `count` -1: up to the terminator.
VELK_API int DrawTextW(HDC dc, const OLECHAR* text, int count, RECT* rect, UINT format);
// Outline with the pen (inside the rectangle), interior with the brush.
// Without a pen, the filled area is one pixel smaller to the right and bottom.
VELK_API BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
VELK_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Width in the low word, height in the high word, 0 on failure. Tabs expand
// to `tabCount` stops (none: every eight average characters).
VELK_API DWORD GetTabbedTextExtentW(HDC dc, const OLECHAR* text, int count, int tabCount, const int* tabStops);
constexpr WORD LOWORD(DWORD v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(DWORD v) { return static_cast<WORD>(v >> 16); }

// ---- Colours ---------------------------------------------------------------------

constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
VELK_API COLORREF GetSysColor(int index);
// A COLORREF stays as it is; 0x80000000 | index is the system colour; other
// high bytes are E_INVALIDARG.
VELK_API HRESULT OleTranslateColor(OLE_COLOR color, HPALETTE palette, COLORREF* out);

// ---- Icons and pictures -----------------------------------------------------

struct IconObject {
    int width;
    int height;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, rows top down
};
VELK_API HICON CreateIconFromPixels(int width, int height, const uint32_t* argb);
VELK_API BOOL DestroyIcon(HICON icon);

struct PICTDESC {
    UINT cbSizeofstruct;
    UINT picType; // PICTYPE_ICON only
    HICON hicon;
};
// A picture of the icon; with `own` the picture destroys the icon when it goes.
VELK_API HRESULT OleCreatePictureIndirect(PICTDESC* description, REFIID iid, BOOL own, void** out);

struct FONTDESC {
    UINT cbSizeofstruct;
    OLECHAR* lpstrName;
    CY cySize; // points x 10000
    SHORT sWeight;
    SHORT sCharset;
    BOOL fItalic;
    BOOL fUnderline;
    BOOL fStrikethrough;
};
// An IFont whose font handle (get_hFont) is the font at 96 pixels per inch.
VELK_API HRESULT OleCreateFontIndirect(FONTDESC* description, REFIID iid, void** out);

} // namespace com
