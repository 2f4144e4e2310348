// The owner-drawn controls, drawn into images and driven with synthetic input.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>

#include "gui/DialogFont.h"
#include "gui/DialogPainting.h"
#include "gui/LinkButton.h"
#include "gui/ProgressBar.h"
#include "gui/StaticHandLink.h"
#include "gui/WhiteFrame.h"

namespace {
// Reads one pixel as a colour, for comparing with the drawing code's colours.
QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The same eight row colours the progress bar draws, top row first; the tests compare against them
// pixel by pixel.
const QColor kGradient[8] = {
    QColor(175, 56, 123), QColor(173, 55, 122), QColor(168, 53, 118), QColor(161, 51, 113),
    QColor(153, 48, 108), QColor(147, 46, 103), QColor(141, 44, 99),  QColor(134, 41, 94),
};

// The last column of the gradient (x of the last coloured pixel on row 1).
int FillEnd(const QImage& image)
{
    // Scans row 1 from x 1 and keeps the last match of the top gradient colour; 0 means no fill
    // was found.
    int last = 0;
    for (int x = 1; x < image.width(); ++x)
        if (At(image, x, 1) == kGradient[0])
            last = x;
    return last;
}

bool Contains(const QImage& image, const QColor& colour)
{
    // Stops at the first pixel that matches exactly.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (At(image, x, y) == colour)
                return true;
    return false;
}
} // namespace

TEST(Gdi, BackgroundFollowsTheScreenDepth)
{
    // Depths below 16 bits give white; 16 bits and up give the other background.
    EXPECT_EQ(gui::BackColorForDepth(8), QColor(255, 255, 255));
    EXPECT_EQ(gui::BackColorForDepth(15), QColor(255, 255, 255));
    EXPECT_EQ(gui::BackColorForDepth(16), QColor(252, 253, 217));
    EXPECT_EQ(gui::BackColorForDepth(32), QColor(252, 253, 217));
}

TEST(Gdi, FillRectAndRectangleLeaveOutTheRightAndBottomEdge)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    // The frame covers x 1..4 and y 1..3, its outline red and its inside white; the fill from (6,
    // 6) to (7, 7) covers only the single pixel (6, 6).
    gui::Rectangle(painter, 1, 1, 5, 4, Qt::red, Qt::white);
    gui::FillRect(painter, 6, 6, 7, 7, Qt::green);
    painter.end();
    EXPECT_EQ(At(image, 1, 1), QColor(Qt::red));
    EXPECT_EQ(At(image, 4, 3), QColor(Qt::red));
    EXPECT_EQ(At(image, 5, 3), QColor(Qt::black));
    EXPECT_EQ(At(image, 4, 4), QColor(Qt::black));
    EXPECT_EQ(At(image, 2, 2), QColor(Qt::white));
    EXPECT_EQ(At(image, 6, 6), QColor(Qt::green));
    EXPECT_EQ(At(image, 7, 7), QColor(Qt::black));
}

TEST(ProgressBar, FillWidthsFollowThePosition)
{
    gui::ProgressBar bar;
    // 186 pixels wide leaves 184 columns inside the frame, the base of the fill arithmetic.
    bar.resize(186, 16);
    struct Case {
        int position;
        int lastFilled;
    };
    // 50%: w = 184 * 50 / 100 = 92, fill ending before 93; 0% still shows x = 1;
    // 100% fills the whole inside of the frame.
    for (const Case& c : {Case{50, 92}, Case{0, 1}, Case{1, 1}, Case{100, 184}}) {
        bar.SetPos(c.position);
        const QImage image = bar.Render();
        EXPECT_EQ(FillEnd(image), c.lastFilled) << c.position;
        for (int y = 1; y <= 8; ++y) {
            EXPECT_EQ(At(image, 1, y), kGradient[y - 1]) << y;
            // Every row of the fill, at its first and at its last column, carries that row's
            // gradient colour.
            EXPECT_EQ(At(image, c.lastFilled, y), kGradient[y - 1]) << y;
        }
        if (c.lastFilled < 184) {
            // The column just past the fill is the white inside of the frame, unless the fill
            // already reaches the frame.
            EXPECT_EQ(At(image, c.lastFilled + 1, 4), QColor(255, 255, 255));
        }
    }
    const QImage image = bar.Render();
    // The strip's frame runs from row 0 to row 9, 10 pixels high.
    for (const QPoint p : {QPoint(0, 0), QPoint(185, 0), QPoint(0, 9), QPoint(185, 9), QPoint(90, 9)})
        EXPECT_EQ(At(image, p.x(), p.y()), gui::kFrameGrey) << p.x() << "," << p.y();
    // (100, 12) lies right of the last of the six squares, which ends at x 33, and (0, 13) lies
    // below and left of the first.
    EXPECT_EQ(At(image, 100, 12), gui::GetWindowBackColor());
    EXPECT_EQ(At(image, 0, 13), gui::GetWindowBackColor());
}

