#pragma once
// Pictures are drawn with Qt into a QImage, without a display: text needs a
// QGuiApplication, which is made on the offscreen platform when none exists.

#include <QByteArray>

#include "VelkPictures.h"

class QImage;

namespace velk::pictures {

// Makes the offscreen QGuiApplication on first use; later calls do nothing.
void EnsurePainting();

// The image as PNG bytes; empty when it cannot be encoded, with *error.
QByteArray EncodePng(const QImage& image, QByteArray* error);

QImage DrawClusterMap(const VelkClusterMapPicture& map);
QImage DrawLevelPlot(const VelkLevelPlotPicture& plot);

} // namespace velk::pictures
