/*
 * Reduces a volume to a grid of cells and gives each cell a kind. OnBeginVolume sizes the grid,
 * and OnFile marks each file's extents and records which clusters some file claimed. OnBitmap and
 * OnScanEnd add the allocation bitmap, and MarkTop flags the top files' runs. Kind then ranks a
 * cell's flags.
 */
#include "ClusterMap.h"

#include <algorithm>
#include <bit>

namespace velk {

void ClusterMap::OnBeginVolume(uint32_t clusterSize, int64_t totalClusters)
{
    m_clusterSize = clusterSize;
    m_total = std::max<int64_t>(totalClusters, 0);
    // Clusters per cell rounds up: 100 clusters in 10 cells gives 10 each, while 7 clusters with
    // 1000 cells wanted gives 1 each and only 7 cells.
    m_perCell = std::max<int64_t>(1, (m_total + m_cellsWanted - 1) / m_cellsWanted);
    m_cells.assign(static_cast<std::size_t>((m_total + m_perCell - 1) / m_perCell), 0);
    m_owned.assign(static_cast<std::size_t>((m_total + 63) / 64), 0);
}

void ClusterMap::MarkCells(int64_t first, int64_t length, uint8_t flags)
{
    // The range is clipped to the volume. Every cell it touches gets the flags, even one it covers
    // only in part: with 10 per cell, clusters 55-56 mark cell 5.
    const int64_t end = std::min(first + length, m_total);
    first = std::max<int64_t>(first, 0);
    if (end <= first)
        return;
    for (int64_t cell = first / m_perCell; cell <= (end - 1) / m_perCell; ++cell)
        m_cells[static_cast<std::size_t>(cell)] |= flags;
}

// Sets the clusters' bits, a word at a time; a bit already set is a cluster
// of two files.
void ClusterMap::MarkOwned(int64_t first, int64_t length)
{
    const int64_t end = std::min(first + length, m_total);
    for (int64_t c = std::max<int64_t>(first, 0); c < end;) {
        const unsigned bit = static_cast<unsigned>(c & 63);
        const int64_t n = std::min<int64_t>(64 - bit, end - c);
        // A full word is handled on its own because shifting by 64 is undefined. From cluster 60
        // to 70 this gives bits 60-63 of word 0, then bits 0-5 of word 1.
        const uint64_t mask = (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << bit;
        uint64_t& word = m_owned[static_cast<std::size_t>(c >> 6)];
        // Bits already set are clusters that an earlier file claimed, and each one marks its own
        // cell as overlap.
        for (uint64_t twice = word & mask; twice; twice &= twice - 1)
            MarkCells((c & ~int64_t{63}) + std::countr_zero(twice), 1, kOverlap);
        word |= mask;
        c += n;
    }
}

void ClusterMap::OnFile(const FileRecord& record)
{
    if (!record.extents || m_cells.empty())
        return;
    const Extent* first = record.extents->extents();
    const Extent* end = first + record.extents->count;
    // Only non-empty extents count as pieces, and two or more make every cell of the file
    // fragmented.
    const auto pieces = std::count_if(first, end, [](const Extent& e) { return e.length > 0; });
    const uint8_t flags = kFile | (pieces > 1 ? kFragmented : 0);
    for (const Extent* e = first; e != end; ++e) {
        if (e->length <= 0)
            continue;
        MarkCells(e->firstCluster, e->length, flags);
        MarkOwned(e->firstCluster, e->length);
    }
}

void ClusterMap::OnBitmap(int64_t firstCluster, uint32_t count, const uint8_t* buffer)
{
    if (m_cells.empty() || firstCluster < 0)
        return;
    // Bits past the last cluster are dropped. A null buffer reads the claimed clusters instead, so
    // it reflects only the files given before it.
    const int64_t end = std::min(firstCluster + count, m_total);
    m_bitmapEnd = std::max(m_bitmapEnd, end);
    for (int64_t c = firstCluster; c < end; ++c) {
        const uint64_t i = static_cast<uint64_t>(c - firstCluster);
        // Where the plug-in has no bitmap the engine goes by the files' clusters, and so does the map.
        const bool used = buffer ? (buffer[i / 8] >> (i % 8)) & 1
                                 : (m_owned[static_cast<std::size_t>(c >> 6)] >> (c & 63)) & 1;
        if (used)
            m_cells[static_cast<std::size_t>(c / m_perCell)] |= kBitmapUsed;
    }
}

void ClusterMap::OnScanEnd(IVolume& volume)
{
    constexpr uint32_t kChunk = 65536; // the most one call may ask for
    std::vector<uint8_t> buffer(kChunk / 8);
    // Starts where the bitmap fed so far ends. A chunk the volume cannot read falls back to the
    // files' clusters.
    for (int64_t first = m_bitmapEnd; first < m_total; first += kChunk) {
        const auto count = static_cast<uint32_t>(std::min<int64_t>(kChunk, m_total - first));
        std::fill(buffer.begin(), buffer.end(), 0);
        const int filled = volume.ReadBitmap(first, count, buffer.data());
        OnBitmap(first, count, filled ? buffer.data() : nullptr);
    }
}

void ClusterMap::MarkTop(const std::vector<TopFile>& files)
{
    for (const TopFile& file : files) {
        // A file in one piece adds nothing, whatever its place in the list.
        if (!(file.contribution > 0.0))
            continue;
        for (const auto& [first, length] : file.runs)
            if (length > 0)
                MarkCells(first, length, kTop);
    }
}

CellKind ClusterMap::Kind(int64_t cell) const
{
    // The cell must be below CellCount. The checks run from worst to mildest, so the first flag
    // found decides the kind.
    const uint8_t f = m_cells[static_cast<std::size_t>(cell)];
    if (f & kOverlap)
        return CellKind::Overlap;
    if (f & kTop)
        return CellKind::Top;
    if (f & kFragmented)
        return CellKind::Fragmented;
    if (f & (kBitmapUsed | kFile))
        return CellKind::Used;
    return CellKind::Free;
}

} // namespace velk
