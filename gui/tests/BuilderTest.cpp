/*
 * Checks the conversion from dialog units to pixels and the dialogs BuildDialog makes from a
 * template: ids, texts, geometry, stacking, tab order and accessible names.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/DialogFont.h"
#include "gui/DialogTemplate.h"
#include "gui/DialogPainting.h"
#include "gui/ProgressBar.h"

TEST(DialogUnits, MulDivRoundsHalfAwayFromZero)
{
    struct Case {
        int a, b, c, result;
    };
    for (const Case& k : {Case{7, 6, 4, 11}, Case{28, 13, 8, 46}, Case{1, 6, 4, 2}, Case{1, 5, 4, 1},
                          Case{-7, 6, 4, -11}, Case{0, 6, 4, 0}, Case{5, 5, 0, -1}})
        EXPECT_EQ(gui::MulDiv(k.a, k.b, k.c), k.result) << k.a << "*" << k.b << "/" << k.c;
}

TEST(DialogUnits, RectanglesMapFromTheBaseUnits)
{
    // With the base units of MS Sans Serif 8 pt (6 x 13), the label at
    // (7, 28) 48 x 8 covers pixels 11..82 and 46..58.
    const gui::BaseUnits units{6, 13};
    // Horizontal values go through cx / 4 and vertical ones through cy / 8, as these cases show:
    // 48 * 6 / 4 = 72 and 8 * 13 / 8 = 13.
    EXPECT_EQ(gui::MapDialogRect(units, 7, 28, 48, 8), QRect(11, 46, 72, 13));
    // 241 * 6 / 4 = 361.5 rounds to 362; 142 * 13 / 8 = 230.75 rounds to 231.
    EXPECT_EQ(gui::MapDialogRect(units, 0, 0, 241, 142), QRect(0, 0, 362, 231));
}

TEST(DialogUnits, BaseUnitsComeFromTheLetters)
{
    const QFont font = gui::DialogFont();
    const QFontMetrics metrics(font);
    const gui::BaseUnits units = gui::DialogBaseUnits(font);
    // The horizontal unit is the average advance of the 52 Latin letters, so the rounded value
    // lies within half a pixel of it; the vertical unit is the font's line height.
    const double average =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0;
    EXPECT_LE(std::abs(units.cx - average), 0.5 + 1e-9);
    EXPECT_EQ(units.cy, metrics.height());
}

namespace {
// Controls 10 and 11 share an origin so stacking can be tested; the etched line has no id, 13 is
// hidden and 14 is the default button.
const gui::DialogTemplate kSample = {u"Sample", 120, 60,
                                     {
                                         {10, gui::ControlKind::Static, u"Over", 4, 4, 40, 8, gui::kRight},
                                         {11, gui::ControlKind::PushButton, u"&Under", 4, 4, 60, 14},
                                         {12, gui::ControlKind::ComboBox, u"", 4, 20, 80, 60},
                                         {gui::kNoId, gui::ControlKind::EtchedLine, u"", 4, 38, 100, 1},
                                         {13, gui::ControlKind::CheckBox, u"&Check", 4, 42, 60, 10, gui::kHidden},
                                         {14, gui::ControlKind::DefaultPushButton, u"OK", 70, 42, 40, 14},
                                         {15, gui::ControlKind::ProgressBar, u"", 4, 52, 60, 6},
                                     }};
} // namespace

TEST(Builder, MakesEachControlWithItsIdTextAndGeometry)
{
    QDialog dialog;
    const gui::DialogControls controls = gui::BuildDialog(&dialog, kSample);
    const gui::BaseUnits u = controls.Units();
    EXPECT_EQ(dialog.windowTitle(), "Sample");
    EXPECT_EQ(dialog.size(), gui::MapDialogRect(u, 0, 0, 120, 60).size());
    EXPECT_EQ(dialog.palette().color(QPalette::Window), gui::GetWindowBackColor());

    auto* over = controls.Get<QLabel>(10);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->text(), "Over");
    EXPECT_TRUE(over->alignment() & Qt::AlignRight);
    EXPECT_EQ(over->geometry(), gui::MapDialogRect(u, 4, 4, 40, 8));
    EXPECT_EQ(gui::ControlId(over), 10);
    // Each control with an id is named "id" followed by its number, and carries the dialog font's
    // pixel size.
    EXPECT_EQ(over->objectName(), "id10");
    EXPECT_EQ(over->font().pixelSize(), gui::kDialogFontPixels);

    auto* under = controls.Get<QPushButton>(11);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->text(), "&Under");
    EXPECT_FALSE(under->isDefault());
    EXPECT_TRUE(controls.Get<QPushButton>(14)->isDefault());

    // The template's 60 units are the open list; the closed box is one line.
    auto* combo = controls.Get<QComboBox>(12);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->geometry().topLeft(), gui::MapDialogRect(u, 4, 20, 80, 60).topLeft());
    EXPECT_EQ(combo->height(), combo->sizeHint().height());
    EXPECT_LT(combo->height(), gui::MapDialogRect(u, 4, 20, 80, 60).height());
    EXPECT_GE(combo->maxVisibleItems(), 1);

    ASSERT_EQ(controls.InOrder().size(), 7u);
    // Index 3 is the etched line: having no id it is expected under the name "static0", and it is
    // 2 pixels high though its template height is 1 unit.
    EXPECT_EQ(controls.InOrder()[3]->objectName(), "static0");
    EXPECT_EQ(controls.InOrder()[3]->height(), 2);
    EXPECT_TRUE(controls.Get<QCheckBox>(13)->isHidden());
    EXPECT_NE(controls.Get<gui::ProgressBar>(15), nullptr);
}

TEST(Builder, TheFirstControlIsOnTopAndFirstInTabOrder)
{
    QDialog dialog;
    const gui::DialogControls controls = gui::BuildDialog(&dialog, kSample);
    // The centre of label 10 also lies on button 11, so childAt shows which of the two is on top.
    const QPoint overlap = controls.Control(10)->geometry().center();
    EXPECT_EQ(dialog.childAt(overlap), controls.Control(10));
    // The focus chain follows template order from the button to the combo box.
    EXPECT_EQ(controls.Control(11)->nextInFocusChain(), controls.Control(12));
}

// A screen reader names an edit or a list by the static text before it.
TEST(Builder, EditsAndListsAreNamedByTheTextBeforeThem)
{
    const gui::DialogTemplate named = {u"Named", 120, 60,
                                       {
                                           {gui::kNoId, gui::ControlKind::Static, u"Store &folder:", 4, 4, 40, 8},
                                           {20, gui::ControlKind::Edit, u"/home/x", 50, 4, 60, 12},
                                           {gui::kNoId, gui::ControlKind::Static, u"Select volume:", 4, 20, 40, 8},
                                           {21, gui::ControlKind::ComboBox, u"", 50, 20, 60, 40},
                                           {22, gui::ControlKind::Edit, u"", 50, 40, 60, 12},
                                       }};
    QDialog dialog;
    const gui::DialogControls controls = gui::BuildDialog(&dialog, named);
    const auto name = [&](int id) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(controls.Control(id));
        return a != nullptr ? a->text(QAccessible::Name) : QStringLiteral("(none)");
    };
    // The mnemonic "&" is left out of the name taken from the label.
    EXPECT_EQ(name(20), "Store folder:");
    // The label is also made the buddy of the control after it, so its mnemonic moves the focus to
    // that control.
    EXPECT_EQ(qobject_cast<QLabel*>(controls.InOrder()[0])->buddy(), controls.Control(20));
    EXPECT_EQ(qobject_cast<QLabel*>(controls.InOrder()[2])->buddy(), controls.Control(21));
    EXPECT_EQ(name(22), ""); // a combo box, not a text, comes before it
}
