#pragma once
// A device context over a small pixel grid: text is drawn as boxes of its
// measured size (8 pixels per character, line height from the font), so the
// GDI rules can be checked without a window system.
#include <cstdlib>
#include <vector>

#include "sidebar/com/Gdi.h"

class FakeDc : public com::DeviceContext {
public:
    FakeDc(int width, int height) : m_width(width), m_height(height), pixels(size_t(width) * height, 0x00FFFFFF) {}

    void FillPixels(const com::RECT& r, com::COLORREF color) override
    {
        for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, m_height); ++y)
            for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, m_width); ++x)
                pixels[size_t(y) * m_width + x] = color;
    }
    bool MeasureText(const com::LOGFONTW& font, std::u16string_view text, com::SIZE* size) override
    {
        if (failMeasure)
            return false;
        size->cx = static_cast<com::LONG>(8 * text.size());
        size->cy = std::abs(font.lfHeight ? font.lfHeight : com::kDefaultFontHeight) + 3;
        return true;
    }
    void DrawTextLine(const com::LOGFONTW& font, std::u16string_view text, com::LONG x, com::LONG y,
                      const com::RECT& clip, com::COLORREF color, com::COLORREF background) override
    {
        com::SIZE size{};
        MeasureText(font, text, &size);
        com::RECT box{std::max(x, clip.left), std::max(y, clip.top), std::min(x + size.cx, clip.right),
                      std::min(y + size.cy, clip.bottom)};
        lastText = std::u16string(text);
        lastBackground = background;
        FillPixels(box, color);
    }
    com::COLORREF At(int x, int y) const { return pixels[size_t(y) * m_width + x]; }

    bool failMeasure = false;
    std::u16string lastText;
    com::COLORREF lastBackground = 0;

private:
    int m_width, m_height;

public:
    std::vector<com::COLORREF> pixels;
};
