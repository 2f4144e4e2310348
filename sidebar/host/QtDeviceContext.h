#pragma once
// The device context tiles draw on: GDI's state and rules come from the
// component layer, the pixels and the text from QPainter.

#include <QFont>
#include <QPainter>

#include "sidebar/com/Gdi.h"

namespace sidebar {

QFont FontFromLogFont(const com::LOGFONTW& font);
QColor ColorFromColorRef(com::COLORREF color);

class QtDeviceContext final : public com::DeviceContext {
public:
    explicit QtDeviceContext(QPainter& painter) : m_painter(painter) {}

    void FillPixels(const com::RECT& area, com::COLORREF color) override;
    bool MeasureText(const com::LOGFONTW& font, std::u16string_view text, com::SIZE* size) override;
    void DrawTextLine(const com::LOGFONTW& font, std::u16string_view text, com::LONG x, com::LONG y,
                      const com::RECT& clip, com::COLORREF color, com::COLORREF background) override;

    // A test seam: text cannot be measured (GetTabbedTextExtentW answers 0).
    static void FailTextMeasureForTesting(bool fail);

private:
    QPainter& m_painter;
};

} // namespace sidebar
