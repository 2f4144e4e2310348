#include "Ext4Reader.h"

#include <ext2fs/ext2fs.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "Ext4Status.h"
#include "GroupBitmaps.h"
#include "GroupMetadata.h"
#include "SourceIoManager.h"
#include "fsm/core/ClaimSet.h"
#include "fsm/core/Crc32c.h"
#include "fsm/core/ClusterBits.h"
#include "fsm/core/LargePages.h"
#include "fsm/core/PathBuilder.h"
#include "platform/Format.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace fsm::ext4 {
namespace {

constexpr uint32_t kBadBlocksInode = 1;
constexpr uint32_t kResizeInode = 7;

struct FsCloser {
    void operator()(ext2_filsys fs) const noexcept { ext2fs_free(fs); }
};
using FsHandle = std::unique_ptr<struct_ext2_filsys, FsCloser>;

struct ScanCloser {
    void operator()(ext2_inode_scan scan) const noexcept { ext2fs_close_inode_scan(scan); }
};
using ScanHandle = std::unique_ptr<std::remove_pointer_t<ext2_inode_scan>, ScanCloser>;

struct ExtentCloser {
    void operator()(ext2_extent_handle_t handle) const noexcept { ext2fs_extent_free(handle); }
};
using ExtentHandle = std::unique_ptr<std::remove_pointer_t<ext2_extent_handle_t>, ExtentCloser>;

std::u16string LibraryMessage(errcode_t error)
{
    static std::once_flag once;
    std::call_once(once, [] { initialize_ext2_error_table(); });
    return platform::ToUtf16(error_message(error));
}

// The first link found for an inode in the directory pass.
struct Link {
    uint32_t parent = 0;
    uint32_t nameOffset = 0;
    uint16_t nameLength = 0;
};

// The names of the first links, back to back, in memory that is only address
// space until names fill it, in huge pages where that pays: a walk's names are
// written once, so in small pages every 4 KiB of them cost a page fault.
class NameStore {
public:
    explicit NameStore(std::size_t room) : m_room(room, LargePages::WorthHuge(room)) {}

    // Where the name starts in the store.
    std::size_t Append(const char* name, std::size_t length)
    {
        if (length > m_room.Size() - m_size)
            Grow(std::max(m_room.Size() * 2, m_size + length));
        std::memcpy(m_room.Data() + m_size, name, length);
        m_size += length;
        return m_size - length;
    }

    std::string_view View(std::size_t offset, std::size_t length) const
    {
        return {reinterpret_cast<const char*>(m_room.Data()) + offset, length};
    }

private:
    // Names longer than the first guess: the store moves to more room.
    void Grow(std::size_t room)
    {
        LargePages bigger(room, LargePages::WorthHuge(room));
        if (m_size != 0)
            std::memcpy(bigger.Data(), m_room.Data(), m_size);
        m_room = std::move(bigger);
    }

