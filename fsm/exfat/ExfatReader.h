#pragma once
// Our exFAT reader: entry sets, NoFatChain runs, the FAT for the rest, and
// the allocation bitmap (not the FAT) for what is in use. Every cluster is
// claimed during a walk: a loop ends a chain, a cross-linked cluster is
// delivered with every file that claims it.

#include <memory>
#include <string>
#include <vector>

#include "ExfatLayout.h"
#include "fsm/core/LargePages.h"
#include "fsm/core/ClusterBits.h"
#include "fsm/core/VolumeReader.h"

namespace fsm::exfat {

class ExfatReader final : public VolumeReader {
public:
    // A FAT larger than this is not loaded whole (a terabyte volume's is
    // hundreds of MiB): its blocks are read as chains reach them.
    static constexpr uint64_t kWholeFatBytes = uint64_t{32} << 20;

    // A FAT of more than `wholeFatBytes` is read block by block as chains
    // reach it instead of whole at the open.
    explicit ExfatReader(uint64_t wholeFatBytes = kWholeFatBytes) : m_wholeFatBytes(wholeFatBytes) {}
    int Open(std::unique_ptr<ByteSource> source) override;
    void Close() noexcept override;
    bool IsOpen() const noexcept override { return m_source != nullptr; }
    const VolumeFacts& Facts() const noexcept override { return m_facts; }
    WalkResult Walk(WalkSink& sink) override;
    bool ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer) override;
    std::u16string DetailLines() const override;

    const ExfatLayout& Layout() const noexcept { return m_layout; }
    const std::string& RefusalReason() const noexcept { return m_reason; }

protected:
    // The facts come from the boot region, the root and the bitmap: the whole
    // FAT (megabytes on a big volume) is not read for them.
    int OpenForFacts(std::unique_ptr<ByteSource> source) override { return OpenWith(std::move(source), false); }

private:
    class Walker;
    friend class Walker;

    int OpenWith(std::unique_ptr<ByteSource> source, bool loadFat);
    int LoadFat();
    // The FAT entry of `cluster`: from the table when it is loaded, else from
    // a few blocks of it read as needed (a failed read ends the chain and is
    // kept in m_fatReadError).
    uint32_t NextCluster(uint32_t cluster) const;
    int ReadRootEntries();
    // The FAT chain of `clusters` clusters from `first`; false when it breaks.
    bool ChainRuns(uint32_t first, uint64_t clusters, RunList* runs) const;

    std::unique_ptr<ByteSource> m_source;
    ExfatLayout m_layout;
    // The FAT as it is on disk: entry i is the cluster after cluster i.
    LargePages m_fat; // the FAT: entry i is the cluster after cluster i
    uint32_t* Next() const noexcept { return reinterpret_cast<uint32_t*>(m_fat.Data()); }
    uint64_t m_wholeFatBytes;
    static constexpr uint32_t kBlockEntries = 16384; // 64 KiB of FAT
    static constexpr uint32_t kBlockSlots = 16;
    mutable std::vector<uint32_t> m_fatBlocks; // kBlockSlots blocks, each slot its block's own by number
    mutable std::vector<uint64_t> m_fatTags;   // per slot: its block's number + 1; 0 when empty
    mutable int m_fatReadError = 0;
    ClusterBits m_allocation;
    RunList m_bitmapRuns;
    RunList m_upcaseRuns;
    VolumeFacts m_facts;
    std::string m_reason;
};

} // namespace fsm::exfat
