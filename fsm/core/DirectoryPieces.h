#pragma once
// Reading a directory's clusters a piece at a time, for the readers that walk
// directories themselves (FAT, exFAT).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ByteSource.h"
#include "ClaimSet.h"
#include "RunList.h"
#include "VolumeReader.h"

namespace fsm {

// Reads the runs of a directory a piece at a time (whole clusters, about 1 MiB)
// into `buffer` and hands each piece to `parse(data, bytes)`, which returns
// false at the directory's end. Returns 0, or the first cluster of a piece that
// could not be read. Cluster numbers in `runs` count from the data area
// (the layout's cluster 2). `buffer` grows once and is never shrunk, so no read pays
// for zero-filling.
template <typename Layout, typename Parse>
uint32_t ReadDirectoryPieces(ByteSource& source, const Layout& layout, const RunList& runs,
                             std::vector<uint8_t>& buffer, Parse parse)
{
    const uint64_t clustersPerRead = std::max<uint64_t>(1, (uint64_t{1} << 20) / layout.clusterSize);
    for (const Run& run : runs.Runs()) {
        for (int64_t done = 0; done < run.length;) {
            const uint64_t count = std::min<uint64_t>(clustersPerRead, static_cast<uint64_t>(run.length - done));
            const auto cluster = static_cast<uint32_t>(run.first + done + 2);
            const uint64_t bytes = count * layout.clusterSize;
            if (buffer.size() < bytes)
                buffer.resize(bytes);
            if (source.Read(layout.ClusterOffset(cluster), buffer.data(), bytes) != 0)
                return cluster;
            if (!parse(buffer.data(), bytes))
                return 0;
            done += static_cast<int64_t>(count);
        }
    }
    return 0;
}

// Hands each file to the sink and counts it; progress is the share of the
// clusters in use that the walk has claimed so far.
class FileEmitter {
public:
    FileEmitter(WalkSink& sink, WalkResult& result, const ClaimSet& claims, const int64_t& clustersInUse) noexcept
        : m_sink(sink), m_result(result), m_claims(claims), m_clustersInUse(clustersInUse)
    {
    }

    // false when the sink asked to stop (the result says so too).
    bool operator()(std::u16string_view path, const RunList& runs)
    {
        ++m_result.files;
        if (!m_sink.OnFile(Percent(), path, runs)) {
            m_result.stopped = true;
            return false;
        }
        return true;
    }

private:
    int Percent() const noexcept
    {
        if (m_clustersInUse <= 0)
            return 0;
        const int64_t percent = static_cast<int64_t>(m_claims.Claimed()) * 100 / m_clustersInUse;
        return static_cast<int>(std::min<int64_t>(percent, 100));
    }

    WalkSink& m_sink;
    WalkResult& m_result;
    const ClaimSet& m_claims;
    const int64_t& m_clustersInUse;
};

// Walks the tree below `root` depth first, siblings in directory order:
// `read(directory, &subdirectories)` reads one directory and returns false to
// end the walk. After each directory, `ahead(pending)` sees the directories
// still to be read, the next one last (a reader that reads ahead plans there).
template <typename Directory, typename Read, typename Ahead>
void WalkDepthFirst(Directory root, Read read, Ahead ahead)
{
    std::vector<Directory> pending;
    pending.push_back(std::move(root));
    std::vector<Directory> subdirectories;
    while (!pending.empty()) {
        Directory directory = std::move(pending.back());
        pending.pop_back();
        subdirectories.clear();
        if (!read(directory, &subdirectories))
            return;
        // Reversed onto the stack, so siblings come in directory order.
        for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it)
            pending.push_back(std::move(*it));
        ahead(static_cast<const std::vector<Directory>&>(pending));
    }
}

template <typename Directory, typename Read>
void WalkDepthFirst(Directory root, Read read)
{
    WalkDepthFirst(std::move(root), read, [](const std::vector<Directory>&) {});
}

} // namespace fsm
