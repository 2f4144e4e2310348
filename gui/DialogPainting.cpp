/*
 * Fills and outlines rectangles with GDI's rule that the right and bottom edges are not painted,
 * and picks the dialog background once per process from the primary screen's depth.
 * OffscreenCanvas gives a control a buffered surface: it paints into an image in the target's
 * co-ordinates and copies that image to the target when the canvas is destroyed, so the canvas
 * must end before the target painter does.
 */
#include "gui/DialogPainting.h"

#include <QGuiApplication>
#include <QPaintDevice>
#include <QScreen>

namespace gui {

QColor BackColorForDepth(int bitsPerPixel)
{
    return bitsPerPixel < 16 ? kWhite : QColor(252, 253, 217);
}

QColor GetWindowBackColor()
{
    static const QColor colour = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // With no primary screen the depth is taken as 32, so the cream colour is used.
        return BackColorForDepth(screen != nullptr ? screen->depth() : 32);
    }();
    return colour;
}

void FillRect(QPainter& painter, int left, int top, int right, int bottom, const QColor& colour)
{
    if (right > left && bottom > top)
        painter.fillRect(QRect(left, top, right - left, bottom - top), colour);
}

void Rectangle(QPainter& painter, int left, int top, int right, int bottom, const QColor& pen, const QColor& brush)
{
    if (right <= left || bottom <= top)
        return;
    // The fill goes first and the edges over it: for (0, 0, 3, 3) the eight outer pixels take the
    // pen and only the centre keeps the brush.
    FillRect(painter, left, top, right, bottom, brush);
    FillRect(painter, left, top, right, top + 1, pen);
    FillRect(painter, left, bottom - 1, right, bottom, pen);
    FillRect(painter, left, top, left + 1, bottom, pen);
    FillRect(painter, right - 1, top, right, bottom, pen);
}

void HorizontalLine(QPainter& painter, int x0, int x1, int y, const QColor& colour)
{
    FillRect(painter, x0, y, x1, y + 1, colour);
}

OffscreenCanvas::OffscreenCanvas(QPainter& target, const QRect& rect, bool copyFirst) : m_target(target), m_rect(rect)
{
    const QPaintDevice* device = target.device();
    if (device != nullptr && device->devType() == QInternal::Printer) {
        m_direct = true;
        return;
    }
    const qreal ratio = device != nullptr ? device->devicePixelRatioF() : 1.0;
    // Sized in device pixels, so a 100 x 20 rect at ratio 2 is a 200 x 40 image and drawing stays
    // sharp on high-density screens.
    m_image = QImage(rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    m_image.setDevicePixelRatio(ratio);
    m_image.fill(Qt::transparent);
    if (copyFirst && device != nullptr && device->devType() == QInternal::Image) {
        const auto* source = static_cast<const QImage*>(device);
        m_image = source->copy(rect).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    m_painter = std::make_unique<QPainter>(&m_image);
    // Drawing uses the target's co-ordinates.
    m_painter->translate(-rect.topLeft());
}

OffscreenCanvas::~OffscreenCanvas()
{
    if (m_direct)
        return;
    // The image's painter is ended before the image is drawn onto the target.
    m_painter->end();
    m_target.drawImage(m_rect.topLeft(), m_image);
}

} // namespace gui
