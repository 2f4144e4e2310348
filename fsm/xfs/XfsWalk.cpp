// The walk of XfsReader: every inode in use, allocation group by group in
// inode B+tree order, with its extents; then the directories for the names;
// then every file in inode order with its path. The names come last because
// a directory can name inodes anywhere on the volume, before or after its own.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "XfsFormat.h"
#include "XfsReader.h"
#include "XfsTrees.h"
#include "fsm/core/ClaimSet.h"
#include "fsm/core/LargePages.h"
#include "fsm/core/PathBuilder.h"
#include "platform/Format.h"
#include "platform/Utf.h"

namespace fsm::xfs {
namespace {

// Marks a Node that no directory names. It also ends the parent chain that PathOf climbs.
constexpr uint32_t kNoParent = UINT32_MAX;
// These are the file-type bits of an inode's mode and the value they take for a directory, as
// POSIX defines S_IFMT and S_IFDIR.
constexpr uint16_t kTypeMask = 0xF000;
constexpr uint16_t kTypeDirectory = 0x4000;
// This caps one read of inodes or directory blocks at 1 MiB.
constexpr std::size_t kReadBytes = std::size_t{1} << 20;
// Inodes per record of the inode B+tree. A record's first inode is a multiple of 64, and its free
// mask has one bit per inode.
constexpr uint32_t kInodesPerChunk = 64;

// One inode in use, in inode order.
struct Node {
    // The absolute inode number. m_nodes stays in ascending order of it because ParseInode drops
    // any number not above the last kept one, and FindNode's binary search relies on that order.
    uint64_t ino = 0;
    // The node's runs are the runCount entries of m_runStore starting here. They sit together
    // because each inode's runs are appended in one go.
    uint64_t firstRun = 0; // in the walk's run store
    uint32_t runCount = 0;
    uint32_t parent = kNoParent; // the node of the directory that names it first
    // Where the first name starts in m_names. The bytes stay as read from disk and are widened
    // only when a path is built.
    uint64_t nameOffset = 0;     // in the name store
    uint8_t nameLength = 0;
    bool directory = false;
};

// A directory's entries, read once every inode is known.
struct DirectorySource {
    // Index into m_nodes of the directory. It is taken as m_nodes.size() just before the
    // directory's own Node is pushed.
    uint32_t node;
    // True for a short-form directory held in the inode. Its bytes are copied into m_local because
    // the inode buffer is reused for the next batch.
    bool local;
    uint64_t first; // short form: offset in the local store; else the first extent in the extent store
    uint32_t count; // bytes, or extents
};

// A growing array of plain records in fresh pages, huge ones once it is big:
// a walk of a million files fills tens of megabytes, and in small pages every
// 4 KiB of them costs a page fault.
template <typename T>
class PageVector {
public:
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    T* begin() const noexcept { return reinterpret_cast<T*>(m_pages.Data()); }
    T* end() const noexcept { return begin() + m_size; }
    T& operator[](std::size_t i) const noexcept { return begin()[i]; }
    T& back() const noexcept { return begin()[m_size - 1]; }
    // Moves the records into a fresh LargePages block of exactly count records with memcpy, so T
    // must be trivially copyable. Huge pages are asked for when LargePages::WorthHuge deems the
    // size worth them.
    void reserve(std::size_t count)
    {
        if (count <= m_capacity)
            return;
        const std::size_t bytes = count * sizeof(T);
        LargePages bigger(bytes, LargePages::WorthHuge(bytes));
        if (m_size != 0)
            std::memcpy(bigger.Data(), m_pages.Data(), m_size * sizeof(T));
        m_pages = std::move(bigger);
        m_capacity = count;
    }
    void push_back(const T& value)
    {
        // Capacity doubles, starting at 1024 records (1024, 2048, 4096 and so on), which keeps
        // push_back amortised constant.
        if (m_size == m_capacity)
            reserve(std::max<std::size_t>(1024, m_capacity * 2));
        begin()[m_size++] = value;
    }
    template <typename Iterator>
    void append(Iterator first, Iterator last)
    {
        for (; first != last; ++first)
            push_back(*first);
    }

private:
    // m_pages holds m_capacity records, of which the first m_size are live. Every reserve replaces
    // it with a new block rather than growing it.
    LargePages m_pages;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// A run of inodes of one chunk that exist on disk (a sparse chunk has holes).
struct InodeSpan {
    // firstAgino and count describe contiguous inodes that exist on disk. chunkStart and free
    // belong to the whole 64-inode chunk, so an inode's free bit is found by its offset from
    // chunkStart.
    uint32_t firstAgino;
    uint32_t count;
    uint32_t chunkStart;
    uint64_t free; // the chunk's free mask: bit i for inode chunkStart + i
};

} // namespace

// Holds the state of one walk. XfsReader::Walk builds it, runs it once and drops it. Node indices
// tie m_nodes, m_directories, parents and the path caches together.
class XfsReader::Walker {
public:
    Walker(XfsReader& reader, WalkSink& sink) : m_reader(reader), m_layout(reader.m_layout), m_sink(sink)
    {
        // There is one claim slot per data block, so ClaimRuns notices a block that a second file
        // names.
        m_claims.Reset(m_layout.dataBlocks);
        // As many as the superblock counts, within what the volume can hold.
        const uint64_t expected = std::min<uint64_t>(m_layout.inodeCount, m_layout.dataBlocks
                                                                                << m_layout.inodesPerBlockLog) + 64;
        // Example: a superblock counting 1,000,000 inodes reserves 1,000,064 nodes and as many
        // runs. The 2^28 cap stops an absurd count from reserving gigabytes, and push_back still
        // grows past the reservation.
        m_nodes.reserve(static_cast<std::size_t>(std::min<uint64_t>(expected, uint64_t{1} << 28)));
        m_runStore.reserve(static_cast<std::size_t>(std::min<uint64_t>(expected, uint64_t{1} << 28)));
    }

