/*
 * Draws the cluster map as a picture: a title line with the scale of a cell, a grid with one
 * square per cell coloured by its CellKind at the positions MapLayout gives, and a legend under
 * the grid. EnsurePainting runs first so that text can be drawn without a display. The image
 * height is worked out from the cell count before anything is drawn, and a null image is returned
 * when that height is too large or the image cannot be made.
 */
#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <iterator>

#include "MapLayout.h"
#include "Painting.h"

namespace velk::pictures {
namespace {

struct Legend {
    CellKind kind;
    QColor colour;
    const char* text;
};

// This one table gives both the fill colour of each kind and the legend's rows, so a kind added
// here gets a colour and a legend line together.
const Legend kLegend[] = {
    {CellKind::Free, QColor(255, 255, 255), "free"},
    {CellKind::Used, QColor(40, 100, 200), "used"},
    {CellKind::Fragmented, QColor(240, 180, 0), "used by a fragmented file"},
    {CellKind::Top, QColor(150, 60, 190), "used by the ten files that add most"},
    {CellKind::Overlap, QColor(220, 0, 0), "claimed by two files (overlap)"},
};

constexpr int kLegendLine = 18;

QColor Colour(CellKind kind)
{
    for (const Legend& l : kLegend)
        if (l.kind == kind)
            return l.colour;
    // A cell byte that matches no kind in the table is drawn black, and the legend has no line for
    // it.
    return Qt::black;
}

QString Size(double bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    // Divides by 1024 until the value is under 1024 or the unit is TiB; for example 40960 bytes
    // gives 40.0 KiB, while plain bytes are shown with no decimals.
    while (bytes >= 1024.0 && u < 4) {
        bytes /= 1024.0;
        ++u;
    }
    return QString::number(bytes, 'f', u == 0 ? 0 : 1) + " " + units[u];
}

} // namespace

QImage DrawClusterMap(const VelkClusterMapPicture& map)
{
    EnsurePainting();
    const MapLayout layout(map.width);
    const int64_t cells = map.cellCount;
    // Rounds the row count up: 64 cells in 30 columns make 3 rows.
    const int64_t rows = (cells + layout.columns - 1) / layout.columns;
    // Keeps at least one row of height, so a map with zero cells still has room below its title.
    const int64_t gridBottom = MapLayout::kTitle + std::max<int64_t>(rows, 1) * MapLayout::kPitch;
    // Adds a 12 px gap, one kLegendLine per legend entry, and an 8 px bottom margin.
    const int64_t height = gridBottom + 12 + kLegendLine * static_cast<int>(std::size(kLegend)) + 8;
    if (height > 32767)
        return {}; // more rows than a picture can hold
    QImage image(layout.width, static_cast<int>(height), QImage::Format_RGB32);
    // An image that cannot be allocated comes back null, which the caller reports in the same way
    // as one that is too tall.
    if (image.isNull())
        return image;
    image.fill(QColor(225, 225, 225));
    QPainter painter(&image);
    painter.setPen(Qt::black);
    const QString scale = QString(" \u2014 a cell is %1 cluster%2 (%3)")
                              .arg(map.clustersPerCell)
                              .arg(map.clustersPerCell == 1 ? "" : "s")
                              .arg(Size(static_cast<double>(map.clustersPerCell) * map.clusterSize));
    // Middle elision keeps the start of the title and the end of the scale text when the width
    // cannot hold both.
    painter.drawText(QRect(MapLayout::kMargin, 4, layout.width - 2 * MapLayout::kMargin, MapLayout::kTitle - 8),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(QString::fromUtf8(map.title ? map.title : "") + scale,
                                                      Qt::ElideMiddle, layout.width - 2 * MapLayout::kMargin));
    for (int64_t cell = 0; cell < cells; ++cell)
        painter.fillRect(layout.CellX(cell), layout.CellY(cell), MapLayout::kCell, MapLayout::kCell,
                         Colour(static_cast<CellKind>(map.cells[cell])));
    int y = static_cast<int>(gridBottom) + 12;
    for (const Legend& l : kLegend) {
        painter.fillRect(MapLayout::kMargin, y + 2, 12, 12, l.colour);
        painter.setPen(Qt::black);
        painter.drawRect(MapLayout::kMargin, y + 2, 12, 12);
        painter.drawText(QRect(MapLayout::kMargin + 20, y, layout.width - 40, kLegendLine),
                         Qt::AlignLeft | Qt::AlignVCenter, l.text);
        y += kLegendLine;
    }
    painter.end();
    return image;
}

} // namespace velk::pictures
