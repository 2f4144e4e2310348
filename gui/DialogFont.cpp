#include "gui/DialogFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStringList>

namespace gui {

QString DialogFontFamily()
{
    // Names the templates use first, in case a system has them; then sans faces
    // of about the same width. fonts-dejavu-core is what the set-up installs.
    static const QStringList candidates = {"MS Shell Dlg", "MS Sans Serif", "Tahoma", "DejaVu Sans",
                                           "Liberation Sans", "Noto Sans"};
    static const QString chosen = [] {
        const QStringList installed = QFontDatabase::families();
        for (const QString& name : candidates)
            if (installed.contains(name, Qt::CaseInsensitive))
                return name;
        return QString();
    }();
    return chosen;
}

namespace {
QFont PinnedFont(int pixels)
{
    QFont font(DialogFontFamily().isEmpty() ? QStringLiteral("Sans Serif") : DialogFontFamily());
    font.setPixelSize(pixels);
    font.setStyleHint(QFont::SansSerif);
    // Grey-scale rendering keeps the pixel tests the same on every machine.
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}
} // namespace

QFont DialogFont() { return PinnedFont(kDialogFontPixels); }

QFont StatusBarFont() { return PinnedFont(kStatusFontPixels); }

QFont FitToWidth(const QFont& font, const QString& text, int width)
{
    const auto textWidth = [&](const QFont& f) {
        return QFontMetrics(f).size(Qt::TextSingleLine | Qt::TextShowMnemonic, text).width();
    };
    if (textWidth(font) <= width)
        return font;
    QFont fitted = font;
    const int pixels = QFontInfo(font).pixelSize();
    for (int size = pixels - 1; size >= (pixels * 2 + 2) / 3; --size) {
        fitted.setPixelSize(size);
        if (textWidth(fitted) <= width)
            break;
    }
    return fitted;
}

bool HasUsableDialogFont()
{
    if (DialogFontFamily().isEmpty())
        return false;
    const QFontMetrics metrics(DialogFont());
    return metrics.horizontalAdvance(QStringLiteral("ABCxyz")) > 6 && metrics.height() > 0;
}

} // namespace gui