    // The order matters. All inodes of all groups are read first, so m_nodes is complete and
    // sorted before FindNode resolves any directory entry. The notes come next, and the files are
    // listed last.
    WalkResult Run()
    {
        // Problems already recorded per group in m_reader.m_space are reported first, without raw
        // bytes.
        for (const AgSpace& space : m_reader.m_space) {
            if (!space.problem.empty())
                m_sink.OnDamage(nullptr, 0, space.problem);
        }
        for (uint32_t ag = 0; ag < m_layout.agCount; ++ag)
            ReadInodes(ag);
        ReadDirectories();
        if (m_realtimeFiles != 0)
            m_sink.OnNote(platform::Format(
                u"%I64u files keep their %I64u blocks on the realtime device, which is not measured: they are "
                u"listed without extents",
                m_realtimeFiles, m_realtimeBlocks));
        if (m_sharedFiles != 0)
            m_sink.OnNote(platform::Format(
                u"%I64u files share blocks with files listed before them (reflink copies): the shared blocks are "
                u"given with each file that holds them",
                m_sharedFiles));
        Emit();
        return m_result;
    }

private:
    void Damage(const void* data, std::size_t size, const std::u16string& text) { m_sink.OnDamage(data, size, text); }

    // A read that failed: the watch on the source says which; what it held is missing.
    void ReadFailed() { m_result.incomplete = true; }

    // Example: with an AG shift of 20, group 2 and agino 5 give (2 << 20) | 5 = 2,097,157.
    uint64_t Ino(uint32_t ag, uint32_t agino) const noexcept
    {
        return (uint64_t{ag} << m_layout.InoAgShift()) | agino;
    }

    bool ValidIno(uint64_t ino) const noexcept
    {
        const uint64_t ag = ino >> m_layout.InoAgShift();
        const uint64_t agino = ino & ((uint64_t{1} << m_layout.InoAgShift()) - 1);
        return ag < m_layout.agCount &&
               (agino >> m_layout.inodesPerBlockLog) < m_layout.AgLength(static_cast<uint32_t>(ag));
    }

