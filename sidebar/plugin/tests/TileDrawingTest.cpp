// The tile's gauge and texts drawn on a pixel grid.

#include <gtest/gtest.h>

#include <cmath>

#include "TileDrawing.h"
#include "sidebar/com/tests/FakeDc.h"

namespace gds {
namespace {

VolumeStatus Entry(VolumeState state, double level, int64_t time = 0)
{
    VolumeStatus entry;
    entry.caption = u"C:\\ 74.51GB; 35% free";
    entry.state = state;
    entry.level = level;
    entry.time = time;
    return entry;
}

TEST(Gauge, GeometryAndColour)
{
    const com::RECT r{10, 0, 200, 100};
    struct Case {
        VolumeState state;
        double level;
        com::LONG top;
        com::COLORREF color;
    } cases[] = {
        {VolumeState::Acquired, 7.3, 42, com::RGB(255, 209, 1)},
        {VolumeState::Acquired, 0.4, 89, com::RGB(14, 165, 70)},
        {VolumeState::Acquired, 15.0, 5, com::RGB(255, 30, 0)},
        {VolumeState::Acquired, 1.0, 89, 0x0046A50E},
        {VolumeState::Acquired, 10.5, 19, 0x00019EFF},
        // Below -1.0 (one file in extents of 1 and 1000 clusters): the lowest entry.
        {VolumeState::Acquired, -1.7, 89, 0x0046A50E},
        {VolumeState::Acquired, std::nan(""), 89, 0x0046A50E},
        {VolumeState::Acquiring, 7.3, 3, 0x00B4B4B4},
        {VolumeState::None, -1.0, 3, 0x00B4B4B4},
        {VolumeState::Failed, 21.0, 3, 0x00B4B4B4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const GaugeFill fill = ComputeGauge(r, Entry(c.state, c.level));
        EXPECT_EQ(fill.rect.left, 12);
        EXPECT_EQ(fill.rect.right, 17);
        EXPECT_EQ(fill.rect.bottom, 96);
        EXPECT_EQ(fill.rect.top, c.top);
        EXPECT_EQ(fill.color, c.color);
    }
}

TEST(Tile, DrawsGaugeAndTexts)
{
    FakeDc dc(200, 100);
    const com::RECT r{0, 0, 200, 100};
    DrawVolumeTile(&dc, r, Entry(VolumeState::Acquired, 7.3, 1000), nullptr, 0x00112233, 1000 + 7200);
    EXPECT_EQ(dc.At(1, 2), 0x00464646u);   // the frame
    EXPECT_EQ(dc.At(4, 41), 0x00FFFFFFu);  // above the fill
    EXPECT_EQ(dc.At(4, 42), 0x0001D1FFu);  // the fill
    EXPECT_EQ(dc.At(6, 95), 0x0001D1FFu);
    EXPECT_EQ(dc.At(14, 2), 0x00112233u);  // the caption in the ambient colour
    EXPECT_EQ(dc.At(14, 51), 0x00994422u); // the level below it
    EXPECT_EQ(dc.lastText, u"2 hrs ago");  // right-aligned at the end
    EXPECT_EQ(dc.At(199, 51), 0x00994422u);
    // The context is left as it was found.
    EXPECT_EQ(dc.bkMode, com::OPAQUE);
    EXPECT_EQ(dc.textColor, 0u);

    FakeDc never(200, 100);
    DrawVolumeTile(&never, r, Entry(VolumeState::None, -1.0, 0), nullptr, 0, 5000);
    EXPECT_EQ(never.lastText, u"never once");
    EXPECT_EQ(never.At(4, 3), 0x00B4B4B4u);
}

TEST(Tile, Height)
{
    FakeDc dc(10, 10);
    EXPECT_EQ(TileHeight(&dc), 2 * 16 + 8);
    dc.failMeasure = true;
    EXPECT_EQ(TileHeight(&dc), 32);
}

} // namespace
} // namespace gds