TEST(ProgressBar, OneSquareMovesWhileShown)
{
    gui::ProgressBar bar;
    bar.resize(186, 16);
    // Samples the centre pixel of square i, at (2 + 6i, 11).
    auto squareColour = [&](int i) { return At(bar.Render(), 2 + 6 * i, 11); };
    bar.Show(gui::ProgressBar::kShow);
    EXPECT_TRUE(bar.Animating());
    // Squares are 3 x 3 at (1 + 6i, 10); the gap between them is background.
    const QImage first = bar.Render();
    // After kShow the first square is lit, corners (1, 10) and (3, 12).
    EXPECT_EQ(At(first, 1, 10), gui::kLinkColour);
    EXPECT_EQ(At(first, 3, 12), gui::kLinkColour);
    EXPECT_EQ(At(first, 4, 11), gui::GetWindowBackColor());
    EXPECT_EQ(At(first, 1, 13), gui::GetWindowBackColor());
    EXPECT_EQ(squareColour(1), gui::kFrameGrey);
    std::vector<int> steps;
    for (int i = 0; i < 6; ++i) {
        bar.Advance();
        steps.push_back(bar.MovingIndex());
        EXPECT_EQ(squareColour(bar.MovingIndex()), gui::kLinkColour);
    }
    // After square 5 the index wraps to 0.
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 0}));
    // One more step leaves the index at 1, so the reset to 0 by the next kShow is visible.
    bar.Advance();
    bar.Show(gui::ProgressBar::kHide);
    EXPECT_FALSE(bar.Animating());
    EXPECT_TRUE(bar.isHidden());
    bar.Show(gui::ProgressBar::kShow);
    EXPECT_EQ(bar.MovingIndex(), 0);
    // And the real timer moves it.
    QTRY_COMPARE_WITH_TIMEOUT(bar.MovingIndex(), 1, 5000);
    bar.Show(gui::ProgressBar::kHide);
}

TEST(WhiteFrame, ShowsTheLevelWithOneDecimalAtTheRightEdge)
{
    gui::WhiteFrame frame;
    frame.resize(290, 26);
    QFont title = gui::StatusBarFont();
    title.setBold(true);
    title.setPixelSize(13);
    // 0.04 rounds down to 0.0, and 2.15, stored as a double just below 2.15, prints as 2.1.
    for (const auto& [value, text] : {std::pair{0.04, "0.0"}, std::pair{12.5, "12.5"}, std::pair{2.15, "2.1"}}) {
        frame.SetValue(title, value);
        EXPECT_EQ(gui::WhiteFrame::FormatValue(value), text);
        EXPECT_EQ(frame.Text(), QString("Velk level: ") + text);
    }
    const QImage image = frame.Render();
    EXPECT_EQ(At(image, 0, 0), gui::kFrameGrey);
    EXPECT_EQ(At(image, 289, 0), gui::kFrameGrey);
    // Row 1 is inside the panel's frame, so it shows the white fill.
    EXPECT_EQ(At(image, 150, 1), gui::kWhite);
    // The value is drawn in the link colour and ends about 2 pixels before the
    // right edge; the label on the left is not.
    int rightmost = -1, leftmost = image.width();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (At(image, x, y) == gui::kLinkColour) {
                rightmost = std::max(rightmost, x);
                leftmost = std::min(leftmost, x);
            }
    // The last link-coloured pixel lies from 2 to 6 pixels before the right edge, allowing for how
    // the glyphs end.
    EXPECT_GE(rightmost, 289 - 6);
    EXPECT_LE(rightmost, 289 - 2);
    // Nothing left of x 200 is in the link colour, so the label is drawn with another pen.
    EXPECT_GT(leftmost, 200);
    // The panel's frame ends one line height plus 4 pixels down; below that is the dialog
    // background.
    const int bottom = QFontMetrics(title).height() + 4;
    EXPECT_EQ(At(image, 150, bottom - 1), gui::kFrameGrey);
    EXPECT_EQ(At(image, 150, bottom), gui::GetWindowBackColor());
}

class LinkButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        link = new gui::LinkButton(&dialog);
        link->setText("Check for software updates");
        link->setGeometry(10, 10, 160, 22);
        dialog.resize(300, 100);
        // Each test starts with the dialog on screen, waited for until exposed, before any input
        // is sent.
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    QDialog dialog;
    gui::LinkButton* link = nullptr;
};