    // Reads the AGI of group ag and walks its inode B+tree into spans of existing inodes. It then
    // reads those inodes in batches and passes each one to ParseInode. Damage or a failed read
    // leaves the affected inodes unread and marks the result incomplete.
    void ReadInodes(uint32_t ag)
    {
        std::vector<uint8_t> agi(m_layout.sectorSize);
        const uint64_t agStartByte = m_layout.ByteOffset(m_layout.AgStart(ag));
        // The AGI is the group's third sector, after the superblock and the AGF.
        if (m_reader.m_source->Read(agStartByte + 2 * uint64_t{m_layout.sectorSize}, agi.data(), agi.size()) != 0) {
            ReadFailed();
            return;
        }
        const uint8_t* a = agi.data();
        const char16_t* bad = nullptr;
        // The version must be 1. The group number at offset 8 and the length at 12 must match the
        // layout, so an AGI that belongs to another group is rejected.
        if (Be32(a) != kAgiMagic || Be32(a + 4) != 1)
            bad = u"wrong magic number or version";
        else if (m_layout.V5() && !ChecksumGood(a, agi.size(), kAgiCrc))
            bad = u"checksum mismatch";
        else if (Be32(a + 8) != ag || Be32(a + 12) != m_layout.AgLength(ag))
            bad = u"names another group or length";
        if (bad != nullptr) {
            Damage(a, agi.size(),
                   platform::Format(u"allocation group %u: inode header (AGI): %s; its inodes are not read", ag, bad));
            m_result.incomplete = true;
            return;
        }
        // The chunks of the group, from the leaves of its inode B+tree.
        std::vector<InodeSpan> spans;
        const uint32_t agLength = m_layout.AgLength(ag);
        // Example: 65,536 blocks at 16 inodes per block (log 4) allow 1,048,576 inode numbers in
        // the group.
        const uint64_t agInodes = uint64_t{agLength} << m_layout.inodesPerBlockLog;
        std::u16string problem;
        // Records must come in strictly rising chunk order. nextChunk is the lowest first inode
        // the next record may have.
        uint64_t nextChunk = 0;
        // The tree's root block sits at AGI offset 20 and its level count at 24.
        const int error = WalkShortTree(
            *m_reader.m_source, m_layout, ag, Be32(a + 20), Be32(a + 24), kInodeTree, m_block, &problem,
            [&](const uint8_t* r) {
                const uint32_t start = Be32(r);
                // Without sparse inodes every chunk is whole, so holes is 0 and the loop below
                // yields one span of 64.
                const uint16_t holes = m_layout.sparseInodes ? Be16(r + 4) : 0;
                if (start % kInodesPerChunk != 0 || start < nextChunk || start >= agInodes) {
                    problem = platform::Format(u"allocation group %u: inode B+tree: chunk at inode %u out of order or "
                                               u"outside the group",
                                               ag, start);
                    return false;
                }
                nextChunk = uint64_t{start} + kInodesPerChunk;
                // Each hole bit stands for four inodes that were never allocated.
                for (uint32_t bit = 0; bit < 16;) {
                    if ((holes >> bit & 1) != 0) {
                        ++bit;
                        continue;
                    }
                    uint32_t end = bit;
                    while (end < 16 && (holes >> end & 1) == 0)
                        ++end;
                    const uint32_t first = start + bit * 4;
                    const uint32_t count = (end - bit) * 4;
                    if (first + count > agInodes) {
                        problem = platform::Format(u"allocation group %u: inode B+tree: chunk at inode %u reaches past "
                                                   u"the group",
                                                   ag, start);
                        return false;
                    }
                    // The chunk's free mask at r+8 is copied into every span of the chunk, so each
                    // span can test its own inodes.
                    spans.push_back({first, count, start, Be64(r + 8)});
                    bit = end;
                }
                return true;
            });
        // A read error and damage found by the callback are independent. Records delivered before
        // either are kept, and their inodes are still read below.
        if (error != 0)
            ReadFailed();
        if (!problem.empty()) {
            Damage(nullptr, 0, problem + u"; inodes past it are not read");
            m_result.incomplete = true;
        }
        // Neighbouring chunks are read together, a megabyte at a time.
        const uint32_t inodeSize = m_layout.inodeSize;
        // Example: with 512-byte inodes one read takes at most 2048 inodes, which is 32 whole
        // chunks. An inode larger than 1 MiB is still read one at a time.
        const std::size_t perRead = std::max<std::size_t>(1, kReadBytes / inodeSize);
        for (std::size_t i = 0; i < spans.size();) {
            std::size_t j = i + 1;
            uint64_t inodes = spans[i].count;
            // Spans merge only when the next starts exactly where the previous ends. A hole or a
            // gap between chunks starts a new read.
            while (j < spans.size() && spans[j].firstAgino == spans[j - 1].firstAgino + spans[j - 1].count &&
                   inodes + spans[j].count <= perRead) {
                inodes += spans[j].count;
                ++j;
            }
            const uint32_t base = spans[i].firstAgino;
            m_chunk.resize(inodes * inodeSize);
            // agino times inodeSize is the byte offset within the group, because inode numbers
            // within a group run through its blocks in order.
            if (m_reader.m_source->Read(agStartByte + uint64_t{spans[i].firstAgino} * inodeSize, m_chunk.data(),
                                        m_chunk.size()) != 0) {
                ReadFailed();
                // A failed read drops exactly the spans it would have covered, and the loop goes
                // on with the next batch.
                i = j;
                continue;
            }
            for (; i < j; ++i) {
                const InodeSpan& span = spans[i];
                for (uint32_t k = 0; k < span.count; ++k) {
                    const uint32_t agino = span.firstAgino + k;
                    // A set bit in the chunk's free mask means the inode is not allocated.
                    if ((span.free >> (agino - span.chunkStart) & 1) != 0)
                        continue;
                    // agino - base is the inode's position within this batch, because a batch
                    // holds contiguous inodes.
                    ParseInode(Ino(ag, agino), m_chunk.data() + uint64_t{agino - base} * inodeSize);
                }
            }
        }
    }

