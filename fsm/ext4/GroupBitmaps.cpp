/*
 * Reads ext4 block bitmaps one group at a time into a single block-sized buffer, checks each
 * against the checksum in its group descriptor, and retries with freshly read descriptors. For
 * groups never initialised, it builds the bits from a separate metadata bitmap. Count walks every
 * group once to total the blocks in use and marks the groups that failed as untrusted. It also
 * records each group whose in-use blocks form one leading run as a single cluster count. Read then
 * answers block ranges one bit per block, using those counts where it can, and only the most
 * recently loaded group stays cached.
 */
#include "GroupBitmaps.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#include "fsm/core/ClusterBits.h"

namespace fsm::ext4 {
namespace {

// Value of m_loaded when no group's bits in m_bits can be reused.
constexpr dgrp_t kNone = ~dgrp_t{0};

// Bits run least-significant first within each byte, the order ext4 bitmaps use.
bool Bit(const uint8_t* bits, uint64_t i) { return (bits[i / 8] >> (i % 8)) & 1; }
void SetBit(uint8_t* bits, uint64_t i) { bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | (1u << (i % 8))); }

// Bits [from, from + n) of `out` set.
void SetBits(uint8_t* out, uint64_t from, uint64_t n)
{
    // Single bits up to a byte boundary, then whole bytes, then the rest: from 5, n 20 sets bits 5
    // to 7, bytes 1 and 2, then bit 24.
    for (; n > 0 && from % 8 != 0; --n, ++from)
        SetBit(out, from);
    std::memset(out + from / 8, 0xFF, n / 8);
    from += n / 8 * 8;
    for (n %= 8; n > 0; --n, ++from)
        SetBit(out, from);
}

// The clusters in use when they are the group's first `count` and no other.
bool IsPrefix(const uint8_t* bits, int64_t count)
{
    // Only the first `count` bits are checked; Count supplies the "no other" part by requiring the
    // group's in-use total to equal the run's length. A count of 0 is trivially a prefix.
    const auto whole = static_cast<std::size_t>(count / 8);
    for (std::size_t i = 0; i < whole; ++i)
        if (bits[i] != 0xFF)
            return false;
    for (int64_t c = static_cast<int64_t>(whole) * 8; c < count; ++c)
        if (!Bit(bits, static_cast<uint64_t>(c)))
            return false;
    return true;
}

// `n` bits from bit `from` of `in` to bit `to` of `out`, whose bits there are clear.
void CopyBits(const uint8_t* in, uint64_t from, uint8_t* out, uint64_t to, uint64_t n)
{
    // The destination is aligned first, so the middle is written in whole target bytes. With shift
    // 3, each byte takes bits 3 to 7 of one source byte and bits 0 to 2 of the next.
    for (; n > 0 && to % 8 != 0; --n, ++from, ++to)
        if (Bit(in, from))
            SetBit(out, to);
    const uint64_t bytes = n / 8;
    const unsigned shift = from % 8;
    const uint8_t* source = in + from / 8;
    uint8_t* target = out + to / 8;
    if (shift == 0)
        std::memcpy(target, source, bytes);
    else
        for (uint64_t i = 0; i < bytes; ++i)
            target[i] = static_cast<uint8_t>((source[i] >> shift) | (source[i + 1] << (8 - shift)));
    from += bytes * 8;
    to += bytes * 8;
    for (n -= bytes * 8; n > 0; --n, ++from, ++to)
        if (Bit(in, from))
            SetBit(out, to);
}

// The group descriptors again, as they are on the volume now: a bitmap block's
// checksum lives in its descriptor, which the kernel writes back apart from
// the bitmap, so a retry must read both afresh.
void RereadDescriptors(ext2_filsys fs)
{
    // A descriptor block that fails to read keeps its previous in-memory copy.
    std::vector<char> block(fs->blocksize);
    auto* table = reinterpret_cast<char*>(fs->group_desc);
    for (unsigned long i = 0; i < fs->desc_blocks; ++i) {
        const blk64_t location = ext2fs_descriptor_block_loc2(fs, fs->super->s_first_data_block, i);
        if (io_channel_read_blk64(fs->io, location, 1, block.data()) == 0)
            std::memcpy(table + i * fs->blocksize, block.data(), fs->blocksize);
    }
}

} // namespace

// m_bits holds one filesystem block, the size of one group's bitmap block, and m_untrusted holds
// one flag per group.
GroupBitmaps::GroupBitmaps(ext2_filsys fs, ext2fs_block_bitmap metadata)
    : m_fs(fs),
      m_metadata(metadata),
      m_totalBlocks(static_cast<int64_t>(ext2fs_blocks_count(fs->super))),
      m_firstBlock(fs->super->s_first_data_block),
      m_blocksPerGroup(static_cast<int64_t>(EXT2_BLOCKS_PER_GROUP(fs->super))),
      m_clusterBits(fs->cluster_ratio_bits),
      m_bits(fs->blocksize),
      m_loaded(kNone),
      m_untrusted(fs->group_desc_count, false)
{
}

