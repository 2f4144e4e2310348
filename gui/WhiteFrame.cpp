#include "gui/WhiteFrame.h"

#include <QFontMetrics>
#include <QPainter>

#include <cstdio>

#include "gui/Accessible.h"
#include "gui/DialogPainting.h"

namespace gui {

WhiteFrame::WhiteFrame(QWidget* parent) : QWidget(parent) { InstallAccessibleFactory(); }

void WhiteFrame::SetValue(const QFont& font, double value)
{
    m_font = font;
    m_value = value;
    update();
}

QString WhiteFrame::FormatValue(double value)
{
    // As the C library rounds, like every other place that prints a level.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return QString::fromLatin1(text);
}

QString WhiteFrame::Text() const { return QStringLiteral("Velk level: ") + FormatValue(m_value); }

void WhiteFrame::Draw(QPainter& painter) const
{
    // The panel is as high as a line of its text plus a margin; the rest of
    // the control stays the dialog's background.
    const QFontMetrics metrics(m_font);
    const int left = 0;
    const int right = width();
    const int bottom = metrics.height() + 4;
    FillRect(painter, 0, 0, width(), height(), GetWindowBackColor());
    Rectangle(painter, left, 0, right, bottom, kFrameGrey, kWhite);
    painter.setFont(m_font);
    painter.setPen(palette().color(QPalette::WindowText));
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    painter.drawText(QRect(2, 2, width(), bottom), flags, QStringLiteral("Velk level:"));
    const QString value = FormatValue(m_value);
    const int textWidth = metrics.horizontalAdvance(value);
    painter.setPen(kLinkColour);
    painter.drawText(QRect(right - textWidth - left - 2, 2, textWidth + 2, bottom), flags, value);
}

QImage WhiteFrame::Render() const
{
    QImage image(size(), QImage::Format_RGB32);
    QPainter painter(&image);
    Draw(painter);
    return image;
}

void WhiteFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Draw(painter);
}

} // namespace gui