    // Checks one raw inode and decodes its data fork into m_map. It queues a directory's entries
    // for later, turns the extents into volume runs and appends one Node. It returns early,
    // leaving the file out, on damage, on unused inodes and on repeats.
    void ParseInode(uint64_t ino, const uint8_t* raw)
    {
        const uint32_t size = m_layout.inodeSize;
        const uint8_t version = raw[4];
        const auto damaged = [&](const char16_t* why) {
            Damage(raw, size, platform::Format(u"inode %I64u: %s; the file is left out", ino, why));
        };
        if (Be16(raw) != kInodeMagic)
            return damaged(u"wrong magic number");
        // v5 volumes use only version 3 inodes; older volumes use version 1 or 2.
        if (m_layout.V5() ? version != 3 : (version != 1 && version != 2))
            return damaged(u"wrong version");
        if (version == 3) {
            if (!ChecksumGood(raw, size, kInodeCrc))
                return damaged(u"checksum mismatch");
            // Offset 152 holds the inode's own number, so an inode found at the wrong place is
            // rejected.
            if (Be64(raw + 152) != ino)
                return damaged(u"names another inode number");
        }
        const uint16_t mode = Be16(raw + 2);
        // Version 1 keeps a 16-bit link count at offset 6; later versions keep a 32-bit count at
        // 16.
        const uint32_t links = version == 1 ? Be16(raw + 6) : Be32(raw + 16);
        if (mode == 0 || links == 0)
            return; // being freed, or open but unlinked
        // Inodes arrive in ascending order, so a number not above the last kept one is a repeat.
        // Dropping it also keeps m_nodes sorted for FindNode.
        if (!m_nodes.empty() && ino <= m_nodes.back().ino)
            return; // a chunk the tree gave twice
        const std::size_t core = version == 3 ? kInodeCoreV3 : kInodeCoreV2;
        // Byte 82 is the attribute fork's offset past the core, in 8-byte units, and 0 means there
        // is no attribute fork. Example: an offset of 15 gives a 120-byte data fork, room for 7
        // extents of 16 bytes.
        const uint32_t forkOffset = raw[82];
        const std::size_t forkSize = forkOffset != 0 ? std::size_t{forkOffset} * 8 : size - core;
        if (core + forkSize > size)
            return damaged(u"attribute fork offset past the inode");
        const uint8_t* fork = raw + core;
        const uint16_t flags = Be16(raw + 90);
        const uint64_t flags2 = version == 3 ? Be64(raw + 120) : 0;
        // With the 64-bit extent counter flag the count is at offset 24; otherwise it is the
        // 32-bit count at 76.
        const uint64_t extents = (flags2 & kDiFlag2Nrext64) != 0 ? Be64(raw + 24) : Be32(raw + 76);
        const bool directory = (mode & kTypeMask) == kTypeDirectory;
        Node node;
        node.ino = ino;
        node.directory = directory;
        // m_map is scratch space reused for every inode. It ends up holding this file's extents in
        // file order.
        m_map.clear();
        // Byte 5 is the data fork's format. Any other format leaves m_map empty, which gives a
        // file with no runs.
        switch (raw[5]) {
        case kForkExtents:
            if (extents > forkSize / 16)
                return damaged(u"more extents than its fork holds");
            for (uint64_t i = 0; i < extents; ++i)
                m_map.push_back(DecodeExtent(fork + i * 16));
            break;
        case kForkBtree:
            if (!ReadBlockMap(ino, raw, fork, forkSize, extents))
                return;
            break;
        case kForkLocal:
            // Only a directory's local fork is kept. Other local forks have no blocks to list.
            if (directory) {
                // Offset 56 is the inode's size, here the byte length of the short-form directory.
                // The minimum of 6 covers the count, the width flag and a 4-byte parent number.
                const uint64_t bytes = Be64(raw + 56);
                if (bytes > forkSize || bytes < 6)
                    return damaged(u"short-form directory larger than its fork");
                // The node index matches the push_back at the end, because nothing after this
                // point returns before it.
                m_directories.push_back({static_cast<uint32_t>(m_nodes.size()), true, m_local.size(),
                                         static_cast<uint32_t>(bytes)});
                m_local.insert(m_local.end(), fork, fork + bytes);
            }
            break;
        default:
            break;
        }
        // A directory's file is its entries below the hash index and free-space
        // blocks; those are its metadata, as the block map's own blocks are.
        if (directory) {
            // dataEnd is the file block where the leaf area begins. An extent that starts there or
            // later is dropped. One that straddles it is kept whole here and clipped when its
            // names are read.
            const uint64_t dataEnd = kDirLeafOffsetBytes >> m_layout.blockLog;
            std::size_t keep = 0;
            while (keep < m_map.size() && m_map[keep].offset < dataEnd)
                ++keep;
            m_map.resize(keep);
        }
        // Extents come in file order and never overlap.
        uint64_t end = 0;
        for (std::size_t i = 0; i < m_map.size(); ++i) {
            // At the first empty or overlapping extent the map is cut. The file keeps the extents
            // before it and is still listed.
            if (m_map[i].count == 0 || m_map[i].offset < end) {
                damaged(u"extents out of order or empty");
                m_map.resize(i);
                break;
            }
            end = m_map[i].offset + m_map[i].count;
        }
        // Set before any run is appended, so it points at this inode's first run even when the
        // inode has none.
        node.firstRun = m_runStore.size();
        // A realtime file's extents address the realtime device. Only their block total is
        // counted, and the node keeps no runs.
        if ((flags & kDiFlagRealtime) != 0 && !directory) {
            ++m_realtimeFiles;
            for (const MapExtent& e : m_map)
                m_realtimeBlocks += e.count;
        } else {
            m_runs.Clear();
            bool outside = false;
            for (const MapExtent& e : m_map) {
                uint64_t block = 0;
                // An extent that Linear rejects is left out, and the inode is reported once after
                // the loop.
                if (!m_layout.Linear(e.block, e.count, &block)) {
                    outside = true;
                    continue;
                }
                m_runs.Append(static_cast<int64_t>(block), static_cast<int64_t>(e.count));
            }
            if (outside)
                Damage(raw, size, platform::Format(u"inode %I64u: an extent lies outside the volume", ino));
            // Claims are checked only after m_runs is complete, so shared and free blocks are
            // tested for exactly the runs the file will list.
            ClaimRuns(ino, raw);
            m_runStore.append(m_runs.Runs().begin(), m_runs.Runs().end());
            node.runCount = static_cast<uint32_t>(m_runs.Runs().size());
            // A block-form directory keeps its trimmed extents in m_dirExtents. Here count is a
            // number of extents, not bytes.
            if (directory && raw[5] != kForkLocal) {
                m_directories.push_back({static_cast<uint32_t>(m_nodes.size()), false, m_dirExtents.size(),
                                         static_cast<uint32_t>(m_map.size())});
                m_dirExtents.insert(m_dirExtents.end(), m_map.begin(), m_map.end());
            }
        }
        m_nodes.push_back(node);
    }

