#pragma once
// Where the cluster map's cells sit in its picture, and what a cell can be:
// shared by the map that classes the cells and the library that draws them.

#include <algorithm>
#include <cstdint>

namespace velk {

enum class CellKind : uint8_t { Free, Used, Fragmented, Top, Overlap };

// Where cell i sits in the picture: column i % columns, row i / columns.
struct MapLayout {
    static constexpr int kPitch = 8;   // a cell and the gap after it
    static constexpr int kCell = 7;
    static constexpr int kMargin = 10;
    static constexpr int kTitle = 28;  // above the grid
    int width = 800;
    int columns = 0;
    int maxRows = 0;

    explicit MapLayout(int pictureWidth)
        : width(pictureWidth), columns(std::max(1, (pictureWidth - 2 * kMargin) / kPitch)),
          maxRows(std::max(1, columns * 5 / 8)) // wider than high, as a screen is
    {
    }
    int CellX(int64_t cell) const { return kMargin + static_cast<int>(cell % columns) * kPitch; }
    int CellY(int64_t cell) const { return kTitle + static_cast<int>(cell / columns) * kPitch; }
};

} // namespace velk
