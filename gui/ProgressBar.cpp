/*
 * Draws the scan's progress bar and runs its square animation. SetPos stores the percentage and
 * asks for a repaint; Show starts or stops a widget timer whose ticks reach timerEvent and step
 * the lit square through Advance. paintEvent and Render both go through Paint on an
 * OffscreenCanvas, so the image a test inspects is drawn the same way as the screen.
 */
#include "gui/ProgressBar.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>

#include "gui/Accessible.h"
#include "gui/DialogPainting.h"

namespace gui {
namespace {
// Top to bottom, the eight rows of the gradient.
const QColor kGradient[8] = {
    QColor(175, 56, 123), QColor(173, 55, 122), QColor(168, 53, 118), QColor(161, 51, 113),
    QColor(153, 48, 108), QColor(147, 46, 103), QColor(141, 44, 99),  QColor(134, 41, 94),
};
} // namespace

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent)
{
    InstallAccessibleFactory();
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ProgressBar::SetPos(int percent)
{
    m_position = percent;
    update();
}

void ProgressBar::Show(int command)
{
    // A kHide with no timer running only reaches the visibility step; a command other than kShow
    // never starts the timer.
    if (command == kHide && m_timer != 0) {
        killTimer(m_timer);
        m_timer = 0;
    } else if (command == kShow) {
        m_movingIndex = 0;
        if (m_timer == 0)
            m_timer = startTimer(kIntervalMs);
    }
    setVisible(command != kHide);
}

void ProgressBar::Paint(QPainter& painter, const QRect& client) const
{
    const int left = client.left();
    const int top = client.top();
    const int width = client.width();
    FillRect(painter, left, top, left + width, top + client.height(), GetWindowBackColor());
    Rectangle(painter, left, top, left + width, top + 10, kFrameGrey, kWhite);
    // Inside the one-pixel frame: at width 186 and 50%, (186 - 2) * 50 / 100 = 92 columns, drawn
    // from x 1 up to but not including 93; a zero result is raised to one column so 0% still shows
    // a sliver.
    int fill = (width - 2) * m_position / 100;
    if (fill == 0)
        fill = 1;
    for (int row = 0; row < 8; ++row)
        HorizontalLine(painter, left + 1, left + fill + 1, top + 1 + row, kGradient[row]);
    // Each square is 3 x 3 pixels at x 1 + 6i, leaving a 3-pixel gap, just under the 10-pixel
    // strip.
    for (int i = 0; i < m_squareCount; ++i)
        FillRect(painter, left + 1 + 6 * i, top + 10, left + 4 + 6 * i, top + 13,
                 i == m_movingIndex ? kLinkColour : kFrameGrey);
}

QImage ProgressBar::Render() const
{
    QImage image(size(), QImage::Format_RGB32);
    QPainter painter(&image);
    {
        OffscreenCanvas canvas(painter, image.rect(), true);
        Paint(canvas.Painter(), image.rect());
    }
    return image;
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    OffscreenCanvas canvas(painter, rect(), true);
    Paint(canvas.Painter(), rect());
}

void ProgressBar::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer) {
        QWidget::timerEvent(event);
        return;
    }
    Advance();
}

void ProgressBar::Advance()
{
    m_movingIndex = (m_movingIndex + 1) % m_squareCount;
    update();
}

} // namespace gui