    // A block claimed before is shared: by design on a reflink volume, a
    // cross-link elsewhere. Either way it is given with every file that holds it.
    void ClaimRuns(uint64_t ino, const uint8_t* raw)
    {
        // shared ends as the first non-negative value ClaimRun returns for any run, taken as a
        // block that an earlier file claimed. A negative return means there was none.
        int64_t shared = -1;
        int64_t freeBlock = -1;
        for (const fsm::Run& run : m_runs.Runs()) {
            const int64_t first = m_claims.ClaimRun(run.first, run.length);
            if (shared < 0)
                shared = first;
            // The free check scans block by block only until it finds one free block, and only
            // when the free bitmap was read.
            if (freeBlock < 0 && m_reader.m_haveBitmap) {
                for (int64_t c = run.first; c < run.first + run.length; ++c) {
                    if (m_reader.m_free.Test(static_cast<uint64_t>(c))) {
                        freeBlock = c;
                        break;
                    }
                }
            }
        }
        // A file counts once toward m_sharedFiles, however many of its blocks are shared.
        if (shared >= 0) {
            if (m_layout.reflink)
                ++m_sharedFiles;
            else
                Damage(raw, m_layout.inodeSize,
                       platform::Format(u"inode %I64u: block %I64d is also claimed by another file (cross-linked)", ino,
                                        shared));
        }
        if (freeBlock >= 0)
            Damage(raw, m_layout.inodeSize,
                   platform::Format(u"inode %I64u: block %I64d is in the free-space B+tree", ino, freeBlock));
    }

    // The extents of a fork in B+tree form: the root in the inode, nodes and
    // leaves in blocks of their own. false when the file is left out.
    bool ReadBlockMap(uint64_t ino, const uint8_t* raw, const uint8_t* fork, std::size_t forkSize, uint64_t extents)
    {
        const auto damaged = [&](const std::u16string& why) {
            Damage(raw, m_layout.inodeSize,
                   platform::Format(u"inode %I64u: block map B+tree: %s; the file is left out", ino, why.c_str()));
            return false;
        };
        // The root in the inode holds a level and a count, then rootMax 8-byte keys, then rootMax
        // 8-byte pointers. Example: a 120-byte fork gives rootMax 7, so the pointers start at fork
        // + 4 + 56.
        const uint32_t rootLevel = Be16(fork);
        const uint32_t rootCount = Be16(fork + 2);
        const std::size_t rootMax = (forkSize - 4) / 16;
        // The root must be an interior node with between 1 and rootMax children. The level cap
        // also bounds the depth the stack can reach.
        if (rootLevel == 0 || rootLevel > kMaxTreeLevels || rootCount == 0 || rootCount > rootMax)
            return damaged(u"impossible root");
        const bool v5 = m_layout.V5();
        const std::size_t header = v5 ? kLongHeaderV5 : kLongHeader;
        const uint32_t magic = v5 ? kBmapMagicV5 : kBmapMagic;
        // Each block holds room for blockMax keys followed by blockMax pointers, whatever its
        // count, so the pointers always start after blockMax keys.
        const std::size_t blockMax = (m_layout.blockSize - header) / 16;
        struct Pending {
            uint64_t fsblock;
            uint32_t level;
        };
        std::vector<Pending> stack;
        // Children are pushed in reverse, so the leftmost is popped first and the leaves deliver
        // their extents in file order.
        for (uint32_t i = rootCount; i-- > 0;)
            stack.push_back({Be64(fork + 4 + rootMax * 8 + i * 8), rootLevel - 1});
        m_block.resize(m_layout.blockSize);
        uint64_t visited = 0;
        while (!stack.empty()) {
            const Pending at = stack.back();
            stack.pop_back();
            uint64_t block = 0;
            if (!m_layout.Linear(at.fsblock, 1, &block))
                return damaged(platform::Format(u"block %I64u lies outside the volume", at.fsblock));
            // A walk cannot visit more distinct blocks than the volume holds, so passing
            // dataBlocks means the tree has a cycle.
            if (++visited > m_layout.dataBlocks)
                return damaged(u"the tree loops");
            if (m_reader.m_source->Read(m_layout.ByteOffset(block), m_block.data(), m_block.size()) != 0) {
                ReadFailed();
                return false;
            }
            const uint8_t* b = m_block.data();
            if (Be32(b) != magic)
                return damaged(platform::Format(u"block %I64u: wrong magic number", block));
            // On v5, the block's own address at 24 is in 512-byte sectors, and the owner at 56
            // must be this inode.
            if (v5 && (!ChecksumGood(b, m_block.size(), kLongCrc) || Be64(b + 24) != m_layout.ByteOffset(block) / 512 ||
                       Be64(b + 56) != ino))
                return damaged(platform::Format(u"block %I64u: checksum, address or owner wrong", block));
            const uint32_t count = Be16(b + 6);
            if (Be16(b + 4) != at.level || count > blockMax || (at.level > 0 && count == 0))
                return damaged(platform::Format(u"block %I64u: wrong level or record count", block));
            if (at.level == 0) {
                // Leaves may not deliver more extents than the inode's counter, which also bounds
                // the size of m_map.
                if (m_map.size() + count > extents)
                    return damaged(u"more extents than the inode counts");
                for (uint32_t i = 0; i < count; ++i)
                    m_map.push_back(DecodeExtent(b + header + i * 16));
                continue;
            }
            const uint8_t* pointers = b + header + blockMax * 8;
            for (uint32_t i = count; i-- > 0;)
                stack.push_back({Be64(pointers + i * 8), at.level - 1});
        }
        return true;
    }