// With first block 1 and 8192 blocks per group, group 2 starts at 16385.
int64_t GroupBitmaps::GroupStart(dgrp_t group) const { return m_firstBlock + static_cast<int64_t>(group) * m_blocksPerGroup; }

int64_t GroupBitmaps::BlocksIn(dgrp_t group) const
{
    // Clamping gives the last group its shorter length and any group past the end zero: with 20000
    // blocks, group 2 above has 3615.
    return std::clamp<int64_t>(m_totalBlocks - GroupStart(group), 0, m_blocksPerGroup);
}

GroupBitmaps::Load GroupBitmaps::LoadGroup(dgrp_t group)
{
    if (group == m_loaded)
        return Load::kGood;
    // Cleared before reading so that a failed load leaves no group marked as loaded.
    m_loaded = kNone;
    m_loadedInUse = -1;
    std::fill(m_bits.begin(), m_bits.end(), 0);
    // One bit per cluster, so the checksum covers this many bytes.
    const auto bytes = static_cast<int>(EXT2_CLUSTERS_PER_GROUP(m_fs->super) / 8);
    const bool uninit = ext2fs_bg_flags_test(m_fs, group, EXT2_BG_BLOCK_UNINIT) != 0;
    const blk64_t location = ext2fs_block_bitmap_loc(m_fs, group);
    // As the library: a bitmap never written is taken as clear when its
    // descriptor vouches for the flag, and then gets the group's metadata.
    const bool read = !(uninit && ext2fs_has_group_desc_csum(m_fs) && ext2fs_group_desc_csum_verify(m_fs, group))
                      && location < ext2fs_blocks_count(m_fs->super);
    Load result = Load::kGood;
    if (read) {
        result = Load::kBadChecksum;
        // Each retry waits 10, 20, ... ms and rereads the descriptors. A read error ends the loop
        // at once, and after the last failed checksum m_bits keeps that last, unverified read.
        for (int attempt = 0; attempt < kReads && result == Load::kBadChecksum; ++attempt) {
            if (attempt > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
                RereadDescriptors(m_fs);
            }
            if (io_channel_read_blk64(m_fs->io, location, 1, m_bits.data()) != 0)
                return Load::kUnreadable;
            if (ext2fs_block_bitmap_csum_verify(m_fs, group, reinterpret_cast<char*>(m_bits.data()), bytes))
                result = Load::kGood;
        }
        if (result != Load::kGood)
            return result;
    }
    // Each metadata block found sets its cluster's bit and counts that cluster's blocks, capped at
    // the group end, and the search resumes at the next cluster. With ratio 4, block 9 sets
    // cluster 2 and adds 4, and the search resumes at block 12.
    if (uninit) {
        const int64_t start = GroupStart(group);
        const int64_t end = start + BlocksIn(group) - 1;
        const int64_t ratio = int64_t{1} << m_clusterBits;
        int64_t inUse = 0;
        blk64_t found = 0;
        for (int64_t at = start; at <= end;) {
            if (ext2fs_find_first_set_block_bitmap2(m_metadata, static_cast<blk64_t>(at), static_cast<blk64_t>(end),
                                                    &found)
                != 0)
                break;
            const int64_t cluster = (static_cast<int64_t>(found) - start) >> m_clusterBits;
            SetBit(m_bits.data(), static_cast<uint64_t>(cluster));
            inUse += std::min(ratio, end + 1 - (start + cluster * ratio));
            at = start + ((cluster + 1) << m_clusterBits);
        }
        // Only metadata is in use in a group never written: counted as made.
        if (!read)
            m_loadedInUse = inUse;
    }
    // Set only on success, so a group that failed is loaded again on its next use.
    m_loaded = group;
    return Load::kGood;
}

int64_t GroupBitmaps::CountLoaded(dgrp_t group) const
{
    // A count fixed by LoadGroup for a never-written group wins over the bits.
    if (m_loadedInUse >= 0)
        return m_loadedInUse;
    const int64_t blocks = BlocksIn(group);
    const uint8_t* bits = m_bits.data();
    int64_t used = 0;
    if (m_clusterBits == 0) {
        const auto words = static_cast<std::size_t>(blocks / 64);
        used = CountBitsInWords(bits, words);
        for (auto b = static_cast<int64_t>(words) * 64; b < blocks; ++b)
            used += Bit(bits, static_cast<uint64_t>(b));
        return used;
    }
    const int64_t ratio = int64_t{1} << m_clusterBits;
    // Each set cluster counts its blocks, the last one capped: 10 blocks at ratio 4 gives clusters
    // 0 to 2, and cluster 2 counts only 2.
    for (int64_t c = 0; c * ratio < blocks; ++c)
        if (Bit(bits, static_cast<uint64_t>(c)))
            used += std::min(ratio, blocks - c * ratio);
    return used;
}

