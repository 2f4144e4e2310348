#pragma once
// The one place where the dialogs' fonts are pinned. Dialog templates name
// "MS Shell Dlg" 8 pt; that face does not exist here, so the first installed
// face of a short list stands in, at the pixel size 8 pt has at 96 dpi. Sizes
// are in pixels, so the layout does not follow the screen's dpi setting: dialog
// units are worked out from this font alone.

#include <QFont>
#include <QString>

#include "platform/Export.h"

namespace gui {

// 8 pt at 96 dpi, rounded as the template compiler does: MulDiv(8, 96, 72).
constexpr int kDialogFontPixels = 11;
// The status-bar font of the non-client metrics: 9 pt at 96 dpi.
constexpr int kStatusFontPixels = 12;

// The installed face that stands in for the template faces ("MS Shell Dlg",
// "MS Sans Serif"); empty when none of the candidates is installed.
QString DialogFontFamily();

// The dialog font: DialogFontFamily() at kDialogFontPixels.
VELK_API QFont DialogFont();

// The status-bar font (what the links and the results' values are drawn with
// before they are made bold).
VELK_API QFont StatusBarFont();

// `font`, made smaller pixel by pixel (down to two thirds of its size) until
// `text` fits in `width` pixels. The stand-in face is wider than the template
// faces: a bold link would otherwise run past its control and be cut off.
VELK_API QFont FitToWidth(const QFont& font, const QString& text, int width);

// True when a stand-in face is installed and renders text with a width: without
// one every dialog would be laid out from a fallback box font.
VELK_API bool HasUsableDialogFont();

} // namespace gui