    // Returns the index of the node with inode number ino, or SIZE_MAX. m_lastFound starts at
    // SIZE_MAX - 1, so the shortcut test m_lastFound + 1 < size fails until a first binary search
    // has set it.
    std::size_t FindNode(uint64_t ino)
    {
        // A directory mostly names the inodes made after one another in it.
        if (m_lastFound + 1 < m_nodes.size() && m_nodes[m_lastFound + 1].ino == ino)
            return ++m_lastFound;
        // The binary search is valid because m_nodes is in ascending inode order.
        const auto it = std::lower_bound(m_nodes.begin(), m_nodes.end(), ino,
                                         [](const Node& node, uint64_t value) { return node.ino < value; });
        if (it == m_nodes.end() || it->ino != ino)
            return SIZE_MAX;
        m_lastFound = static_cast<std::size_t>(it - m_nodes.begin());
        return m_lastFound;
    }

    // Records the first name found for child under directory. It skips . and .., the root (whose
    // path is always /) and an entry naming its own directory.
    void Link(uint32_t directory, uint64_t child, const uint8_t* name, std::size_t length)
    {
        if (length == 0 || (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'))))
            return;
        if (child == m_layout.rootIno || child == m_nodes[directory].ino)
            return;
        const std::size_t index = FindNode(child);
        if (index == SIZE_MAX) {
            Damage(name, length,
                   platform::Format(u"directory inode %I64u names inode %I64u, which is not in use", m_nodes[directory].ino,
                                    child));
            return;
        }
        Node& node = m_nodes[index];
        // Which name wins follows the order of m_directories, which is the inode order of the
        // directories, and then the order of entries within each.
        if (node.parent != kNoParent)
            return; // a further hard link: the first name stands
        node.parent = directory;
        node.nameOffset = m_names.size();
        node.nameLength = static_cast<uint8_t>(length);
        // Names are stored undecoded. nameLength is one byte, like the length fields that both
        // entry formats read.
        m_names.append(reinterpret_cast<const char*>(name), length);
    }

    void ReadDirectories()
    {
        for (const DirectorySource& source : m_directories) {
            if (source.local)
                ReadShortForm(source);
            else
                ReadDirectoryBlocks(source);
        }
    }

    // The header is the entry count, a flag for 8-byte inode numbers, then the parent's number.
    // Each entry is a name length, a 2-byte offset, the name, an optional file-type byte and the
    // inode number. Example: the name ab with file types and 4-byte numbers takes 3 + 2 + 1 + 4 =
    // 10 bytes.
    void ReadShortForm(const DirectorySource& source)
    {
        const uint8_t* d = m_local.data() + source.first;
        const std::size_t size = source.count;
        const uint64_t ino = m_nodes[source.node].ino;
        const uint32_t count = d[0];
        const std::size_t inoSize = d[1] != 0 ? 8 : 4;
        // Entries start after the 2-byte header and the parent number. The parent number is
        // skipped because parents come from the entries that name each directory.
        std::size_t at = 2 + inoSize;
        for (uint32_t i = 0; i < count; ++i) {
            // The whole entry must fit before it is read, and a zero name length counts as damage.
            // Entries before the first bad one have already been linked.
            if (at + 3 > size || d[at] == 0 || at + 3 + d[at] + (m_layout.ftype ? 1 : 0) + inoSize > size) {
                Damage(d, size, platform::Format(u"directory inode %I64u: short-form entries run past the directory", ino));
                return;
            }
            const std::size_t length = d[at];
            const uint8_t* name = d + at + 3;
            const uint8_t* number = name + length + (m_layout.ftype ? 1 : 0);
            const uint64_t child = inoSize == 8 ? Be64(number) : Be32(number);
            Link(source.node, child, name, length);
            at += 3 + length + (m_layout.ftype ? 1 : 0) + inoSize;
        }
    }

    // perDirBlock is the number of file system blocks per directory block. Example: 8 KiB
    // directory blocks on 4 KiB blocks give 2, and each read then takes at most 256 blocks, a
    // multiple of 2.
    void ReadDirectoryBlocks(const DirectorySource& source)
    {
        const uint64_t ino = m_nodes[source.node].ino;
        const uint32_t perDirBlock = m_layout.dirBlockSize >> m_layout.blockLog;
        const uint64_t dataEnd = kDirLeafOffsetBytes >> m_layout.blockLog;
        for (uint32_t e = 0; e < source.count; ++e) {
            const MapExtent extent = m_dirExtents[source.first + e];
            if (extent.offset >= dataEnd)
                break; // the hash index and free-space blocks: no names there
            // An extent that straddles the leaf offset is clipped to its data part.
            uint64_t count = std::min(extent.count, dataEnd - extent.offset);
            uint64_t block = 0;
            // The extent must start on a directory block and hold whole ones, because each
            // directory block is parsed as a unit.
            if (extent.offset % perDirBlock != 0 || count % perDirBlock != 0 ||
                !m_layout.Linear(extent.block, count, &block)) {
                Damage(nullptr, 0,
                       platform::Format(u"directory inode %I64u: extent at block %I64u does not hold whole directory "
                                        u"blocks inside the volume",
                                        ino, extent.block));
                continue;
            }
            while (count > 0) {
                const uint64_t blocks =
                    std::min<uint64_t>(count, std::max<uint64_t>(perDirBlock, (kReadBytes >> m_layout.blockLog) /
                                                                                   perDirBlock * perDirBlock));
                m_chunk.resize(blocks << m_layout.blockLog);
                // A failed read loses only this slice, and the loop still advances past it.
                if (m_reader.m_source->Read(m_layout.ByteOffset(block), m_chunk.data(), m_chunk.size()) != 0) {
                    ReadFailed();
                } else {
                    for (uint64_t at = 0; at < blocks; at += perDirBlock)
                        ParseDirectoryBlock(source.node, block + at, m_chunk.data() + (at << m_layout.blockLog));
                }
                block += blocks;
                count -= blocks;
            }
        }
    }

    // Parses one directory data block, or the only block of a single-block directory, and links
    // each entry's inode to the directory.
    void ParseDirectoryBlock(uint32_t directory, uint64_t block, const uint8_t* d)
    {
        const uint64_t ino = m_nodes[directory].ino;
        const std::size_t size = m_layout.dirBlockSize;
        const auto damaged = [&](const char16_t* why) {
            Damage(d, size, platform::Format(u"directory inode %I64u, block %I64u: %s", ino, block, why));
        };
        const bool v5 = m_layout.V5();
        const uint32_t magic = Be32(d);
        // single means block form: entries, then the hash leaf, then an 8-byte tail, all in one
        // block.
        const bool single = magic == (v5 ? kDirBlockMagicV5 : kDirBlockMagic);
        if (!single && magic != (v5 ? kDirDataMagicV5 : kDirDataMagic))
            return damaged(u"wrong magic number");
        if (v5 && (!ChecksumGood(d, size, kDirCrc) || Be64(d + 8) != m_layout.ByteOffset(block) / 512 ||
                   Be64(d + 40) != ino))
            return damaged(u"checksum, address or owner wrong");
        const std::size_t header = v5 ? kDirDataHeaderV5 : kDirDataHeader;
        std::size_t end = size;
        if (single) {
            // The hash leaf and its tail close a single-block directory.
            const uint64_t leaves = Be32(d + size - 8);
            if (leaves > (size - header - 8) / 8)
                return damaged(u"impossible leaf count");
            end = size - 8 - leaves * 8;
        }
        const std::size_t typeByte = m_layout.ftype ? 1 : 0;
        for (std::size_t at = header; at + 8 <= end;) {
            // An unused region starts with the tag 0xFFFF, with its length at +2. The length must
            // be a non-zero multiple of 8 that stays inside the entry area.
            if (Be16(d + at) == 0xFFFF) {
                const std::size_t length = Be16(d + at + 2);
                if (length < 8 || length % 8 != 0 || length > end - at)
                    return damaged(u"impossible unused entry");
                at += length;
                continue;
            }
            const std::size_t nameLength = d[at + 8];
            // An entry is the 8-byte inode number, the name length, the name, the optional file
            // type and a 2-byte tag, padded to 8. Example: a 5-byte name with file types needs 8 +
            // 1 + 5 + 1 + 2 = 17, so it takes 24 bytes.
            const std::size_t length = (8 + 1 + nameLength + typeByte + 2 + 7) / 8 * 8;
            if (nameLength == 0 || length > end - at)
                return damaged(u"entry runs past the block");
            Link(directory, Be64(d + at), d + at + 9, nameLength);
            at += length;
        }
    }

    // The path of node `index` into m_path: "/" for the root, "/<ino>" for an
    // inode no directory reaches.
    void PathOf(std::size_t index)
    {
        const Node& node = m_nodes[index];
        if (node.ino == m_layout.rootIno) {
            m_path.assign(1, u'/');
            return;
        }
        // A fresh generation marks this call's visits, so m_marks never needs clearing between
        // files.
        ++m_generation;
        m_chain.clear();
        bool reached = false;
        std::u16string base;
        // Climbs from the parent until it reaches the root, a directory with a cached path or a
        // dead end. The directories climbed are kept in m_chain, nearest first.
        for (uint32_t at = node.parent; at != kNoParent;) {
            if (m_nodes[at].ino == m_layout.rootIno) {
                reached = true;
                break;
            }
            if (auto cached = m_directoryPaths.find(at); cached != m_directoryPaths.end()) {
                base = cached->second;
                reached = true;
                break;
            }
            if (m_marks[at] == m_generation || m_unreachable[at])
                break; // a loop of directories, or one known to lead nowhere
            m_marks[at] = m_generation;
            m_chain.push_back(at);
            at = m_nodes[at].parent;
        }
        // A node with no name gets a placeholder path, as does one whose chain ends in a loop, a
        // known dead end or a directory with no parent. Every directory on the chain is then
        // marked so later climbs stop there.
        if (!reached || node.parent == kNoParent) {
            for (uint32_t at : m_chain)
                m_unreachable[at] = true;
            // A nameless volume metadata inode is shown by its role; any other is shown by its
            // number.
            m_path = node.parent == kNoParent && MetadataName(node.ino) != nullptr
                         ? platform::Format(u"/<%s>", MetadataName(node.ino))
                         : platform::Format(u"/<%I64u>", node.ino);
            return;
        }
        // base is empty when the root was reached; otherwise it is a cached directory path. Names
        // are added from the outermost directory inward, and each directory's path is cached as it
        // is built.
        m_path = std::move(base);
        for (auto it = m_chain.rbegin(); it != m_chain.rend(); ++it) {
            AppendName(*it);
            m_directoryPaths.emplace(*it, m_path);
        }
        AppendName(static_cast<uint32_t>(index));
    }

    // Returns the role of ino among the layout's five metadata inode numbers, or nullptr if it has
    // none.
    const char16_t* MetadataName(uint64_t ino) const noexcept
    {
        static constexpr const char16_t* kNames[] = {u"realtime bitmap", u"realtime summary", u"user quota",
                                                     u"group quota", u"project quota"};
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            // An inode number of zero matches nothing, so a slot left at zero names no file.
            if (ino != 0 && m_layout.metadataInos[i] == ino)
                return kNames[i];
        }
        return nullptr;
    }

    // Widens the node's stored name. Pure ASCII is copied byte by byte; anything else goes through
    // platform::ToUtf16.
    void AppendName(uint32_t index)
    {
        const Node& node = m_nodes[index];
        const std::string_view name(m_names.data() + node.nameOffset, node.nameLength);
        if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            m_wideName.resize(name.size());
            std::copy(name.begin(), name.end(), m_wideName.begin());
        } else {
            m_wideName = platform::ToUtf16(name);
        }
        AppendComponent(m_path, m_wideName);
    }