    LargePages m_room;
    std::size_t m_size = 0;
};


// The inode's checksum as libext2fs checks it (seed, inode number, generation,
// then the whole inode with its checksum fields zeroed; only the low 16 bits
// when the inode has no high half), computed with the processor's CRC32C
// instruction. `scratch` holds a copy of the inode.
bool InodeChecksumGood(ext2_filsys fs, uint32_t ino, const uint8_t* raw, std::size_t size, std::vector<uint8_t>& scratch)
{
    if (!ext2fs_has_feature_metadata_csum(fs->super))
        return true;
    constexpr std::size_t kLo = offsetof(struct ext2_inode_large, i_checksum_lo);
    constexpr std::size_t kHi = offsetof(struct ext2_inode_large, i_checksum_hi);
    constexpr std::size_t kExtra = offsetof(struct ext2_inode_large, i_extra_isize);
    constexpr std::size_t kGeneration = offsetof(struct ext2_inode_large, i_generation);
    static_assert(kLo == 0x7C && kHi == 0x82 && kExtra == 0x80 && kGeneration == 0x64);
    auto le16 = [&](std::size_t at) { return static_cast<uint32_t>(raw[at] | (raw[at + 1] << 8)); };
    const bool hasHi = size > EXT2_GOOD_OLD_INODE_SIZE && le16(kExtra) >= EXT4_INODE_CSUM_HI_EXTRA_END;
    scratch.assign(raw, raw + size);
    scratch[kLo] = scratch[kLo + 1] = 0;
    if (hasHi)
        scratch[kHi] = scratch[kHi + 1] = 0;
    const uint8_t number[4] = {static_cast<uint8_t>(ino), static_cast<uint8_t>(ino >> 8), static_cast<uint8_t>(ino >> 16),
                               static_cast<uint8_t>(ino >> 24)};
    uint32_t crc = Crc32c(fs->csum_seed, number, sizeof number);
    crc = Crc32c(crc, raw + kGeneration, 4);
    crc = Crc32c(crc, scratch.data(), size);
    uint32_t provided = le16(kLo);
    if (hasHi)
        provided |= le16(kHi) << 16;
    else
        crc &= 0xFFFF;
    if (provided == crc)
        return true;
    // As the library: an inode of zeros (its base part) passes.
    return std::all_of(raw, raw + EXT2_GOOD_OLD_INODE_SIZE, [](uint8_t b) { return b == 0; });
}

// The volume's own kind, as libblkid names it: ext2 without a journal, ext3
// with one, ext4 once any feature ext3 lacks is on.
const char16_t* KindOf(const struct ext2_super_block* sb)
{
    constexpr uint32_t kExt3Incompat =
        EXT2_FEATURE_INCOMPAT_FILETYPE | EXT3_FEATURE_INCOMPAT_RECOVER | EXT2_FEATURE_INCOMPAT_META_BG;
    constexpr uint32_t kBtreeDirectories = 0x0004; // reserved long ago, never used, still allowed
    constexpr uint32_t kExt3ReadOnly =
        EXT2_FEATURE_RO_COMPAT_SPARSE_SUPER | EXT2_FEATURE_RO_COMPAT_LARGE_FILE | kBtreeDirectories;
    if ((sb->s_feature_incompat & ~kExt3Incompat) != 0 || (sb->s_feature_ro_compat & ~kExt3ReadOnly) != 0)
        return u"ext4";
    return (sb->s_feature_compat & EXT3_FEATURE_COMPAT_HAS_JOURNAL) != 0 ? u"ext3" : u"ext2";
}

} // namespace

static_assert(Ext4Reader::kBitmapReads == GroupBitmaps::kReads);

struct Ext4Reader::State {
    std::unique_ptr<ByteSource> source;
    FsHandle fs;
    GroupMetadata metadata;
    std::unique_ptr<GroupBitmaps> bitmaps; // a scan's, not a listing's
};

Ext4Reader::Ext4Reader() = default;
Ext4Reader::~Ext4Reader() { Close(); }

bool Ext4Reader::IsOpen() const noexcept { return m_state != nullptr; }

void Ext4Reader::Close() noexcept
{
    m_state.reset(); // the file system goes before its source
    m_facts = VolumeFacts{};
    m_ext4 = Ext4Facts{};
}

int Ext4Reader::Open(std::unique_ptr<ByteSource> source) { return OpenWith(std::move(source), true); }

