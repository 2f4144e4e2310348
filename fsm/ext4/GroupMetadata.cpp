#include "GroupMetadata.h"

namespace fsm::ext4 {

GroupMetadata::~GroupMetadata()
{
    if (m_map != nullptr)
        ext2fs_free_block_bitmap(m_map);
}

errcode_t GroupMetadata::Build(ext2_filsys fs)
{
    if (EXT2_DESC_SIZE(fs->super) & (EXT2_DESC_SIZE(fs->super) - 1))
        return EXT2_ET_BAD_DESC_SIZE;
    // A tree of extents: metadata lies in few long runs whatever the volume's size.
    const int type = fs->default_bitmap_type;
    fs->default_bitmap_type = EXT2FS_BMAP64_RBTREE;
    errcode_t error = ext2fs_allocate_subcluster_bitmap(fs, "group metadata", &m_map);
    fs->default_bitmap_type = type;
    if (error != 0) {
        m_map = nullptr;
        return error;
    }
    for (dgrp_t group = 0; group < fs->group_desc_count; ++group)
        ext2fs_reserve_super_and_bgd(fs, group, m_map);

    blk64_t first = fs->super->s_first_data_block;
    blk64_t last = ext2fs_blocks_count(fs->super) - 1;
    // One block of a group's metadata: inside the bounds and on nothing else.
    const auto claim = [&](blk64_t block, blk64_t count) {
        if (block < first || block > last || count > last - block + 1)
            return false;
        if (count == 0)
            return true;
        if (!ext2fs_test_block_bitmap_range2(m_map, block, static_cast<unsigned int>(count)))
            return false;
        ext2fs_mark_block_bitmap_range2(m_map, block, static_cast<unsigned int>(count));
        return true;
    };
    for (dgrp_t group = 0; group < fs->group_desc_count; ++group) {
        // Without flex_bg a group's metadata lies in the group itself.
        if (!ext2fs_has_feature_flex_bg(fs->super)) {
            first = ext2fs_group_first_block2(fs, group);
            last = ext2fs_group_last_block2(fs, group);
        }
        if (!claim(ext2fs_block_bitmap_loc(fs, group), 1))
            return EXT2_ET_GDESC_BAD_BLOCK_MAP;
        if (!claim(ext2fs_inode_bitmap_loc(fs, group), 1))
            return EXT2_ET_GDESC_BAD_INODE_MAP;
        if (!claim(ext2fs_inode_table_loc(fs, group), fs->inode_blocks_per_group))
            return EXT2_ET_GDESC_BAD_INODE_TABLE;
    }
    return 0;
}

} // namespace fsm::ext4