    // Lists files in m_nodes order, which is ascending inode number, each with its path and runs.
    // Progress is the share of nodes passed; for example, node 250 of 1,000 reports 25.
    void Emit()
    {
        // PathOf indexes these by node, so they are sized to m_nodes before the first path is
        // built.
        m_marks.assign(m_nodes.size(), 0);
        m_unreachable.assign(m_nodes.size(), false);
        const std::size_t total = m_nodes.size();
        for (std::size_t i = 0; i < total; ++i) {
            const Node& node = m_nodes[i];
            // Directories count, as on every file system, only when they own
            // blocks; so do the volume's own metadata inodes.
            if ((node.directory || (node.parent == kNoParent && MetadataName(node.ino) != nullptr)) &&
                node.runCount == 0)
                continue;
            PathOf(i);
            // m_runs is rebuilt from the node's slice of m_runStore, because it was reused as
            // scratch during the inode pass.
            m_runs.Clear();
            for (uint32_t r = 0; r < node.runCount; ++r) {
                const fsm::Run& run = m_runStore[node.firstRun + r];
                m_runs.Append(run.first, run.length);
            }
            ++m_result.files;
            // A false return from the sink stops the walk. Files already sent stay counted.
            if (!m_sink.OnFile(static_cast<int>(i * 100 / total), m_path, m_runs)) {
                m_result.stopped = true;
                return;
            }
        }
    }

