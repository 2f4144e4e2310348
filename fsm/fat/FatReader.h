#pragma once
// Our FAT12/16/32 reader: the whole FAT in memory, the bitmap from its
// non-zero entries, and a walk of the directory tree that claims every
// cluster: a loop ends a chain, a cross-linked cluster is delivered with every
// file that claims it.

#include <memory>
#include <string>
#include <vector>

#include "FatLayout.h"
#include "fsm/core/LargePages.h"
#include "fsm/core/ClusterBits.h"
#include "fsm/core/VolumeReader.h"

namespace fsm::fat {

// Which FAT types a plug-in serves.
enum FatTypeMask : unsigned { kServesFat12 = 1, kServesFat16 = 2, kServesFat32 = 4, kServesAnyFat = 7 };

class FatReader final : public VolumeReader {
public:
    explicit FatReader(unsigned servedTypes = kServesAnyFat) noexcept : m_served(servedTypes) {}

    int Open(std::unique_ptr<ByteSource> source) override;
    void Close() noexcept override;
    bool IsOpen() const noexcept override { return m_source != nullptr; }
    const VolumeFacts& Facts() const noexcept override { return m_facts; }
    WalkResult Walk(WalkSink& sink) override;
    bool ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer) override;
    std::u16string DetailLines() const override;

    const FatLayout& Layout() const noexcept { return m_layout; }
    // Why the last Open refused the volume, for tools and tests.
    const std::string& RefusalReason() const noexcept { return m_reason; }

protected:
    // The facts without keeping the FAT in memory.
    int OpenForFacts(std::unique_ptr<ByteSource> source) override { return OpenWith(std::move(source), false); }

private:
    class Walker;
    friend class Walker;

    int OpenWith(std::unique_ptr<ByteSource> source, bool decodeFat);
    // Counts the clusters in use; with `keep`, also holds the decoded FAT and
    // the allocation bitmap for a walk.
    int LoadFat(bool keep);
    // The FAT entry of a cluster, from memory or, without the decoded FAT, from the volume.
    uint32_t NextCluster(uint32_t cluster);
    std::u16string FindRootLabel();

    unsigned m_served;
    std::unique_ptr<ByteSource> m_source;
    FatLayout m_layout;
    LargePages m_fat; // the FAT, decoded, indexed by FAT cluster number
    uint32_t* Next() const noexcept { return reinterpret_cast<uint32_t*>(m_fat.Data()); }
    ClusterBits m_allocation;
    uint64_t m_inUse = 0;
    VolumeFacts m_facts;
    std::string m_reason;
};

} // namespace fsm::fat
