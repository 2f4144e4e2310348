#pragma once
// The volume as a grid of cells, each a range of clusters, classed from what
// the scan sees: the files' extents and the allocation bitmap.

#include <cstdint>
#include <string>
#include <vector>

#include "TopFiles.h"

class QImage;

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

    explicit MapLayout(int pictureWidth);
    int CellX(int64_t cell) const { return kMargin + static_cast<int>(cell % columns) * kPitch; }
    int CellY(int64_t cell) const { return kTitle + static_cast<int>(cell / columns) * kPitch; }
};

class ClusterMap final : public ScanObserver {
public:
    // At most `cells` cells: a cell holds as many clusters as that takes.
    explicit ClusterMap(int64_t cells) : m_cellsWanted(cells < 1 ? 1 : cells) {}

    void OnBeginVolume(uint32_t clusterSize, int64_t totalClusters) override;
    void OnFile(const FileRecord& record) override;
    void OnBitmap(int64_t firstCluster, uint32_t count, const uint8_t* buffer) override;
    // Reads the bitmap past what the engine read, so the file system's own
    // clusters beyond the last file show as used.
    void OnScanEnd(IVolume& volume) override;
    // The files that add most, once the scan has found them.
    void MarkTop(const std::vector<TopFile>& files);

    int64_t CellCount() const noexcept { return static_cast<int64_t>(m_cells.size()); }
    int64_t ClustersPerCell() const noexcept { return m_perCell; }
    int64_t TotalClusters() const noexcept { return m_total; }
    uint32_t ClusterSize() const noexcept { return m_clusterSize; }
    // The worst that is in the cell: two files' clusters, a top file, a
    // fragmented file, anything used, in that order.
    CellKind Kind(int64_t cell) const;

private:
    enum Flag : uint8_t { kBitmapUsed = 1, kFile = 2, kFragmented = 4, kTop = 8, kOverlap = 16 };
    void MarkCells(int64_t first, int64_t length, uint8_t flags);
    void MarkOwned(int64_t first, int64_t length);

    int64_t m_cellsWanted;
    int64_t m_total = 0;
    int64_t m_perCell = 1;
    uint32_t m_clusterSize = 0;
    int64_t m_bitmapEnd = 0; // the bitmap is known below this cluster
    std::vector<uint8_t> m_cells;
    std::vector<uint64_t> m_owned; // a bit per cluster some file has claimed
};

// The picture: a title, the grid, and a legend under it.
QImage DrawClusterMap(const ClusterMap& map, const MapLayout& layout, const std::string& title);
// Draws it and writes it whole as PNG: temp file beside `path`, then renamed.
bool WriteMapPicture(const ClusterMap& map, const MapLayout& layout, const std::string& title, const std::string& path,
                     std::string* error);

} // namespace velk