TEST_F(LinkButtonTest, HoverDrawsInTheHoverColour)
{
    // With the pointer away the link draws only in the link colour; with it over the link, only in
    // the hover colour.
    EXPECT_TRUE(Contains(link->Render(), gui::kLinkColour));
    EXPECT_FALSE(Contains(link->Render(), gui::kLinkHoverColour));
    // The top-right corner of the 160-pixel link stays background.
    EXPECT_EQ(At(link->Render(), 159, 0), gui::GetWindowBackColor());
    QTest::mouseMove(link, QPoint(20, 10));
    EXPECT_TRUE(link->Hover());
    EXPECT_TRUE(Contains(link->Render(), gui::kLinkHoverColour));
    EXPECT_FALSE(Contains(link->Render(), gui::kLinkColour));
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(LinkButtonTest, HoldingEnterActivatesOnce)
{
    QSignalSpy clicked(link, &QAbstractButton::clicked);
    link->setFocus();
    QTest::keyPress(link, Qt::Key_Return);
    EXPECT_TRUE(link->KeyHeld());
    EXPECT_TRUE(Contains(link->Render(), gui::kLinkHoverColour));
    // Auto-repeat of the held key.
    for (int i = 0; i < 3; ++i) {
        // The last argument marks each press as auto-repeat; none of these presses adds a click.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(link, &repeat);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(clicked.count(), 1);
    QTest::keyRelease(link, Qt::Key_Return);
    EXPECT_FALSE(link->KeyHeld());
    // After the release, a fresh Enter clicks again.
    QTest::keyClick(link, Qt::Key_Enter);
    QCoreApplication::processEvents();
    EXPECT_EQ(clicked.count(), 2);
}

TEST_F(LinkButtonTest, DraggingOffBeforeReleasingDoesNotActivate)
{
    QSignalSpy clicked(link, &QAbstractButton::clicked);
    QTest::mousePress(link, Qt::LeftButton, {}, QPoint(20, 10));
    // A move to x 400 with the left button held leaves the link's bounds and clears hover.
    QMouseEvent move(QEvent::MouseMove, QPointF(400, 10), link->mapToGlobal(QPointF(400, 10)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(link, &move);
    EXPECT_FALSE(link->Hover());
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(400, 10));
    // Releasing away from the link sends nothing; a whole click inside afterwards sends one.
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_FALSE(link->Hover());
}

TEST(StaticHandLink, ClickInsideSendsItsCommand)
{
    gui::StaticHandLink link;
    link.resize(90, 30);
    QSignalSpy clicked(&link, &gui::StaticHandLink::clicked);
    link.show();
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 1);
    QTest::mousePress(&link, Qt::LeftButton, {}, QPoint(10, 10));
    // The release at x 200 falls outside the 90-pixel label, so no second signal is sent.
    QTest::mouseRelease(&link, Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
}

TEST(Accessible, OwnerDrawnControlsDescribeThemselves)
{
    QDialog dialog;
    auto* link = new gui::LinkButton(&dialog);
    link->setText("&Analyse results");
    auto* bar = new gui::ProgressBar(&dialog);
    bar->SetPos(42);
    auto* frame = new gui::WhiteFrame(&dialog);
    frame->SetValue(gui::DialogFont(), 3.25);
    auto* hand = new gui::StaticHandLink(&dialog);
    // The name is set directly, since this hand link carries no text.
    hand->setAccessibleName("Ombrix web site");

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(link);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Link);
    // The mnemonic "&" is left out of the link's name.
    EXPECT_EQ(a->text(QAccessible::Name), "Analyse results");
    EXPECT_TRUE(a->state().focusable);

    a = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::ProgressBar);
    // The bar's name is its percentage, and its value interface reports the same number.
    EXPECT_EQ(a->text(QAccessible::Name), "42%");
    ASSERT_NE(a->valueInterface(), nullptr);
    EXPECT_EQ(a->valueInterface()->currentValue().toInt(), 42);

    a = QAccessible::queryAccessibleInterface(frame);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::StaticText);
    // 3.25 prints with one decimal as 3.2 under the C library's rounding.
    EXPECT_EQ(a->text(QAccessible::Name), "Velk level: 3.2");

    a = QAccessible::queryAccessibleInterface(hand);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Link);
    EXPECT_EQ(a->text(QAccessible::Name), "Ombrix web site");

    // Pressing through the accessibility bus is a click.
    QSignalSpy clicked(link, &QAbstractButton::clicked);
    // The press action through the accessibility interface counts as one click of the link.
    QAccessible::queryAccessibleInterface(link)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.count(), 1);
}
