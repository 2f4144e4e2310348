#pragma once
// Where every block group keeps its metadata (superblock and descriptor
// copies, bitmaps, inode table), checked the way libext2fs checks descriptors
// but in a map whose size follows the metadata's extents, not the volume's
// size: the library's own check takes one bit per block of the volume
// (256 MiB for 8 TiB) only to find overlaps.

#include <ext2fs/ext2fs.h>

namespace fsm::ext4 {

class GroupMetadata {
public:
    GroupMetadata() = default;
    ~GroupMetadata();
    GroupMetadata(const GroupMetadata&) = delete;
    GroupMetadata& operator=(const GroupMetadata&) = delete;

    // Marks every group's metadata; the library's descriptor errors
    // (EXT2_ET_GDESC_BAD_BLOCK_MAP, ...) for a location outside the volume,
    // outside its group where that is required, or on another's metadata.
    errcode_t Build(ext2_filsys fs);

    // A block bitmap, one bit per block, of the metadata blocks alone.
    ext2fs_block_bitmap Map() const noexcept { return m_map; }

private:
    ext2fs_block_bitmap m_map = nullptr;
};

} // namespace fsm::ext4
