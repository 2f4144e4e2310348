/*
 * Checks the GDI free functions against FakeDc, which paints into a pixel grid and measures text
 * at 8 pixels per character with a line height of the font height plus 3. The stock font gives a
 * 16-pixel line, which the text tests rely on. The tests cover several areas: a context's initial
 * state and the Set functions returning the previous value, the rules for selecting and deleting
 * objects, and the pixels that Rectangle and FillRect cover. They also cover DrawTextW placement,
 * clipping and measuring, tabbed extents, automation colour translation, and the picture and font
 * objects.
 */
#include <gtest/gtest.h>

#include "FakeDc.h"
#include "sidebar/com/Object.h"
#include "sidebar/com/Variant.h"

using namespace com;

TEST(Gdi, AContextStartsInGdisInitialState)
{
    FakeDc dc(10, 10);
    EXPECT_EQ(dc.bkMode, OPAQUE);
    EXPECT_EQ(dc.bkColor, 0x00FFFFFFu);
    EXPECT_EQ(dc.textColor, 0u);
    EXPECT_EQ(static_cast<HGDIOBJ>(dc.pen), GetStockObject(BLACK_PEN));
    EXPECT_EQ(static_cast<HGDIOBJ>(dc.brush), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(static_cast<HGDIOBJ>(dc.font), GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(SetBkMode(&dc, TRANSPARENT), OPAQUE);
    // A mode other than OPAQUE or TRANSPARENT is refused with 0, and the mode stays TRANSPARENT.
    EXPECT_EQ(SetBkMode(&dc, 7), 0);
    EXPECT_EQ(SetTextColor(&dc, 0x00994422), 0u);
    EXPECT_EQ(SetTextColor(&dc, 0), 0x00994422u);
    // A null context gives 0 from SetBkMode but CLR_INVALID from SetTextColor, because 0 is a
    // valid colour (black).
    EXPECT_EQ(SetBkMode(nullptr, OPAQUE), 0);
    EXPECT_EQ(SetTextColor(nullptr, 0), CLR_INVALID);
}

TEST(Gdi, SelectedObjectsCannotBeDeleted)
{
    FakeDc dc(10, 10);
    HPEN pen = CreatePen(PS_SOLID, 1, 0x00464646);
    HGDIOBJ old = SelectObject(&dc, pen);
    EXPECT_EQ(old, GetStockObject(BLACK_PEN));
    // DeleteObject refuses an object while a context has it selected, so Rectangle below still
    // draws with it.
    EXPECT_FALSE(DeleteObject(pen)); // still selected: refused, and still usable
    EXPECT_TRUE(Rectangle(&dc, 0, 0, 4, 4));
    EXPECT_EQ(SelectObject(&dc, old), static_cast<HGDIOBJ>(pen));
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(pen)); // gone
    // A deleted handle is unknown to SelectObject, which reports that with null rather than a
    // previous object.
    EXPECT_EQ(SelectObject(&dc, pen), nullptr);
    // Deleting a stock object reports success but has no effect, so it can still be selected
    // afterwards.
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))); // stock objects stay
    EXPECT_EQ(SelectObject(&dc, GetStockObject(WHITE_BRUSH)), GetStockObject(WHITE_BRUSH));
    EXPECT_FALSE(DeleteObject(nullptr));

    LOGFONTW record{};
    record.lfHeight = -20;
    record.lfWeight = 700;
    HFONT font = CreateFontIndirectW(&record);
    LOGFONTW back{};
    // GetObjectW copies the whole LOGFONTW only when the buffer holds it. A 4-byte buffer gives 0,
    // and a null buffer with size 0 returns the size needed.
    EXPECT_EQ(GetObjectW(font, sizeof back, &back), int(sizeof back));
    EXPECT_EQ(back.lfHeight, -20);
    EXPECT_EQ(GetObjectW(font, 4, &back), 0);
    EXPECT_EQ(GetObjectW(font, 0, nullptr), int(sizeof back));
    EXPECT_TRUE(DeleteObject(font));
}