int Ext4Reader::OpenWith(std::unique_ptr<ByteSource> source, bool readBitmap)
{
    Close();
    if (!source)
        return platform::status::kInvalidParameter;
    auto state = std::make_unique<State>();
    state->source = std::move(source);

    ext2_filsys raw = nullptr;
    BindSourceForOpen(state->source.get());
    errcode_t error = ext2fs_open2("source", nullptr, EXT2_FLAG_64BITS, 0, 0, SourceIoManager(), &raw);
    BindSourceForOpen(nullptr);
    if (error != 0) {
        if (raw != nullptr)
            ext2fs_free(raw);
        platform::SetLastCause(LibraryMessage(error));
        return StatusFromExt2(error);
    }
    state->fs.reset(raw);
    ext2_filsys fs = raw;
    const auto* sb = fs->super;

    Ext4Facts facts;
    uint32_t serial = 0;
    facts.blockSize = static_cast<uint32_t>(fs->blocksize);
    facts.totalBlocks = static_cast<int64_t>(ext2fs_blocks_count(fs->super));
    facts.firstDataBlock = sb->s_first_data_block;
    facts.groupCount = fs->group_desc_count;
    facts.inodeCount = sb->s_inodes_count;
    facts.inodesPerGroup = sb->s_inodes_per_group;
    facts.freeBlocksCounter = static_cast<int64_t>(ext2fs_free_blocks_count(fs->super));

    // A volume that claims more blocks than its device holds is truncated or
    // lies; every later count would be built on that lie.
    const uint64_t sourceSize = state->source->Size();
    if (facts.totalBlocks <= 0 || facts.blockSize == 0
        || static_cast<uint64_t>(facts.totalBlocks) > sourceSize / facts.blockSize
        || facts.firstDataBlock >= static_cast<uint64_t>(facts.totalBlocks)
        || static_cast<uint64_t>(facts.inodeCount) > sourceSize / 64)
        return platform::status::kFileCorrupt;

    // A walk needs the descriptors checked and the metadata known; a listing
    // only sums the descriptors' counts.
    if (readBitmap) {
        if (errcode_t bad = state->metadata.Build(fs); bad != 0) {
            platform::SetLastCause(LibraryMessage(bad));
            return StatusFromExt2(bad);
        }
    }

    std::u16string label16;
    char label[sizeof sb->s_volume_name + 1] = {};
    std::memcpy(label, sb->s_volume_name, sizeof sb->s_volume_name);
    label16 = platform::ToUtf16(label);
    serial = (uint32_t{sb->s_uuid[0]} << 24) | (uint32_t{sb->s_uuid[1]} << 16)
                   | (uint32_t{sb->s_uuid[2]} << 8) | uint32_t{sb->s_uuid[3]};
    char uuid[37] = {};
    static const char* hex = "0123456789abcdef";
    for (int i = 0, at = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            uuid[at++] = '-';
        uuid[at++] = hex[sb->s_uuid[i] >> 4];
        uuid[at++] = hex[sb->s_uuid[i] & 15];
    }
    facts.uuid = uuid;

    // Count in-use blocks ourselves: the superblock's counter lags on a mounted
    // volume. A listing takes the group descriptors' counts, which the kernel
    // keeps with the bitmaps, rather than read every bitmap block.
    if (!readBitmap) {
        int64_t free = 0;
        for (dgrp_t group = 0; group < fs->group_desc_count; ++group)
            free += static_cast<int64_t>(ext2fs_bg_free_blocks_count(fs, group));
        free = std::min(facts.totalBlocks, free * EXT2FS_CLUSTER_RATIO(fs));
        facts.blocksInUse = facts.totalBlocks - free;
    } else {
        state->bitmaps = std::make_unique<GroupBitmaps>(fs, state->metadata.Map());
        facts.bitmapAvailable = state->bitmaps->Count(&facts.blocksInUse);
        if (facts.bitmapAvailable)
            facts.untrustedGroups = state->bitmaps->UntrustedGroups();
        else
            facts.blocksInUse = facts.totalBlocks - std::min(facts.totalBlocks, facts.freeBlocksCounter);
    }

    m_state = std::move(state);
    m_ext4 = std::move(facts);
    m_facts.fileSystemName = KindOf(sb);
    m_facts.label = std::move(label16);
    m_facts.serial = serial;
    m_facts.clusterSize = m_ext4.blockSize;
    m_facts.totalClusters = m_ext4.totalBlocks;
    m_facts.clustersInUse = m_ext4.blocksInUse;
    return platform::status::kSuccess;
}

