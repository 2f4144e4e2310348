// The sidebar window with the test plug-in, offscreen.
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "HostFixture.h"
#include "sidebar/host/OptionsFrame.h"
#include "sidebar/host/QtDeviceContext.h"
#include "sidebar/host/SidebarWindow.h"

using namespace com;
using namespace sidebar;

namespace {

// COLORREF keeps red in the low byte, so the channels are unpacked before comparing with QImage
// pixels.
QRgb Rgb(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Five rounds of event processing let queued work, such as the deferred display-state
// notification, run before the checks.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class WindowTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        RegisterTestPlugin();
        // Cleared after registration, so the log holds only what this window's plug-in does.
        ClearLog();
        window = std::make_unique<SidebarWindow>(Ambient{}, 0);
        window->show();
        // Exactly one plug-in, the test one, must load and give one panel.
        ASSERT_EQ(window->LoadPlugins(), 1);
        Settle();
        ASSERT_EQ(window->Panels().size(), 1u);
        panel = window->Panels()[0];
    }
    void TearDown() override
    {
        // The window goes before the fixture tears down, and the measure-failure switch is reset
        // even if a test left it on.
        window.reset();
        QtDeviceContext::FailTextMeasureForTesting(false);
        HostFixture::TearDown();
    }
    std::unique_ptr<SidebarWindow> window;
    PanelWidget* panel = nullptr;
};

TEST_F(WindowTest, ShowsTitleIconAboutAndTheTilesDrawnByThePlugin)
{
    EXPECT_EQ(panel->TitleLabel()->text(), QStringLiteral("Test Plugin"));
    EXPECT_FALSE(panel->IconLabel()->pixmap().isNull());
    // This is the colour Initialize paints both icons with.
    EXPECT_EQ(panel->IconLabel()->pixmap().toImage().pixel(8, 8), qRgb(0x2E, 0x7D, 0x32));
    EXPECT_TRUE(panel->TitleLabel()->toolTip().contains(QStringLiteral("Test plug-in for the sidebar host.")));

    TilesView* tiles = panel->Tiles();
    // Three tiles come from InitNew's default count.
    ASSERT_EQ(panel->Model().Tiles().size(), 3u);
    const QImage image = tiles->grab().toImage();
    for (int i = 0; i < 3; ++i) {
        const QRect r = tiles->TileRect(i);
        ASSERT_GT(r.height(), 20) << i;
        // The gauge frame and fill of a known drawing.
        EXPECT_EQ(image.pixel(r.left() + 1, r.top() + 2), qRgb(0x46, 0x46, 0x46)) << i;
        EXPECT_EQ(image.pixel(r.left() + 7, r.top() + r.height() - 4), qRgb(0x46, 0x46, 0x46)) << i;
        EXPECT_EQ(image.pixel(r.left() + 4, r.top() + r.height() / 2), Rgb(TestTileColor(i))) << i;
        EXPECT_EQ(image.pixel(r.left() + 2, r.top() + 3), Rgb(TestTileColor(i))) << i;
        EXPECT_NE(image.pixel(r.left() + 7, r.top() + 3), Rgb(TestTileColor(i))) << i; // F.right is outside
    }
    // Text was drawn in the caption area of the first tile.
    const QRect first = tiles->TileRect(0);
    bool ink = false;
    // Any non-white pixel right of the gauge in the upper half shows the caption text was drawn.
    for (int y = first.top() + 2; y < first.top() + first.height() / 2 && !ink; ++y)
        for (int x = first.left() + 14; x < first.left() + 80 && !ink; ++x)
            ink = image.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_TRUE(ink);

    // Heading, snippet, time and details reach the user.
    QTest::mouseClick(tiles, Qt::LeftButton, {}, tiles->TileRect(1).center());
    // After clicking tile 1, drive D, its details appear, with the plug-in's \r\n shown as <br>.
    const QString details = panel->DetailsLabel()->text();
    EXPECT_TRUE(details.contains(QStringLiteral("Drive D:")));
    EXPECT_TRUE(details.contains(QStringLiteral("Level: 2.5")));
    EXPECT_TRUE(details.contains(QStringLiteral("2007-01-01 12:00:00")));
    EXPECT_TRUE(details.contains(QStringLiteral("Details of D:<br>second line")));
    EXPECT_FALSE(LogLines().join(u'\n').contains(QStringLiteral("reentered")));
}