TEST(Gdi, RectanglesLeaveTheRightAndBottomEdgesOut)
{
    FakeDc dc(12, 12);
    HPEN pen = CreatePen(PS_SOLID, 1, 0x00464646);
    HBRUSH brush = CreateSolidBrush(0x000000FF);
    HGDIOBJ oldPen = SelectObject(&dc, pen);
    HGDIOBJ oldBrush = SelectObject(&dc, brush);
    // Rectangle(1, 2, 8, 9) covers x 1..7 and y 2..8. The pen draws columns 1 and 7 and rows 2 and
    // 8, and the brush fills x 2..6, y 3..7.
    ASSERT_TRUE(Rectangle(&dc, 1, 2, 8, 9));
    EXPECT_EQ(dc.At(1, 2), 0x00464646u); // outline on the first row and column
    EXPECT_EQ(dc.At(7, 8), 0x00464646u); // ... and on the last ones inside
    EXPECT_EQ(dc.At(8, 8), 0x00FFFFFFu); // right edge not painted
    EXPECT_EQ(dc.At(7, 9), 0x00FFFFFFu); // bottom edge not painted
    EXPECT_EQ(dc.At(2, 3), 0x000000FFu); // interior with the current brush
    EXPECT_EQ(dc.At(6, 7), 0x000000FFu);
    SelectObject(&dc, oldPen);
    SelectObject(&dc, oldBrush);

    // FillRect uses its own brush and paints [left, right) x [top, bottom).
    HBRUSH fill = CreateSolidBrush(0x00B4B4B4);
    // The bottom of 96 lies past the 12-pixel grid, and FakeDc clips it. Columns 2..6 are painted,
    // and column 7 keeps the outline left by the rectangle above, as At(7, 5) shows.
    RECT area{2, 3, 7, 96};
    EXPECT_TRUE(FillRect(&dc, &area, fill));
    EXPECT_EQ(dc.At(2, 3), 0x00B4B4B4u);
    EXPECT_EQ(dc.At(6, 11), 0x00B4B4B4u);
    EXPECT_EQ(dc.At(7, 5), 0x00464646u);
    // A rectangle with left equal to right paints nothing, yet FillRect still returns TRUE.
    RECT empty{5, 5, 5, 9};
    EXPECT_TRUE(FillRect(&dc, &empty, fill));
    // The pen is still alive here, so the failure comes from passing a handle of the wrong kind as
    // a brush.
    EXPECT_FALSE(FillRect(&dc, &area, reinterpret_cast<HBRUSH>(pen))); // a deleted-or-wrong handle
    EXPECT_TRUE(DeleteObject(fill));
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(DeleteObject(brush));

    // Without a pen the filled area is one pixel smaller.
    FakeDc bare(6, 6);
    // With NULL_PEN, Rectangle(0, 0, 4, 4) fills only [0, 3) x [0, 3). The pixel at (3, 3), which
    // an outline would cover, stays white.
    SelectObject(&bare, GetStockObject(NULL_PEN));
    SelectObject(&bare, GetStockObject(BLACK_BRUSH));
    Rectangle(&bare, 0, 0, 4, 4);
    EXPECT_EQ(bare.At(2, 2), 0u);
    EXPECT_EQ(bare.At(3, 3), 0x00FFFFFFu);
}

TEST(Gdi, DrawTextWithoutFlagsStartsTopLeftAndClips)
{
    FakeDc dc(100, 40);
    SetTextColor(&dc, 0x00994422);
    RECT r{14, 2, 50, 10};
    // "Caption" measures 7 x 8 = 56 by 16 pixels. Drawn at (14, 2), it is clipped to x 14..49 and
    // y 2..9, while the function still returns the full line height of 16.
    int height = DrawTextW(&dc, u"Caption", -1, &r, 0);
    EXPECT_EQ(height, 16);
    EXPECT_EQ(dc.At(14, 2), 0x00994422u);
    EXPECT_EQ(dc.At(49, 9), 0x00994422u);
    EXPECT_EQ(dc.At(50, 5), 0x00FFFFFFu); // clipped at the right
    EXPECT_EQ(dc.At(20, 10), 0x00FFFFFFu); // and at the bottom
    // In OPAQUE mode the current background colour, white, is passed to the line drawer.
    EXPECT_EQ(dc.lastBackground, 0x00FFFFFFu); // opaque by default
    SetBkMode(&dc, TRANSPARENT);

    // DT_RIGHT: the text ends at the right edge.
    RECT right{0, 20, 100, 40};
    // "3 hrs" is 5 x 8 = 40 wide, so DT_RIGHT starts it at 100 - 40 = 60. In TRANSPARENT mode the
    // background is passed as CLR_INVALID.
    DrawTextW(&dc, u"3 hrs", -1, &right, DT_RIGHT);
    EXPECT_EQ(dc.At(99, 20), 0x00994422u);
    EXPECT_EQ(dc.At(60, 20), 0x00994422u);
    EXPECT_EQ(dc.At(59, 20), 0x00FFFFFFu);
    EXPECT_EQ(dc.lastBackground, CLR_INVALID);

    RECT measure{0, 0, 0, 0};
    // With DT_CALCRECT, "ab\r\ncde" splits into two lines. The widest is 3 x 8 = 24 and the height
    // is 2 x 16 = 32, so right and bottom grow from 0 to those values and the height is returned.
    EXPECT_EQ(DrawTextW(&dc, u"ab\r\ncde", -1, &measure, DT_CALCRECT), 32);
    EXPECT_EQ(measure.right, 24);
    EXPECT_EQ(measure.bottom, 32);
    EXPECT_EQ(DrawTextW(nullptr, u"x", -1, &measure, 0), 0);
}

