#pragma once
// Pictures are drawn with Qt into a QImage, without a display: text needs a
// QGuiApplication, which is made on the offscreen platform when none exists.

#include <string>

class QImage;

namespace velk {

// Makes the offscreen QGuiApplication on first use; later calls do nothing.
void EnsurePainting();

// Saves `image` as PNG at `path`; false with *error when it cannot be written.
bool SavePng(const QImage& image, const std::string& path, std::string* error);

} // namespace velk