std::u16string Ext4Reader::DetailLines() const
{
    return platform::Format(u"Block size: %u bytes\nBlocks: %I64d\nBlocks in use: %I64d\nBlock groups: %u\n"
                            u"Inodes: %u\n",
                            m_ext4.blockSize, m_ext4.totalBlocks, m_ext4.blocksInUse, m_ext4.groupCount,
                            m_ext4.inodeCount);
}

bool Ext4Reader::ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer)
{
    if (!m_state || !m_state->bitmaps || !m_ext4.bitmapAvailable || buffer == nullptr || first < 0 || count > 65536)
        return false;
    return m_state->bitmaps->Read(first, count, buffer);
}

namespace {

class Walker {
public:
    Walker(ext2_filsys fs, const Ext4Facts& facts, WalkSink& sink) : m_fs(fs), m_facts(facts), m_sink(sink) {}

    WalkResult Execute()
    {
        // One link per inode the volume could hold: zeroed pages that cost
        // nothing until a link is written, huge ones for a big table (a fault
        // costs more than filling a small page with links).
        m_linkCount = static_cast<std::size_t>(m_facts.inodeCount) + 1;
        const std::size_t linkBytes = m_linkCount * sizeof(Link);
        m_linkPages = LargePages(linkBytes, LargePages::WorthHuge(linkBytes));
        m_links = reinterpret_cast<Link*>(m_linkPages.Data());
        m_linked.Reset(m_linkCount);
        m_claims.Reset(static_cast<uint64_t>(m_facts.totalBlocks));
        // Room enough that the store is rarely moved to a larger one.
        m_names = NameStore(static_cast<std::size_t>(m_facts.inodeCount) * 24);
        ReportBitmap();
        DirectoryPass();
        InodePass();
        return m_result;
    }

private:
    void Damage(const void* data, std::size_t size, const std::u16string& text) { m_sink.OnDamage(data, size, text); }

    // What the count of blocks in use and the bitmap rest on, when it is not
    // the volume's own consistent bitmap: said once, plainly, at the start.
    void ReportBitmap()
    {
        if (!m_facts.bitmapAvailable) {
            Damage(nullptr, 0,
                   platform::Format(u"the block bitmap could not be read: the blocks in use (%I64d) come from the superblock's "
                        u"free-block counter, which lags on a mounted volume, and the engine's own map stands in "
                        u"for the bitmap",
                        m_facts.blocksInUse));
            return;
        }
        const auto& groups = m_facts.untrustedGroups;
        if (groups.empty())
            return;
        Damage(nullptr, 0,
               platform::Format(u"the block bitmap of %u of %u block groups (the first is group %u) failed its checksum on "
                    u"each of %d reads: the volume is being written. The blocks in use (%I64d) are counted from "
                    u"the bitmap as last read and may be off; the engine's own map stands in for those groups",
                    static_cast<unsigned>(groups.size()), m_facts.groupCount, groups.front(), Ext4Reader::kBitmapReads,
                    m_facts.blocksInUse));
    }

    bool ValidInode(uint64_t ino) const { return ino >= 1 && ino <= m_facts.inodeCount; }

