#pragma once
// The block allocation bitmap read one group at a time, as the bitmap pass
// asks for it: memory for one group's block, not one bit per block of the
// volume. Groups whose bitmap was never written (BLOCK_UNINIT) are made from
// the metadata they hold, as libext2fs makes them.

#include <ext2fs/ext2fs.h>

#include <cstdint>
#include <vector>

namespace fsm::ext4 {

class GroupBitmaps {
public:
    // How often a bitmap block that fails its checksum is read.
    static constexpr int kReads = 5;

    // `metadata`: every group's metadata blocks (GroupMetadata::Map), kept
    // by the caller for as long as this object.
    GroupBitmaps(ext2_filsys fs, ext2fs_block_bitmap metadata);

    // Reads every group's bitmap once and counts the blocks in use (block 0
    // of a 1 KiB volume included). A group whose bitmap never passes its
    // checksum counts as last read, one that cannot be read as its
    // descriptor says; both are untrusted from then on. false when no group
    // could be read.
    bool Count(int64_t* blocksInUse);

    // The groups whose bits are not given, in order.
    std::vector<uint32_t> UntrustedGroups() const;

    // Blocks [first, first + count) as bits into `buffer` (cleared first);
    // false when the range touches an untrusted group or a group that cannot
    // be read now.
    bool Read(int64_t first, uint32_t count, uint8_t* buffer);

private:
    enum class Load { kGood, kBadChecksum, kUnreadable };
    // The group's bitmap, one bit a cluster, into m_bits.
    Load LoadGroup(dgrp_t group);
    int64_t GroupStart(dgrp_t group) const;
    int64_t BlocksIn(dgrp_t group) const;
    int64_t CountLoaded(dgrp_t group) const;

    ext2_filsys m_fs;
    ext2fs_block_bitmap m_metadata;
    int64_t m_totalBlocks;
    int64_t m_firstBlock;
    int64_t m_blocksPerGroup;
    int m_clusterBits; // log2 of blocks per cluster
    std::vector<uint8_t> m_bits;
    dgrp_t m_loaded;
    int64_t m_loadedInUse = -1; // its blocks in use, when known from how it was made
    std::vector<bool> m_untrusted;
    // Per group, when its clusters in use were its first N and no other: N;
    // else -1 (read again when asked for).
    std::vector<int32_t> m_prefix;
};

} // namespace fsm::ext4
