/*
 * Implements the device context's drawing primitives on a QPainter. A LOGFONTW record becomes a
 * QFont and a COLORREF becomes a QColor. Measuring and drawing use the QFontMetrics of that font.
 * A global flag lets tests make measuring fail.
 */
#include "sidebar/host/QtDeviceContext.h"

#include <QFontMetrics>

#include <atomic>
#include <cstdlib>

namespace sidebar {

using namespace com;

namespace {

std::atomic<bool> g_failMeasure{false};

QString ToQString(std::u16string_view text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

} // namespace

void QtDeviceContext::FailTextMeasureForTesting(bool fail) { g_failMeasure = fail; }

QFont FontFromLogFont(const LOGFONTW& record)
{
    QFont font(QString::fromUtf16(record.lfFaceName));
    // A zero height takes kDefaultFontHeight. A height of -12 gives 12 pixels, and +15 gives
    // 15*4/5 = 12 pixels. Anything below 1 becomes 1.
    LONG height = record.lfHeight ? record.lfHeight : kDefaultFontHeight;
    // A negative height is the character height, a positive one the cell
    // height, of which the characters take about four fifths.
    font.setPixelSize(std::max(1, height < 0 ? int(-height) : int(height * 4 / 5)));
    // Only two weights result: 600 and above is bold, everything else normal.
    font.setWeight(record.lfWeight >= 600 ? QFont::Bold : QFont::Normal);
    font.setItalic(record.lfItalic != 0);
    font.setUnderline(record.lfUnderline != 0);
    font.setStrikeOut(record.lfStrikeOut != 0);
    return font;
}

QColor ColorFromColorRef(COLORREF color) { return QColor(GetRValue(color), GetGValue(color), GetBValue(color)); }

void QtDeviceContext::FillPixels(const RECT& area, COLORREF color)
{
    m_painter.fillRect(QRect(area.left, area.top, area.right - area.left, area.bottom - area.top),
                       ColorFromColorRef(color));
}

bool QtDeviceContext::MeasureText(const LOGFONTW& font, std::u16string_view text, SIZE* size)
{
    // On failure `size` is left untouched.
    if (g_failMeasure)
        return false;
    QFontMetrics metrics(FontFromLogFont(font));
    size->cx = metrics.horizontalAdvance(ToQString(text));
    size->cy = metrics.height();
    return true;
}

void QtDeviceContext::DrawTextLine(const LOGFONTW& font, std::u16string_view text, LONG x, LONG y, const RECT& clip,
                                   COLORREF color, COLORREF background)
{
    const QFont qfont = FontFromLogFont(font);
    QFontMetrics metrics(qfont);
    const QString line = ToQString(text);
    // save and restore keep this call's clip, font and pen from reaching the next call.
    m_painter.save();
    m_painter.setClipRect(QRect(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top),
                          Qt::IntersectClip);
    // CLR_INVALID means no background. Otherwise a rectangle the width of the text's advance and
    // the height of the line is filled first.
    if (background != CLR_INVALID)
        m_painter.fillRect(QRect(x, y, metrics.horizontalAdvance(line), metrics.height()), ColorFromColorRef(background));
    m_painter.setFont(qfont);
    m_painter.setPen(ColorFromColorRef(color));
    // y is the top of the line, so the baseline is placed lower by the ascent.
    m_painter.drawText(QPoint(x, y + metrics.ascent()), line);
    m_painter.restore();
}

} // namespace sidebar
