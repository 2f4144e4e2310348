// Every dialog is laid out from the pinned font: without an installed stand-in
// face the layout would silently come from a fallback box font.
#include <gtest/gtest.h>

#include "gui/DialogFont.h"
#include "gui/DialogTemplate.h"

#include <QFontMetrics>

TEST(FontGuard, AStandInFaceIsInstalled)
{
    ASSERT_TRUE(gui::HasUsableDialogFont())
        << "no sans face for the dialogs is installed (tools/install-deps.sh installs fonts-dejavu-core)";
    EXPECT_EQ(gui::DialogFont().pixelSize(), 11);
    const gui::BaseUnits units = gui::DialogBaseUnits(gui::DialogFont());
    // A readable 11-pixel sans: average width and height in a sane range.
    EXPECT_GE(units.cx, 5);
    EXPECT_LE(units.cx, 8);
    EXPECT_GE(units.cy, 11);
    EXPECT_LE(units.cy, 16);
}

TEST(FitToWidth, ShrinksOnlyWhatDoesNotFitAndNoFurtherThanTwoThirds)
{
    QFont bold = gui::StatusBarFont();
    bold.setBold(true);
    const QString text = QStringLiteral("Check for software updates");
    const auto width = [](const QFont& f, const QString& t) { return QFontMetrics(f).horizontalAdvance(t); };
    const int natural = width(bold, text);

    EXPECT_EQ(gui::FitToWidth(bold, text, natural), bold);
    for (const int room : {natural - 1, natural * 9 / 10, natural * 3 / 4}) {
        const QFont fitted = gui::FitToWidth(bold, text, room);
        EXPECT_LE(width(fitted, text), room) << room;
        EXPECT_LT(fitted.pixelSize(), gui::kStatusFontPixels) << room;
        EXPECT_TRUE(fitted.bold() && fitted.family() == bold.family()) << room;
    }
    // Too little room: the smallest size, not an unreadable one.
    EXPECT_EQ(gui::FitToWidth(bold, text, 10).pixelSize(), (gui::kStatusFontPixels * 2 + 2) / 3);
    // A mnemonic's "&" takes no room.
    EXPECT_EQ(gui::FitToWidth(bold, QStringLiteral("&Send"), width(bold, QStringLiteral("Send"))), bold);
}