    // One breadth-first pass from the root, keeping the first (parent, name)
    // of every inode; a directory is entered once whatever links to it.
    void DirectoryPass()
    {
        // Bits in fresh pages: a volume's inode count, not its files, sizes them.
        ClusterBits entered;
        entered.Reset(m_linkCount);
        std::deque<uint32_t> queue;
        queue.push_back(EXT2_ROOT_INO);
        entered.Set(EXT2_ROOT_INO);
        m_linked.Set(EXT2_ROOT_INO);
        while (!queue.empty()) {
            m_directory = queue.front();
            queue.pop_front();
            m_children.clear();
            errcode_t error = ext2fs_dir_iterate2(m_fs, m_directory, 0, nullptr, &Walker::OnEntry, this);
            if (error == EXT2_ET_INLINE_DATA_CANT_ITERATE)
                error = ext2fs_dir_iterate2(m_fs, m_directory, DIRENT_FLAG_INCLUDE_INLINE_DATA, nullptr,
                                            &Walker::OnEntry, this);
            if (error != 0)
                Damage(nullptr, 0,
                       platform::Format(u"directory inode %u could not be read completely: %s", m_directory,
                            LibraryMessage(error).c_str()));
            for (uint32_t child : m_children) {
                if (entered.Test(child)) {
                    // Directories have one parent; a second one closes a loop.
                    Damage(nullptr, 0,
                           platform::Format(u"directory inode %u is linked from more than one directory (inode %u too)", child,
                                m_directory));
                    continue;
                }
                entered.Set(child);
                queue.push_back(child);
            }
        }
    }

    static int OnEntry(ext2_ino_t, int, struct ext2_dir_entry* entry, int, int, char*, void* context)
    {
        auto* self = static_cast<Walker*>(context);
        const uint32_t ino = entry->inode;
        const int nameLength = ext2fs_dirent_name_len(entry);
        if (ino == 0 || nameLength <= 0)
            return 0;
        if (entry->name[0] == '.' && (nameLength == 1 || (nameLength == 2 && entry->name[1] == '.')))
            return 0;
        if (!self->ValidInode(ino)) {
            self->Damage(entry, 8u + static_cast<unsigned>(nameLength),
                         platform::Format(u"directory inode %u names inode %u, outside the volume's %u inodes", self->m_directory,
                              ino, self->m_facts.inodeCount));
            return 0;
        }
        if (!self->m_linked.Test(ino)) {
            self->m_linked.Set(ino);
            Link& link = self->m_links[ino];
            link.parent = self->m_directory;
            link.nameOffset = static_cast<uint32_t>(self->m_names.Append(entry->name, static_cast<std::size_t>(nameLength)));
            link.nameLength = static_cast<uint16_t>(nameLength);
        }
        int type = ext2fs_dirent_file_type(entry);
        if (type == EXT2_FT_DIR) {
            self->m_children.push_back(ino);
        } else if (type == EXT2_FT_UNKNOWN) {
            struct ext2_inode inode {};
            if (ext2fs_read_inode(self->m_fs, ino, &inode) == 0 && LINUX_S_ISDIR(inode.i_mode))
                self->m_children.push_back(ino);
        }
        return 0;
    }

    // The path of an inode from its first link: "/" for the root, "/<N>" for an
    // inode no directory reaches. Parents are always directories entered
    // earlier in the pass, so the chain ends at the root; directory paths are
    // kept, cut to what a record can hold.
    // Into `path`, whose storage is reused from file to file.
    void PathOf(uint32_t ino, std::u16string& path)
    {
        if (ino == EXT2_ROOT_INO) {
            path = u"/";
            return;
        }
        if (!m_linked.Test(ino)) {
            path = platform::Format(u"/<%u>", ino);
            return;
        }
        std::vector<uint32_t> chain;
        path.clear();
        for (uint32_t at = m_links[ino].parent; at != EXT2_ROOT_INO && at != 0 && chain.size() <= m_linkCount;
             at = m_links[at].parent) {
            if (auto cached = m_directoryPaths.find(at); cached != m_directoryPaths.end()) {
                path = cached->second;
                break;
            }
            chain.push_back(at);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            AppendName(path, *it);
            m_directoryPaths.emplace(*it, path);
        }
        AppendName(path, ino);
    }

