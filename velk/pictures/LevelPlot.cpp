/*
 * Draws the level plot on a fixed 900 by 440 image: one coloured line with dots per series against
 * time, and a legend on the right. A first pass over every point finds the time range and the top
 * level of the scale. The time range is then widened to at least one day, and the x and y lambdas
 * map a time and a level into the plot area. Grid lines mark each whole level, three date labels
 * mark the start, middle and end of the range, and a plot with no series shows a message instead.
 */
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Painting.h"
#include "platform/Clock.h"

namespace velk::pictures {
namespace {

constexpr int kWidth = 900, kHeight = 440;
constexpr int kLeft = 50, kRight = 220, kTop = 30, kBottom = 50;

QString Day(int64_t seconds)
{
    const platform::LocalTime t = platform::ToLocalTime(seconds);
    return QString::asprintf("%04d-%02d-%02d", t.year, t.month, t.day);
}

QColor Colour(std::size_t i)
{
    static const QColor kColours[] = {QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44),
                                      QColor(214, 39, 40),  QColor(148, 103, 189), QColor(140, 86, 75),
                                      QColor(227, 119, 194), QColor(127, 127, 127)};
    return kColours[i % std::size(kColours)];
}

} // namespace

QImage DrawLevelPlot(const VelkLevelPlotPicture& plot)
{
    EnsurePainting();
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    int64_t first = INT64_MAX, last = INT64_MIN;
    // The scale starts at 4 so the axis always shows 0 to 4 or more; ceil(level + 0.5) leaves
    // headroom above the highest point, for example 4.6 gives 6, and non-finite levels do not move
    // the scale.
    double top = 4.0;
    for (size_t i = 0; i < plot.seriesCount; ++i)
        for (size_t k = 0; k < plot.series[i].count; ++k) {
            first = std::min(first, plot.series[i].ended[k]);
            last = std::max(last, plot.series[i].ended[k]);
            if (std::isfinite(plot.series[i].levels[k]))
                top = std::max(top, std::ceil(plot.series[i].levels[k] + 0.5));
        }
    // With no points the range collapses to the current time, and the next step widens it to a
    // day.
    if (first > last) // no scan at all
        first = last = platform::Now();
    // Widens a range shorter than a day to exactly 86400 seconds around its middle, which also
    // keeps last - first non-zero for x; the middle is the sum of halves so the sum cannot
    // overflow, for example first = last = 1000 gives 1000 - 43200 to 1000 + 43200.
    if (last - first < 86400) { // one day at least, the scans in its middle
        const int64_t middle = first / 2 + last / 2;
        first = middle - 43200;
        last = middle + 43200;
    }
    const QRectF area(kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
    const auto x = [&](int64_t t) {
        return area.left() + area.width() * static_cast<double>(t - first) / static_cast<double>(last - first);
    };
    // Levels outside 0 to top are drawn at the edge of the area rather than outside it.
    const auto y = [&](double level) { return area.bottom() - area.height() * std::clamp(level, 0.0, top) / top; };

    painter.setPen(Qt::black);
    painter.drawText(QRectF(kLeft, 4, area.width(), kTop - 8), Qt::AlignCenter, "Velk level over time");
    // One grid line and one label for each whole level from 0 up to top.
    for (int level = 0; level <= static_cast<int>(top); ++level) {
        painter.setPen(QColor(220, 220, 220));
        painter.drawLine(QPointF(area.left(), y(level)), QPointF(area.right(), y(level)));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, y(level) - 8, kLeft - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(level));
    }
    painter.drawRect(area);
    // The label boxes are 120 px wide: the first starts at its time, the second is centred on it
    // and the third ends at it, so all three stay under the axis.
    for (int i = 0; i <= 2; ++i) {
        const int64_t t = first + (last - first) * i / 2;
        const Qt::Alignment align = i == 0 ? Qt::AlignLeft : i == 1 ? Qt::AlignHCenter : Qt::AlignRight;
        const double left = i == 0 ? x(t) : i == 1 ? x(t) - 60 : x(t) - 120;
        painter.drawText(QRectF(left, area.bottom() + 6, 120, 18), align | Qt::AlignTop, Day(t));
    }

    for (std::size_t i = 0; i < plot.seriesCount; ++i) {
        const VelkLevelSeries& v = plot.series[i];
        painter.setPen(QPen(Colour(i), 2));
        QPainterPath line;
        // Points are joined in the order given, and the header says each series is oldest first.
        for (std::size_t k = 0; k < v.count; ++k) {
            const QPointF p(x(v.ended[k]), y(v.levels[k]));
            if (k == 0)
                line.moveTo(p);
            else
                line.lineTo(p);
        }
        painter.drawPath(line);
        // Dots are filled with the series colour, and the brush is cleared afterwards so the
        // legend's line is not filled.
        painter.setBrush(Colour(i));
        for (std::size_t k = 0; k < v.count; ++k)
            painter.drawEllipse(QPointF(x(v.ended[k]), y(v.levels[k])), 3.5, 3.5);
        painter.setBrush(Qt::NoBrush);
        // Legend rows are 22 px apart from the top of the area; colours repeat after eight series.
        const double ly = kTop + 10 + 22.0 * static_cast<double>(i);
        painter.drawLine(QPointF(area.right() + 14, ly), QPointF(area.right() + 34, ly));
        painter.setPen(Qt::black);
        const QString name = QString::fromUtf8(v.name ? v.name : "");
        painter.drawText(QRectF(area.right() + 40, ly - 9, kRight - 44, 18), Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(name, Qt::ElideRight, kRight - 44));
    }
    if (plot.seriesCount == 0)
        painter.drawText(area, Qt::AlignCenter, "No scan is in the level history yet.");
    painter.end();
    return image;
}

} // namespace velk::pictures