TEST_F(WindowTest, DoubleClickAsksTheTileToOpen)
{
    TilesView* tiles = panel->Tiles();
    // A double click on tile 2 has to reach HandleAction, which logs "open 2".
    QTest::mouseDClick(tiles, Qt::LeftButton, {}, tiles->TileRect(2).center());
    EXPECT_TRUE(LogLines().contains(QStringLiteral("open 2")));
}

TEST_F(WindowTest, TheCollapsedStateReachesThePluginAndItsTitle)
{
    // The plug-in hears of the collapse only once events are processed, and its title then shows
    // the count 3.
    panel->SetDisplayState(kDisplayStateCollapsed);
    EXPECT_FALSE(LogLines().contains(QStringLiteral("state 2"))); // not from inside the click
    Settle();
    EXPECT_TRUE(LogLines().contains(QStringLiteral("state 2")));
    EXPECT_EQ(panel->TitleLabel()->text(), QStringLiteral("Test Plugin (collapsed, 3 tiles)"));
    EXPECT_FALSE(panel->Tiles()->isVisible());
    panel->SetDisplayState(kDisplayStateNormal);
    Settle();
    EXPECT_EQ(panel->TitleLabel()->text(), QStringLiteral("Test Plugin"));
    EXPECT_TRUE(panel->Tiles()->isVisible());
    EXPECT_FALSE(LogLines().join(u'\n').contains(QStringLiteral("reentered")));
}

TEST_F(WindowTest, ThePropertyPageIsAppliedWhenItReportsAChange)
{
    OptionsFrame* frame = panel->OpenOptions();
    ASSERT_NE(frame, nullptr);
    // Apply stays disabled until the page reports itself dirty.
    EXPECT_FALSE(frame->ApplyButton()->isEnabled());
    QWidget* host = frame->PageWidget(0);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->size(), QSize(220, 90));
    auto* spin = host->findChild<QSpinBox*>();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->value(), 3);
    // Changing the spin from 3 to 5 sends the page's single dirty report.
    spin->setValue(5);
    EXPECT_TRUE(frame->ApplyButton()->isEnabled()); // OnStatusChange(1)
    QTest::mouseClick(frame->ApplyButton(), Qt::LeftButton);
    EXPECT_FALSE(frame->ApplyButton()->isEnabled());
    Settle();
    EXPECT_EQ(panel->Model().Tiles().size(), 5u);
    EXPECT_EQ(panel->Tiles()->TileRect(4).height() > 0, true);
    frame->accept();
    Settle();
    const QStringList log = LogLines();
    EXPECT_TRUE(log.contains(QStringLiteral("page apply 5")));
    EXPECT_TRUE(log.contains(QStringLiteral("page deactivate")));
    // Closing the frame also detaches the page: SetObjects with no objects and a null page site.
    EXPECT_TRUE(log.contains(QStringLiteral("page objects 0")));
    EXPECT_TRUE(log.contains(QStringLiteral("page site null")));

    // Closed and opened again, the host loads what it saved.
    window.reset();
    // Destroying the window saves the plug-in's count, and the new window loads it, so 5 survives.
    EXPECT_TRUE(LogLines().contains(QStringLiteral("Save 5")));
    ClearLog();
    SidebarWindow again(Ambient{}, 0);
    ASSERT_EQ(again.LoadPlugins(), 1);
    Settle();
    EXPECT_TRUE(LogLines().contains(QStringLiteral("Load 5")));
    EXPECT_EQ(again.Panels()[0]->Model().Tiles().size(), 5u);
}

TEST_F(WindowTest, ATileIsThirtyTwoHighWhenTextCannotBeMeasured)
{
    // While measurement fails, GetHeight falls back to 32; once measurement is restored, the
    // measured height differs.
    QtDeviceContext::FailTextMeasureForTesting(true);
    panel->Tiles()->Relayout();
    EXPECT_EQ(panel->Tiles()->TileRect(0).height(), 32);
    QtDeviceContext::FailTextMeasureForTesting(false);
    panel->Tiles()->Relayout();
    EXPECT_NE(panel->Tiles()->TileRect(0).height(), 32);
}