    void AppendName(std::u16string& path, uint32_t ino)
    {
        const Link& link = m_links[ino];
        const std::string_view name = m_names.View(link.nameOffset, link.nameLength);
        // Most names are ASCII: widen them in place and convert only the rest.
        if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            // Unit by unit into the kept buffer: assign from char iterators
            // would build a temporary string for every name.
            m_wideName.resize(name.size());
            std::copy(name.begin(), name.end(), m_wideName.begin());
        } else
            m_wideName = platform::ToUtf16(name);
        AppendComponent(path, m_wideName);
    }

    // A block claimed by two files (or twice by one) is a cross-link: the
    // walk reports it once per file and still delivers the extents as found,
    // so the engine sees the overlap.
    void ClaimRuns(uint32_t ino, const RunList& runs)
    {
        int64_t shared = -1;
        for (const Run& run : runs.Runs()) {
            const int64_t first = m_claims.ClaimRun(run.first, run.length);
            if (shared < 0)
                shared = first;
        }
        if (shared >= 0)
            Damage(nullptr, 0, platform::Format(u"inode %u: block %I64d is also claimed by another file (cross-linked)", ino, shared));
    }

    bool InVolume(uint64_t first, uint64_t length) const
    {
        const auto total = static_cast<uint64_t>(m_facts.totalBlocks);
        return first >= m_facts.firstDataBlock && first < total && length <= total - first;
    }