bool GroupBitmaps::Count(int64_t* blocksInUse)
{
    int64_t used = m_firstBlock; // block 0 of a 1 KiB-block volume is outside the bitmap
    bool any = false;
    // -1 means no run recorded, so Read must load that group's bitmap.
    m_prefix.assign(m_fs->group_desc_count, -1);
    const int64_t ratio = int64_t{1} << m_clusterBits;
    for (dgrp_t group = 0; group < m_fs->group_desc_count; ++group) {
        switch (LoadGroup(group)) {
        case Load::kGood: {
            any = true;
            const int64_t inGroup = CountLoaded(group);
            used += inGroup;
            // Most groups are empty, full, or metadata then free space: kept
            // as that one number, they need not be read again for the pass.
            const int64_t clusters = (inGroup + ratio - 1) / ratio;
            if (clusters <= INT32_MAX && IsPrefix(m_bits.data(), clusters)
                && std::min(clusters * ratio, BlocksIn(group)) == inGroup)
                m_prefix[group] = static_cast<int32_t>(clusters);
            break;
        }
        case Load::kBadChecksum:
            any = true;
            m_untrusted[group] = true;
            // Counted from the last unverified read that LoadGroup left in m_bits.
            used += CountLoaded(group);
            break;
        case Load::kUnreadable: {
            m_untrusted[group] = true;
            // The descriptor's free count, in clusters, is turned into blocks and gives an
            // estimate clamped at zero. Such a group does not count toward `any`.
            const int64_t free = static_cast<int64_t>(ext2fs_bg_free_blocks_count(m_fs, group)) << m_clusterBits;
            used += std::max<int64_t>(0, BlocksIn(group) - free);
            break;
        }
        }
    }
    m_loaded = kNone; // the last group may be one that failed
    *blocksInUse = std::min(used, m_totalBlocks);
    // False only when no group's bitmap could be read at all.
    return any;
}

std::vector<uint32_t> GroupBitmaps::UntrustedGroups() const
{
    std::vector<uint32_t> groups;
    // Ascending group order.
    for (uint32_t group = 0; group < m_untrusted.size(); ++group)
        if (m_untrusted[group])
            groups.push_back(group);
    return groups;
}

bool GroupBitmaps::Read(int64_t first, uint32_t count, uint8_t* buffer)
{
    // Bit i of the buffer stands for block first + i. Blocks past the volume's end stay clear.
    std::memset(buffer, 0, (count + 7) / 8);
    if (m_firstBlock > 0 && first == 0 && count > 0)
        SetBit(buffer, 0);
    const int64_t lo = std::max(first, m_firstBlock);
    const int64_t hi = std::min(first + count, m_totalBlocks);
    // The range lies wholly before the first data block or past the end.
    if (lo >= hi)
        return true;
    const auto from = static_cast<dgrp_t>((lo - m_firstBlock) / m_blocksPerGroup);
    const auto to = static_cast<dgrp_t>((hi - 1 - m_firstBlock) / m_blocksPerGroup);
    for (dgrp_t group = from; group <= to; ++group) {
        // A group whose bitmap never read consistently is not ours to give:
        // the engine's own map stands in for it.
        if (group >= m_untrusted.size() || m_untrusted[group])
            return false;
        // Failing returns false with the buffer partly filled. A group past the descriptor count
        // is refused too.
        const int64_t start = GroupStart(group);
        const int64_t a = std::max(lo, start);
        const int64_t b = std::min(hi, start + m_blocksPerGroup);
        if (group < m_prefix.size() && m_prefix[group] >= 0) {
            // A run of 3 clusters at ratio 4 covers blocks start to start + 11, clipped to the
            // asked range.
            const int64_t used = std::min(b, start + (static_cast<int64_t>(m_prefix[group]) << m_clusterBits));
            if (used > a)
                SetBits(buffer, static_cast<uint64_t>(a - first), static_cast<uint64_t>(used - a));
            continue;
        }
        if (LoadGroup(group) != Load::kGood)
            return false;
        if (m_clusterBits == 0) {
            CopyBits(m_bits.data(), static_cast<uint64_t>(a - start), buffer, static_cast<uint64_t>(a - first),
                     static_cast<uint64_t>(b - a));
            continue;
        }
        // With bigalloc each block takes the bit of the cluster that holds it.
        for (int64_t block = a; block < b; ++block)
            if (Bit(m_bits.data(), static_cast<uint64_t>((block - start) >> m_clusterBits)))
                SetBit(buffer, static_cast<uint64_t>(block - first));
    }
    return true;
}

} // namespace fsm::ext4