TEST(Gdi, TabbedTextExtentPacksWidthAndHeight)
{
    FakeDc dc(10, 10);
    // The result packs the width, 8, in the low word and the line height, 16, in the high word.
    DWORD e = GetTabbedTextExtentW(&dc, u"a", 1, 0, nullptr);
    EXPECT_EQ(LOWORD(e), 8);
    EXPECT_EQ(HIWORD(e), 16);
    int stops[] = {40};
    // With a stop at 40, "a" ends at 8, the tab jumps to 40 and "b" ends at 48. Without stops the
    // tab lands at 64, giving 72.
    EXPECT_EQ(LOWORD(GetTabbedTextExtentW(&dc, u"a\tb", 3, 1, stops)), 48);
    EXPECT_EQ(LOWORD(GetTabbedTextExtentW(&dc, u"a\tb", 3, 0, nullptr)), 64 + 8);
    dc.failMeasure = true;
    // A failed measurement, like a null context, yields 0 rather than a partial extent.
    EXPECT_EQ(GetTabbedTextExtentW(&dc, u"a", 1, 0, nullptr), 0u);
    EXPECT_EQ(GetTabbedTextExtentW(nullptr, u"a", 1, 0, nullptr), 0u);
}

TEST(Colours, TranslateAutomationColours)
{
    // The output starts at 1 so that the pass-through of a plain colour is visible.
    COLORREF c = 1;
    EXPECT_EQ(OleTranslateColor(0x00123456, nullptr, &c), S_OK);
    EXPECT_EQ(c, 0x00123456u);
    // A high bit of 0x80000000 marks a system colour index: window text maps to black and the
    // window colour to white.
    EXPECT_EQ(OleTranslateColor(0x80000000 | COLOR_WINDOWTEXT, nullptr, &c), S_OK);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(OleTranslateColor(0x80000000 | COLOR_WINDOW, nullptr, &c), S_OK);
    EXPECT_EQ(c, 0x00FFFFFFu);
    // An index past the known system colours, or a value with another high byte, is rejected with
    // E_INVALIDARG.
    EXPECT_EQ(OleTranslateColor(0x80000040, nullptr, &c), E_INVALIDARG);
    EXPECT_EQ(OleTranslateColor(0x02000000, nullptr, &c), E_INVALIDARG);
}

TEST(Pictures, AnIconPictureReportsItsSizeAndHandle)
{
    std::vector<uint32_t> pixels(16 * 16, 0xFF00FF00);
    HICON icon = CreateIconFromPixels(16, 16, pixels.data());
    ASSERT_NE(icon, nullptr);
    PICTDESC desc{sizeof(PICTDESC), PICTYPE_ICON, icon};
    ComPtr<IPicture> picture;
    // The fourth argument, 1, makes the picture own the icon, which is why releasing it below
    // destroys the icon.
    ASSERT_EQ(OleCreatePictureIndirect(&desc, IPicture::iid, 1, picture.OutVoid()), S_OK);
    HICON handle = nullptr;
    EXPECT_EQ(picture->get_Handle(&handle), S_OK);
    EXPECT_EQ(handle, icon);
    OLE_XSIZE_HIMETRIC width = 0;
    EXPECT_EQ(picture->get_Width(&width), S_OK);
    // HIMETRIC is hundredths of a millimetre: 16 px / 96 dpi x 2540 = 423.3, truncated to 423.
    EXPECT_EQ(width, 423); // 16 px at 96 dpi
    EXPECT_EQ(picture->Render(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, nullptr), E_NOTIMPL);
    picture.Reset(); // owned: the icon goes with it
    EXPECT_FALSE(DestroyIcon(icon));
    PICTDESC bad{sizeof(PICTDESC), 1, nullptr};
    EXPECT_EQ(OleCreatePictureIndirect(&bad, IPicture::iid, 0, picture.OutVoid()), E_INVALIDARG);
}

TEST(Pictures, AFontHandsOutItsRecord)
{
    OLECHAR name[] = u"DejaVu Sans";
    // cySize is a currency value scaled by 10000, so 90000 is 9 points. At 96 dpi that is 12
    // pixels, stored as a negative lfHeight of -12; 700 is the weight.
    FONTDESC desc{sizeof(FONTDESC), name, 90000, 700, 0, 0, 0, 0};
    ComPtr<IFont> font;
    ASSERT_EQ(OleCreateFontIndirect(&desc, IFont::iid, font.OutVoid()), S_OK);
    HFONT handle = nullptr;
    ASSERT_EQ(font->get_hFont(&handle), S_OK);
    LOGFONTW record{};
    ASSERT_EQ(GetObjectW(handle, sizeof record, &record), int(sizeof record));
    EXPECT_EQ(record.lfHeight, -12); // 9 points at 96 dpi
    EXPECT_EQ(record.lfWeight, 700);
    EXPECT_EQ(std::u16string(record.lfFaceName), u"DejaVu Sans");
    Bstr got;
    // Out frees whatever the Bstr held and hands over its slot for the callee to fill.
    EXPECT_EQ(font->get_Name(got.Out()), S_OK);
    EXPECT_EQ(got.View(), u"DejaVu Sans");
    EXPECT_EQ(font->put_Size(1), E_NOTIMPL);
}