    // A tree that is only its root, in the inode (every small file): read as
    // the library would, without opening a handle. false when the root needs
    // the library (an index node, or a header it would refuse: it reports why).
    bool InodeExtents(uint32_t ino, struct ext2_inode* inode, RunList& runs)
    {
        uint8_t root[sizeof inode->i_block];
        std::memcpy(root, inode->i_block, sizeof root);
        auto le16 = [&](std::size_t at) { return static_cast<uint32_t>(root[at] | (root[at + 1] << 8)); };
        auto le32 = [&](std::size_t at) { return le16(at) | (le16(at + 2) << 16); };
        constexpr uint32_t kMagic = 0xF30A;
        constexpr uint32_t kSlots = (sizeof root - 12) / 12;
        const uint32_t entries = le16(2);
        const uint32_t max = le16(4);
        if (le16(0) != kMagic || le16(6) != 0 || entries > max || max > kSlots || max + 2 < kSlots)
            return false;
        uint64_t blocks = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            const std::size_t at = 12 + 12 * static_cast<std::size_t>(i);
            uint32_t length = le16(at + 4);
            if (length > EXT_INIT_MAX_LEN)
                length -= EXT_INIT_MAX_LEN; // an unwritten extent: allocated all the same
            const uint64_t first = (static_cast<uint64_t>(le16(at + 6)) << 32) | le32(at + 8);
            if (length == 0)
                continue;
            if (!InVolume(first, length)) {
                Damage(inode, sizeof *inode,
                       platform::Format(u"inode %u: extent at block %I64u of %u blocks lies outside the volume", ino,
                                        first, length));
                continue;
            }
            blocks += length;
            if (blocks > static_cast<uint64_t>(m_facts.totalBlocks)) {
                Damage(inode, sizeof *inode, platform::Format(u"inode %u claims more blocks than the volume has", ino));
                return true;
            }
            runs.Append(static_cast<int64_t>(first), length);
        }
        return true;
    }

    void ExtentRuns(uint32_t ino, struct ext2_inode* inode, RunList& runs)
    {
        if (InodeExtents(ino, inode, runs))
            return;
        ext2_extent_handle_t raw = nullptr;
        errcode_t error = ext2fs_extent_open2(m_fs, ino, inode, &raw);
        if (error != 0) {
            Damage(inode, sizeof *inode,
                   platform::Format(u"inode %u: bad extent header: %s", ino, LibraryMessage(error).c_str()));
            return;
        }
        ExtentHandle handle(raw);
        struct ext2fs_extent extent {};
        // Every step visits a distinct node or leaf of a well-formed tree, so
        // more steps than the volume has blocks means the tree loops.
        uint64_t budget = 2 * static_cast<uint64_t>(m_facts.totalBlocks) + 64;
        uint64_t blocks = 0;
        for (error = ext2fs_extent_get(raw, EXT2_EXTENT_ROOT, &extent); error == 0;
             error = ext2fs_extent_get(raw, EXT2_EXTENT_NEXT, &extent)) {
            if (budget-- == 0) {
                Damage(inode, sizeof *inode, platform::Format(u"inode %u: the extent tree loops", ino));
                return;
            }
            if ((extent.e_flags & EXT2_EXTENT_FLAGS_LEAF) == 0 || (extent.e_flags & EXT2_EXTENT_FLAGS_SECOND_VISIT) != 0
                || extent.e_len == 0)
                continue;
            if (!InVolume(extent.e_pblk, extent.e_len)) {
                Damage(inode, sizeof *inode,
                       platform::Format(u"inode %u: extent at block %I64u of %u blocks lies outside the volume", ino,
                            static_cast<uint64_t>(extent.e_pblk), extent.e_len));
                continue;
            }
            blocks += extent.e_len;
            if (blocks > static_cast<uint64_t>(m_facts.totalBlocks)) {
                Damage(inode, sizeof *inode, platform::Format(u"inode %u claims more blocks than the volume has", ino));
                return;
            }
            runs.Append(static_cast<int64_t>(extent.e_pblk), extent.e_len);
        }
        if (error != EXT2_ET_EXTENT_NO_NEXT)
            Damage(inode, sizeof *inode,
                   platform::Format(u"inode %u: bad extent tree: %s", ino, LibraryMessage(error).c_str()));
    }

    struct BlockWalk {
        Walker* walker;
        RunList* runs;
        uint32_t ino;
        uint64_t blocks = 0;
        bool outside = false;
        bool tooMany = false;
    };

    static int OnBlock(ext2_filsys, blk64_t* block, e2_blkcnt_t, blk64_t, int, void* context)
    {
        auto* walk = static_cast<BlockWalk*>(context);
        if (!walk->walker->InVolume(*block, 1)) {
            walk->outside = true;
            return 0;
        }
        if (++walk->blocks > static_cast<uint64_t>(walk->walker->m_facts.totalBlocks)) {
            walk->tooMany = true;
            return BLOCK_ABORT;
        }
        walk->runs->Append(static_cast<int64_t>(*block), 1);
        return 0;
    }

    void BlockMapRuns(uint32_t ino, struct ext2_inode* inode, RunList& runs)
    {
        BlockWalk walk{this, &runs, ino};
        // The indirect blocks come in too, each before the blocks it maps,
        // as the file system lays them out: they are the file's own, and a
        // file written in one go is then one run, not one per indirect block.
        errcode_t error = ext2fs_block_iterate3(m_fs, ino, BLOCK_FLAG_READ_ONLY, nullptr, &Walker::OnBlock, &walk);
        if (walk.outside)
            Damage(inode, sizeof *inode, platform::Format(u"inode %u: block map names blocks outside the volume", ino));
        if (walk.tooMany)
            Damage(inode, sizeof *inode, platform::Format(u"inode %u claims more blocks than the volume has", ino));
        if (error != 0)
            Damage(inode, sizeof *inode, platform::Format(u"inode %u: bad block map: %s", ino, LibraryMessage(error).c_str()));
    }

    void InodePass()
    {
        ext2_inode_scan raw = nullptr;
        // Inode tables are read a megabyte at a time (the library's default
        // is 8 blocks).
        const int bufferBlocks = std::max(8, static_cast<int>((1u << 20) / m_fs->blocksize));
        errcode_t error = ext2fs_open_inode_scan(m_fs, bufferBlocks, &raw);
        if (error != 0) {
            Damage(nullptr, 0, platform::Format(u"the inode tables could not be read: %s", LibraryMessage(error).c_str()));
            m_result.incomplete = true;
            return;
        }
        ScanHandle scan(raw);
        ext2fs_inode_scan_flags(raw, EXT2_SF_SKIP_MISSING_ITABLE, 0);
        const int inodeSize = EXT2_INODE_SIZE(m_fs->super);
        std::vector<uint8_t> buffer(std::max<std::size_t>(static_cast<std::size_t>(inodeSize),
                                                          sizeof(struct ext2_inode_large)));
        auto* inode = reinterpret_cast<struct ext2_inode*>(buffer.data());
        const uint32_t firstIno = EXT2_FIRST_INODE(m_fs->super);
        RunList runs;
        std::vector<uint8_t> scratch;
        for (;;) {
            ext2_ino_t ino = 0;
            // Checksums are checked below, on the processor's instruction,
            // rather than in the library's table-driven code.
            const int flags = m_fs->flags;
            m_fs->flags |= EXT2_FLAG_IGNORE_CSUM_ERRORS;
            error = ext2fs_get_next_inode_full(raw, &ino, inode, inodeSize);
            m_fs->flags = flags;
            if (error == 0 && ino != 0 && !InodeChecksumGood(m_fs, ino, buffer.data(), static_cast<std::size_t>(inodeSize), scratch))
                error = EXT2_ET_INODE_CSUM_INVALID;
            if (error == EXT2_ET_BAD_BLOCK_IN_INODE_TABLE)
                continue;
            if (error == EXT2_ET_INODE_CSUM_INVALID || error == EXT2_ET_INODE_IS_GARBAGE) {
                Damage(buffer.data(), static_cast<std::size_t>(inodeSize),
                       platform::Format(u"inode %u failed its checks: %s", ino, LibraryMessage(error).c_str()));
                continue;
            }
            if (error != 0) {
                Damage(nullptr, 0, platform::Format(u"the inode scan stopped: %s", LibraryMessage(error).c_str()));
                m_result.incomplete = true;
                return;
            }
            if (ino == 0)
                return;
            if (inode->i_links_count == 0 || ino == kBadBlocksInode || ino == kResizeInode)
                continue;
            const bool reserved = ino != EXT2_ROOT_INO && ino < firstIno;
            runs.Clear();
            if ((inode->i_flags & EXT4_INLINE_DATA_FL) == 0 && ext2fs_inode_has_valid_blocks2(m_fs, inode)) {
                if ((inode->i_flags & EXT4_EXTENTS_FL) != 0)
                    ExtentRuns(ino, inode, runs);
                else
                    BlockMapRuns(ino, inode, runs);
            }
            ClaimRuns(ino, runs);
            // Reserved inodes count only when they hold data (the journal);
            // directories, as on every file system, only when they own clusters.
            if ((reserved || LINUX_S_ISDIR(inode->i_mode)) && runs.Empty())
                continue;
            PathOf(ino, m_path);
            const int percent = static_cast<int>(static_cast<uint64_t>(ino) * 100 / std::max(1u, m_facts.inodeCount));
            ++m_result.files;
            if (!m_sink.OnFile(std::min(percent, 100), m_path, runs)) {
                m_result.stopped = true;
                return;
            }
        }
    }

    ext2_filsys m_fs;
    const Ext4Facts& m_facts;
    WalkSink& m_sink;
    WalkResult m_result;
    LargePages m_linkPages;
    Link* m_links = nullptr; // in m_linkPages
    std::size_t m_linkCount = 0;
    ClusterBits m_linked;
    ClaimSet m_claims;
    NameStore m_names{0};
    std::u16string m_wideName;
    std::u16string m_path;
    std::unordered_map<uint32_t, std::u16string> m_directoryPaths;
    uint32_t m_directory = 0;
    std::vector<uint32_t> m_children;
};

} // namespace

WalkResult Ext4Reader::Walk(WalkSink& sink)
{
    if (!m_state)
        return WalkResult{0, false, true};
    Walker walker(m_state->fs.get(), m_ext4, sink);
    return walker.Execute();
}

} // namespace fsm::ext4
