#pragma once
// The free space of a volume as extents: how many, the smallest, largest and
// average, and a histogram by size class in the form e2freefrag prints, counted
// from the allocation bitmap chunks the engine reads anyway; only the part of
// the bitmap past the engine's last chunk is read here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IVolume.h"
#include "TopFiles.h"

namespace velk {

// Classes by powers of two of the cluster size, as e2freefrag keeps them:
// class i (1..31) holds extents of [2^(i-1), 2^i) clusters; the last one
// every extent of 2^30 clusters or more.
constexpr int kFreeSpaceClasses = 32;

struct FreeSpaceClass {
    uint64_t extents = 0;
    uint64_t clusters = 0;
};

struct FreeSpace {
    uint32_t clusterSize = 0;
    int64_t freeClusters = 0;
    uint64_t extents = 0;
    int64_t smallest = 0; // clusters; 0 without free space
    int64_t largest = 0;
    std::array<FreeSpaceClass, kFreeSpaceClasses> classes{};

    double AverageClusters() const noexcept
    {
        return extents == 0 ? 0.0 : static_cast<double>(freeClusters) / static_cast<double>(extents);
    }
};

// Fed the bitmap chunk by chunk, in order from cluster 0, as it watches a scan.
class FreeSpaceCounter final : public ScanObserver {
public:
    void OnBeginVolume(uint32_t clusterSize, int64_t totalClusters) override { Begin(clusterSize, totalClusters); }
    void OnFile(const FileRecord&) override {}
    void OnBitmap(int64_t firstCluster, uint32_t count, const uint8_t* buffer) override
    {
        if (buffer)
            Chunk(firstCluster, count, buffer);
        else
            Lose(u"the allocation bitmap could not be read");
    }
    void OnScanEnd(IVolume& volume) override { Finish(volume); }

    void Begin(uint32_t clusterSize, int64_t totalClusters);
    // A chunk the plug-in delivered; bit i of `bits` (LSB first) for cluster first + i.
    void Chunk(int64_t first, uint32_t count, const uint8_t* bits);
    // A chunk that could not be had, or one out of order: the count is lost.
    void Lose(std::u16string why);
    // Reads what the engine did not (past its last chunk) from `volume`, and ends the count.
    void Finish(IVolume& volume);

    // The free space, or nothing with the reason in *why.
    std::optional<FreeSpace> Result(std::u16string* why) const;

private:
    void Close();

    FreeSpace m_space;
    int64_t m_total = 0;
    int64_t m_next = 0; // the first cluster not counted yet
    int64_t m_run = 0;  // free clusters since the last used one
    bool m_begun = false;
    std::u16string m_lost;
};

// The class an extent of `clusters` clusters falls in.
int FreeSpaceClassOf(int64_t clusters) noexcept;

// e2freefrag's histogram lines ("    4M...    8M-  :             4         25830  100.00%"),
// the header line first; no lines without free space.
std::vector<std::string> FreeSpaceHistogramLines(const FreeSpace& space);

// A size as e2freefrag writes the ends of its classes: "512", "4K", "128M".
std::string SizeText(uint64_t bytes);

} // namespace velk
