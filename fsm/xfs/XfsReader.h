#pragma once
// Our XFS reader: the superblock, each allocation group's headers, the free
// space B+tree by block number for what is in use, the inode B+trees for the
// files (allocation groups in order), each file's extents from its data fork
// (extent list or block-map B+tree), and the directories for the names.
// Cluster numbers are the volume's block numbers counted from its start
// (allocation group × blocks per group + block in the group), so a cluster is
// at byte cluster × block size. v5 checksums are checked on every structure
// read; v4 volumes have none to check.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fsm/core/ClusterBits.h"
#include "fsm/core/VolumeReader.h"

namespace fsm::xfs {

struct XfsLayout {
    uint32_t blockSize = 0;
    uint32_t sectorSize = 0;
    uint32_t inodeSize = 0;
    uint32_t agBlocks = 0; // blocks per allocation group (the last may have fewer)
    uint32_t agCount = 0;
    uint32_t dirBlockSize = 0;
    uint8_t blockLog = 0;
    uint8_t agBlockLog = 0;
    uint8_t inodesPerBlockLog = 0;
    uint64_t dataBlocks = 0;
    uint64_t realtimeBlocks = 0;
    uint64_t rootIno = 0;
    // Inodes the superblock names that no directory does: realtime bitmap and
    // summary, user, group and project quotas (0 or all ones: none).
    uint64_t metadataInos[5] = {};
    uint64_t inodeCount = 0; // allocated, as the superblock last counted them
    uint64_t logStart = 0;
    uint32_t logBlocks = 0;
    uint32_t version = 0; // 4, or 5 with checksums
    bool ftype = false;
    bool sparseInodes = false;
    bool reflink = false;
    uint8_t uuid[16] = {};

    bool V5() const noexcept { return version == 5; }
    uint64_t AgStart(uint32_t ag) const noexcept { return uint64_t{ag} * agBlocks; }
    // Blocks of allocation group `ag`: the last one ends where the volume does.
    uint32_t AgLength(uint32_t ag) const noexcept
    {
        return ag + 1 < agCount ? agBlocks : static_cast<uint32_t>(dataBlocks - AgStart(ag));
    }
    uint64_t ByteOffset(uint64_t block) const noexcept { return block << blockLog; }
    uint32_t InoAgShift() const noexcept { return agBlockLog + inodesPerBlockLog; }
    // The volume block of a file-system block number (AG number in its high
    // bits) that starts `count` blocks inside one group; false when it does not.
    bool Linear(uint64_t fsblock, uint64_t count, uint64_t* block) const noexcept
    {
        const uint64_t ag = fsblock >> agBlockLog;
        const uint64_t agbno = fsblock & ((uint64_t{1} << agBlockLog) - 1);
        if (ag >= agCount || count == 0 || agbno >= AgLength(static_cast<uint32_t>(ag)) ||
            count > AgLength(static_cast<uint32_t>(ag)) - agbno)
            return false;
        *block = AgStart(static_cast<uint32_t>(ag)) + agbno;
        return true;
    }
};

// Reads and checks the primary superblock: 0, 1005 when this is not XFS,
// 1392 when it is damaged or names features this reader does not know.
int ReadSuperblock(ByteSource& source, XfsLayout* layout, std::u16string* label, std::string* reason);

class XfsReader final : public VolumeReader {
public:
    XfsReader();
    ~XfsReader() override;

    int Open(std::unique_ptr<ByteSource> source) override;
    void Close() noexcept override;
    bool IsOpen() const noexcept override { return m_source != nullptr; }
    const VolumeFacts& Facts() const noexcept override { return m_facts; }
    WalkResult Walk(WalkSink& sink) override;
    bool ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer) override;
    std::u16string DetailLines() const override;

    const XfsLayout& Layout() const noexcept { return m_layout; }
    const std::string& RefusalReason() const noexcept { return m_reason; }

protected:
    // Size, label and free space from the superblock and the AGF headers'
    // free-block counts, without walking a single free-space tree.
    int OpenForFacts(std::unique_ptr<ByteSource> source) override { return OpenWith(std::move(source), false); }

private:
    class Walker;
    friend class Walker;

    // What the free-space tree of one allocation group gave.
    struct AgSpace {
        bool trusted = false;    // its bits are the tree's
        uint64_t freeBlocks = 0; // in the tree
        std::u16string problem;  // why not trusted
    };

    int OpenWith(std::unique_ptr<ByteSource> source, bool readTrees);
    // Reads AGF `ag` and, when `walkTree`, its free-space tree into m_free.
    // 0, or the status of a failed read.
    int ReadFreeSpace(uint32_t ag, bool walkTree, AgSpace* space);

    std::unique_ptr<ByteSource> m_source;
    XfsLayout m_layout;
    std::vector<AgSpace> m_space;
    ClusterBits m_free; // a bit per block the free-space trees hold
    bool m_haveBitmap = false;
    VolumeFacts m_facts;
    std::string m_reason;
};

} // namespace fsm::xfs
