#pragma once
// Colours shared by every dialog, and the GDI drawing rules the owner-drawn
// controls are specified in. GDI rectangles are (left, top, right, bottom) with
// the right and bottom edge left out: FillRect(0, 0, 3, 3) paints 3 x 3 pixels,
// and Rectangle outlines exactly the pixels FillRect would fill.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <memory>

#include "platform/Export.h"

namespace gui {

inline const QColor kLinkColour(134, 41, 94);
inline const QColor kLinkHoverColour(103, 33, 73);
inline const QColor kFrameGrey(219, 219, 219);
inline const QColor kWhite(255, 255, 255);

// The dialogs' background: white below 16 bits per pixel, else RGB(252, 253, 217).
VELK_API QColor BackColorForDepth(int bitsPerPixel);
// BackColorForDepth of the primary screen, worked out once per process.
VELK_API QColor GetWindowBackColor();

// FillRect(left, top, right, bottom): right and bottom are not painted.
VELK_API void FillRect(QPainter& painter, int left, int top, int right, int bottom, const QColor& colour);
// Rectangle(left, top, right, bottom) with a one-pixel pen and a solid brush:
// the outline runs along left, top, right - 1 and bottom - 1, the inside is
// filled with the brush.
VELK_API void Rectangle(QPainter& painter, int left, int top, int right, int bottom, const QColor& pen, const QColor& brush);
// MoveTo(x0, y) LineTo(x1, y): the end point is not painted.
void HorizontalLine(QPainter& painter, int x0, int x1, int y, const QColor& colour);

// An off-screen surface for one paint: drawing goes to an image in the
// target's co-ordinates and is copied to the target in one transfer when the
// canvas ends, so a control repainted many times a second does not flicker.
// A printer target is drawn on directly.
class OffscreenCanvas {
public:
    // copyFirst: start from the target's current picture, where it can be read
    // back (an image target); otherwise from a transparent surface.
    OffscreenCanvas(QPainter& target, const QRect& rect, bool copyFirst);
    ~OffscreenCanvas();
    OffscreenCanvas(const OffscreenCanvas&) = delete;
    OffscreenCanvas& operator=(const OffscreenCanvas&) = delete;

    QPainter& Painter() { return m_direct ? m_target : *m_painter; }

private:
    QPainter& m_target;
    QRect m_rect;
    bool m_direct = false;
    QImage m_image;
    std::unique_ptr<QPainter> m_painter;
};

} // namespace gui