    XfsReader& m_reader;
    const XfsLayout& m_layout;
    WalkSink& m_sink;
    WalkResult m_result;
    ClaimSet m_claims;
    // WalkShortTree and ReadBlockMap share this block buffer. m_chunk serves both inode batches
    // and directory reads, one at a time.
    std::vector<uint8_t> m_block;
    std::vector<uint8_t> m_chunk;
    std::vector<MapExtent> m_map;
    RunList m_runs;
    PageVector<Node> m_nodes;
    PageVector<fsm::Run> m_runStore;
    std::size_t m_lastFound = SIZE_MAX - 1;
    // Directories in the order ParseInode found them, which is ascending inode order, with their
    // entries read only after every inode is known.
    std::vector<DirectorySource> m_directories;
    std::vector<MapExtent> m_dirExtents;
    std::vector<uint8_t> m_local;
    // The raw name bytes of all first links, back to back. Each Node keeps an offset and a length
    // into it.
    std::string m_names;
    uint64_t m_realtimeFiles = 0;
    uint64_t m_realtimeBlocks = 0;
    uint64_t m_sharedFiles = 0;
    std::u16string m_path;
    std::u16string m_wideName;
    std::vector<uint32_t> m_chain;
    // Per-node generation stamps for loop detection in PathOf. m_unreachable marks directories
    // whose chain never reaches the root.
    std::vector<uint32_t> m_marks;
    std::vector<bool> m_unreachable;
    uint32_t m_generation = 0;
    // Full paths of directories already built, keyed by node index. Paths of files are not cached.
    std::unordered_map<uint32_t, std::u16string> m_directoryPaths;
};

// A reader that is not open yields an empty result without calling the sink.
WalkResult XfsReader::Walk(WalkSink& sink)
{
    if (!IsOpen())
        return {};
    Walker walker(*this, sink);
    return walker.Run();
}

} // namespace fsm::xfs
