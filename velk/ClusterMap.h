#pragma once
// The volume as a grid of cells, each a range of clusters, classed from what
// the scan sees: the files' extents and the allocation bitmap.

#include <cstdint>
#include <string>
#include <vector>

#include "MapLayout.h"
#include "TopFiles.h"

namespace velk {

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

} // namespace velk
