// Every dialog is laid out from the pinned font: without an installed stand-in
// face the layout would silently come from a fallback box font.
#include <gtest/gtest.h>

#include "gui/DialogFont.h"
#include "gui/DialogTemplate.h"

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
