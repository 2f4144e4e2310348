/*
 * Draws one volume's tile with GDI: the caption on top and, on the lower half, the state text and
 * the age of the level, beside a framed gauge whose fill ComputeGauge derives from the level.
 * DrawVolumeTile puts back every context setting it changes and deletes the pen and brush it
 * creates.
 */
#include "TileDrawing.h"

#include "StatusTexts.h"

namespace gds {

const com::COLORREF kGaugeColors[13] = {
    0,          0x0046A50E, 0x0036A82C, 0x0022B347, 0x001AC771, 0x0007CB79, 0x0001FFA0,
    0x0001D1FF, 0x0001D1FF, 0x0001D1FF, 0x00019EFF, 0x00001EFF, 0x00001EFF,
};

namespace {
constexpr com::COLORREF kStateTextColor = 0x00994422;
constexpr com::COLORREF kGaugeFrameColor = 0x00464646;
constexpr com::COLORREF kGaugeEmptyColor = 0x00B4B4B4;
} // namespace

GaugeFill ComputeGauge(const com::RECT& r, const VolumeStatus& entry)
{
    // Until the level is acquired, the whole inside of the gauge, from three pixels below the top
    // to four above the bottom, takes the empty colour.
    GaugeFill fill{{r.left + 2, r.top + 3, r.left + 7, r.bottom - 4}, kGaugeEmptyColor};
    if (entry.state != VolumeState::Acquired)
        return fill;
    const com::LONG h = (r.bottom - 4) - (r.top + 3);
    // Levels below 1 (down to the negative levels a volume of a few large
    // files can have) take the lowest colour; anything above 12 the highest.
    const int index = entry.level >= 12.0 ? 12 : entry.level >= 1.0 ? static_cast<int>(entry.level) : 1;
    fill.color = kGaugeColors[index];
    // For a tile from top 0 to bottom 40, h is 33. Level 7.3 gives index 7, filled 7*33/12 = 19
    // and top 36-19 = 17. Index 12 would give 33, capped at 31, so two pixels always stay empty.
    com::LONG filled = index * h / 12;
    if (filled >= h - 2)
        filled = h - 2;
    fill.rect.top = (r.bottom - 4) - filled;
    return fill;
}

void DrawVolumeTile(com::HDC dc, const com::RECT& r, const VolumeStatus& entry, com::HFONT font,
                    com::COLORREF textColor, int64_t now)
{
    const int oldMode = com::SetBkMode(dc, com::TRANSPARENT);
    const com::COLORREF oldColor = com::SetTextColor(dc, textColor);
    com::HGDIOBJ oldFont = font != nullptr ? com::SelectObject(dc, font) : nullptr;

    com::RECT text{r.left + 14, r.top + 2, r.right, r.bottom};
    com::DrawTextW(dc, entry.caption.c_str(), -1, &text, 0);
    com::SetTextColor(dc, kStateTextColor);
    // The state and the age share the lower half of the caption's rectangle, with the age
    // right-aligned on the same line.
    text.top += (text.bottom - text.top) / 2;
    const std::u16string state = FormatStateText(entry, u"");
    com::DrawTextW(dc, state.c_str(), -1, &text, 0);
    const std::u16string age = entry.time == 0 ? u"never once" : FormatTimeAgo(now - entry.time);
    com::DrawTextW(dc, age.c_str(), -1, &text, com::DT_RIGHT);

    com::HPEN pen = com::CreatePen(com::PS_SOLID, 1, kGaugeFrameColor);
    com::HGDIOBJ oldPen = com::SelectObject(dc, pen);
    com::Rectangle(dc, r.left + 1, r.top + 2, r.left + 8, r.bottom - 3);
    const GaugeFill gauge = ComputeGauge(r, entry);
    com::HBRUSH brush = com::CreateSolidBrush(gauge.color);
    com::FillRect(dc, &gauge.rect, brush);

    // The old pen goes back before the new one is deleted. The brush is deleted without this step
    // because FillRect never selects it.
    com::SelectObject(dc, oldPen);
    com::SetTextColor(dc, oldColor);
    com::SetBkMode(dc, oldMode);
    if (oldFont != nullptr)
        com::SelectObject(dc, oldFont);
    com::DeleteObject(brush);
    com::DeleteObject(pen);
}

com::LONG TileHeight(com::HDC dc)
{
    const com::DWORD extent = com::GetTabbedTextExtentW(dc, u"a", 1, 0, nullptr);
    // The extent's high word is the line height: a height of 16 gives 2*16+8 = 40.
    return extent == 0 ? 32 : 2 * com::HIWORD(extent) + 8;
}

} // namespace gds
