/*
 * Reads the XFS superblock into an XfsLayout, then each allocation group's AGF header, and from
 * them reports volume facts, an in-use bitmap and detail text. Open walks each group's free-space
 * B+tree and free list (AGFL) into m_free, a bit per free block in volume numbering. OpenForFacts
 * takes the AGF counters alone and builds no bitmap, so ReadBitmap then returns false. A damaged
 * group header does not fail the open: its AgSpace records the problem and stays untrusted. Close
 * resets every member, and OpenWith calls it first and on a failed read, so a failed open leaves
 * the reader closed.
 */
#include "XfsReader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "XfsFormat.h"
#include "XfsTrees.h"
#include "platform/Format.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace fsm::xfs {
namespace {

// True only for a power of two within [low, high]: 4096 passes for 512..65536, while 3000 or
// 131072 do not.
bool PowerOfTwoIn(uint64_t value, uint64_t low, uint64_t high) noexcept
{
    return value >= low && value <= high && std::has_single_bit(value);
}

// For a power of two this is the index of its one set bit: 4096 gives 12.
unsigned Log2(uint64_t value) noexcept { return static_cast<unsigned>(std::bit_width(value) - 1); }

} // namespace

int ReadSuperblock(ByteSource& source, XfsLayout* layout, std::u16string* label, std::string* reason)
{
    // Only 512 bytes are read at first because the sector size is not known until the superblock
    // gives it.
    uint8_t first[512];
    if (const int error = source.Read(0, first, sizeof first); error != 0) {
        *reason = "the superblock cannot be read";
        // A read failing with ENXIO is reported as not XFS, any other error as a read failure.
        return error == ENXIO ? platform::status::kUnrecognizedVolume : StatusFromReadError(error);
    }
    if (Be32(first) != kSuperMagic) {
        *reason = "no XFS superblock";
        return platform::status::kUnrecognizedVolume;
    }
    const auto damaged = [&](const char* why) {
        *reason = std::string("XFS superblock: ") + why;
        return platform::status::kFileCorrupt;
    };
    // The sector size at byte 102 must agree with its log at byte 121: 4096 needs 12 there.
    const uint32_t sectorSize = Be16(first + 102);
    if (!PowerOfTwoIn(sectorSize, 512, 32768) || first[121] != Log2(sectorSize))
        return damaged("impossible sector size");
    // The whole sector is read again because the v5 checksum covers all of it.
    std::vector<uint8_t> sb(sectorSize);
    if (const int error = source.Read(0, sb.data(), sb.size()); error != 0) {
        *reason = "the superblock cannot be read";
        return StatusFromReadError(error);
    }
    const uint8_t* s = sb.data();
    XfsLayout l;
    l.sectorSize = sectorSize;
    l.version = Be16(s + 100) & kSbVersionNumberMask;
    if (l.version != 4 && l.version != 5)
        return damaged("unknown version");
    // The checksum is checked before any other field is trusted.
    if (l.V5() && !ChecksumGood(s, sb.size(), kSbCrc))
        return damaged("checksum mismatch");
    l.blockSize = Be32(s + 4);
    if (!PowerOfTwoIn(l.blockSize, 512, 65536) || s[120] != Log2(l.blockSize) || l.sectorSize > l.blockSize)
        return damaged("impossible block size");
    l.blockLog = s[120];
    l.inodeSize = Be16(s + 104);
    if (!PowerOfTwoIn(l.inodeSize, l.V5() ? 512 : 256, 2048) || s[122] != Log2(l.inodeSize) ||
        l.inodeSize > l.blockSize || Be16(s + 106) != l.blockSize / l.inodeSize ||
        s[123] != Log2(l.blockSize / l.inodeSize))
        return damaged("impossible inode size");
    l.inodesPerBlockLog = s[123];
    l.agBlocks = Be32(s + 84);
    l.agCount = Be32(s + 88);
    l.agBlockLog = s[124];
    // agBlockLog must be the smallest log whose power reaches agBlocks: 1000 blocks need 10, since
    // 1024 ≥ 1000 and 512 < 1000.
    if (l.agBlocks < 16 || l.agCount == 0 || l.agBlockLog > 31 || (uint64_t{1} << l.agBlockLog) < l.agBlocks ||
        (l.agBlockLog > 0 && (uint64_t{1} << (l.agBlockLog - 1)) >= l.agBlocks) || l.InoAgShift() > 56)
        return damaged("impossible allocation group size or count");
    l.dataBlocks = Be64(s + 8);
    // The last group must hold at least one block: with 4 groups of 1000, dataBlocks must lie in
    // 3001..4000.
    if (l.dataBlocks <= uint64_t{l.agCount - 1} * l.agBlocks || l.dataBlocks > uint64_t{l.agCount} * l.agBlocks)
        return damaged("the block count does not match the allocation groups");
    // The directory block is the block size shifted by the log at byte 192, at most 64 KiB: 4096
    // with log 2 gives 16384.
    if (s[192] > 16 || (uint64_t{l.blockSize} << s[192]) > 65536)
        return damaged("impossible directory block size");
    l.dirBlockSize = l.blockSize << s[192];
    l.realtimeBlocks = Be64(s + 16);
    l.rootIno = Be64(s + 56);
    l.metadataInos[0] = Be64(s + 64);
    l.metadataInos[1] = Be64(s + 72);
    l.metadataInos[2] = Be64(s + 160);
    l.metadataInos[3] = Be64(s + 168);
    // v4 superblocks have no fifth inode field, so it reads as none.
    l.metadataInos[4] = l.V5() ? Be64(s + 232) : 0;
    l.logStart = Be64(s + 48);
    l.logBlocks = Be32(s + 96);
    l.inodeCount = Be64(s + 128);
    std::memcpy(l.uuid, s + 32, sizeof l.uuid);
    const uint32_t features2 = Be32(s + 200);
    if (l.V5()) {
        const uint32_t incompat = Be32(s + 216);
        // Any incompatible feature bit outside kSbIncompatKnown refuses the volume, naming the
        // unknown bits.
        if ((incompat & ~kSbIncompatKnown) != 0) {
            *reason = platform::ToUtf8(platform::Format(u"XFS superblock: features unknown to this reader (0x%X)",
                                                        incompat & ~kSbIncompatKnown));
            return platform::status::kFileCorrupt;
        }
        l.ftype = (incompat & kSbIncompatFtype) != 0;
        l.sparseInodes = (incompat & kSbIncompatSparseInodes) != 0;
        l.reflink = (Be32(s + 212) & kSbRoCompatReflink) != 0;
    } else {
        // v4 takes the file-type flag from features2 instead of the incompat field.
        l.ftype = (features2 & kSbVersion2FtypeBit) != 0;
    }
    // The source must hold every data block; source.Size() shifted by blockLog is the count of
    // whole blocks in it.
    if (l.dataBlocks > source.Size() >> l.blockLog) {
        *reason = platform::ToUtf8(platform::Format(
            u"the XFS volume has %I64u blocks of %u bytes, more than the %I64u bytes it is read from (cut short)",
            l.dataBlocks, l.blockSize, source.Size()));
        return platform::status::kFileCorrupt;
    }
    // The label field is 12 bytes with no terminator, so a 13th zero byte supplies one.
    char name[13] = {};
    std::memcpy(name, s + 108, 12);
    *label = platform::ToUtf16(name);
    *layout = l;
    return platform::status::kSuccess;
}

XfsReader::XfsReader() = default;
XfsReader::~XfsReader() { Close(); }

int XfsReader::Open(std::unique_ptr<ByteSource> source) { return OpenWith(std::move(source), true); }

void XfsReader::Close() noexcept
{
    m_source.reset();
    m_layout = XfsLayout{};
    m_space.clear();
    m_free.Reset(0);
    m_haveBitmap = false;
    m_facts = VolumeFacts{};
}

int XfsReader::OpenWith(std::unique_ptr<ByteSource> source, bool readTrees)
{
    // Clearing first means a reader reopened on another volume keeps nothing of the previous one.
    Close();
    m_reason.clear();
    if (source == nullptr)
        return platform::status::kInvalidParameter;
    XfsLayout layout;
    std::u16string label;
    int status = ReadSuperblock(*source, &layout, &label, &m_reason);
    if (status != platform::status::kSuccess) {
        // Only a damaged volume sets the last cause; not-XFS and read errors return their status
        // alone.
        if (status == platform::status::kFileCorrupt)
            platform::SetLastCause(platform::ToUtf16(m_reason));
        return status;
    }
    m_layout = layout;
    m_source = std::move(source);
    // Without trees m_free keeps the empty size Close gave it.
    if (readTrees)
        m_free.Reset(m_layout.dataBlocks);
    m_space.assign(m_layout.agCount, AgSpace{});
    uint64_t freeBlocks = 0;
    for (uint32_t ag = 0; ag < m_layout.agCount; ++ag) {
        status = ReadFreeSpace(ag, readTrees, &m_space[ag]);
        // Only a failed read aborts the open; a damaged AGF returns success with a problem
        // recorded.
        if (status != platform::status::kSuccess) {
            Close();
            return status;
        }
        freeBlocks += m_space[ag].freeBlocks;
    }
    m_haveBitmap = readTrees;
    m_facts.fileSystemName = u"XFS";
    m_facts.label = std::move(label);
    // The serial is the first four UUID bytes read big-endian.
    m_facts.serial = Be32(m_layout.uuid);
    m_facts.clusterSize = m_layout.blockSize;
    m_facts.totalClusters = static_cast<int64_t>(m_layout.dataBlocks);
    // Free counts summed from damaged groups can exceed the volume, so they are capped to keep the
    // in-use count from going negative.
    m_facts.clustersInUse = static_cast<int64_t>(m_layout.dataBlocks - std::min(freeBlocks, m_layout.dataBlocks));
    return platform::status::kSuccess;
}

int XfsReader::ReadFreeSpace(uint32_t ag, bool walkTree, AgSpace* space)
{
    *space = AgSpace{};
    std::vector<uint8_t> agf(m_layout.sectorSize);
    // The AGF is the group's second sector.
    const uint64_t at = m_layout.ByteOffset(m_layout.AgStart(ag)) + m_layout.sectorSize;
    if (const int error = m_source->Read(at, agf.data(), agf.size()); error != 0)
        return StatusFromReadError(error);
    const uint8_t* a = agf.data();
    const uint32_t length = m_layout.AgLength(ag);
    // Returns success so the open continues; the group stays untrusted and counts as fully in use.
    const auto damaged = [&](const char16_t* why) {
        space->problem = platform::Format(u"allocation group %u: free-space header (AGF): %s", ag, why);
        // Nothing of the group is known free: all of it counts as in use.
        space->freeBlocks = 0;
        return platform::status::kSuccess;
    };
    if (Be32(a) != kAgfMagic || Be32(a + 4) != 1)
        return damaged(u"wrong magic number or version");
    if (m_layout.V5() && !ChecksumGood(a, agf.size(), kAgfCrc))
        return damaged(u"checksum mismatch");
    if (Be32(a + 8) != ag || Be32(a + 12) != length)
        return damaged(u"names another group or length");
    // The free list's blocks wait for the trees to grow: free as the trees'
    // blocks are, and counted so by the kernel and xfs_db alike.
    const uint32_t listFirst = Be32(a + 40);
    // listSize is the AGFL's slot count: a v5 512-byte sector holds (512 − 36) / 4 = 119.
    const uint32_t listCount = Be32(a + 48);
    const std::size_t listHeader = m_layout.V5() ? 36 : 0;
    const uint32_t listSize = static_cast<uint32_t>((m_layout.sectorSize - listHeader) / 4);
    // The AGF free counter plus the free-list length is the group's free total as the header tells
    // it.
    const uint32_t freeCounted = Be32(a + 52) + listCount;
    if (freeCounted > length || listCount > listSize || listFirst >= listSize)
        return damaged(u"more free blocks than the group has");
    if (!walkTree) {
        // Without a walk the header counter is the only measure, so it is taken as given.
        space->freeBlocks = freeCounted;
        space->trusted = true;
        return platform::status::kSuccess;
    }
    std::vector<uint8_t> block;
    uint64_t free = 0;
    uint32_t end = 0; // where the previous free extent ended: records come in block order
    const char16_t* bad = nullptr;
    const uint64_t agStart = m_layout.AgStart(ag);
    const int error = WalkShortTree(*m_source, m_layout, ag, Be32(a + 16), Be32(a + 28), kFreeSpaceTree, block,
                                    &space->problem, [&](const uint8_t* record) {
                                        const uint32_t first = Be32(record);
                                        const uint32_t count = Be32(record + 4);
                                        // Records must rise without overlap and stay inside the
                                        // group: after an extent ending at 10, one starting at 8
                                        // is rejected.
                                        if (count == 0 || first < end || first >= length || count > length - first) {
                                            bad = u"free extent out of order or outside the group";
                                            return false;
                                        }
                                        // Group-relative block numbers become volume numbers by
                                        // adding the group start.
                                        m_free.SetRange(agStart + first, count);
                                        free += count;
                                        end = first + count;
                                        return true;
                                    });
    if (error != 0)
        return StatusFromReadError(error);
    // The AGFL is read only when the tree walk was clean, since a problem already rules out
    // trusting this group's bits.
    if (bad == nullptr && space->problem.empty() && listCount != 0) {
        std::vector<uint8_t> list(m_layout.sectorSize);
        // The AGFL lies three sectors past the AGF, in the group's fourth sector.
        if (const int failed = m_source->Read(at + 2 * uint64_t{m_layout.sectorSize}, list.data(), list.size()); failed != 0)
            return StatusFromReadError(failed);
        if (m_layout.V5() && (Be32(list.data()) != kAgflMagic || Be32(list.data() + 4) != ag ||
                              !ChecksumGood(list.data(), list.size(), kAgflCrc)))
            bad = u"free list (AGFL) damaged";
        for (uint32_t i = 0; i < listCount && bad == nullptr; ++i) {
            // The list is circular: with listFirst 117 and 119 slots, entry 3 is slot 120 % 119 =
            // 1.
            const uint32_t block = Be32(list.data() + listHeader + 4 * ((listFirst + i) % listSize));
            // A block the tree already marked free makes the list untrustworthy.
            if (block >= length || m_free.Test(agStart + block))
                bad = u"free list names a block outside the group or free already";
            else
                m_free.SetRange(agStart + block, 1);
        }
        free += listCount;
    }
    if (bad != nullptr && space->problem.empty())
        space->problem = platform::Format(u"allocation group %u: free-space B+tree: %s", ag, bad);
    // On any problem the group is left untrusted and its free count falls back to the header
    // counter.
    if (!space->problem.empty()) {
        // The counter stands in for the tree where the header itself was sound.
        space->freeBlocks = freeCounted;
        return platform::status::kSuccess;
    }
    space->freeBlocks = free;
    space->trusted = true;
    return platform::status::kSuccess;
}

bool XfsReader::ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer)
{
    // The bitmap exists only after Open, not after OpenForFacts.
    if (!IsOpen() || !m_haveBitmap || first < 0 || buffer == nullptr)
        return false;
    const auto start = static_cast<uint64_t>(first);
    const uint64_t end = std::min<uint64_t>(start + count, m_layout.dataBlocks);
    // A range that touches a group whose tree could not be read is not ours to give.
    if (start < end) {
        // Every group the range spans must be trusted: with 1000 blocks per group, blocks
        // 1500..2499 span groups 1 and 2.
        for (uint64_t ag = start / m_layout.agBlocks; ag <= (end - 1) / m_layout.agBlocks && ag < m_space.size();
             ++ag) {
            if (!m_space[ag].trusted)
                return false;
        }
    }
    m_free.CopyBits(first, count, buffer);
    // In use is what the trees do not hold free; bits past the volume stay clear.
    const uint64_t inside = start < end ? end - start : 0;
    // m_free holds free blocks, so inverting whole bytes yields in-use bits.
    for (uint64_t i = 0; i < inside / 8; ++i)
        buffer[i] = static_cast<uint8_t>(~buffer[i]);
    if (inside % 8 != 0)
        buffer[inside / 8] = static_cast<uint8_t>(~buffer[inside / 8] & ((1u << (inside % 8)) - 1));
    return true;
}

std::u16string XfsReader::DetailLines() const
{
    const XfsLayout& l = m_layout;
    std::u16string lines = platform::Format(
        u"Format version: %u%s\nBlock size: %u bytes\nBlocks: %I64u\nBlocks in use: %I64d\nFree blocks: %I64d\n"
        u"Allocation groups: %u of %u blocks\nInode size: %u bytes\nInodes allocated: %I64u\n"
        u"Directory block size: %u bytes\nReflink: %s\n",
        l.version, l.V5() ? u" (checksummed metadata)" : u"", l.blockSize, l.dataBlocks, m_facts.clustersInUse,
        m_facts.totalClusters - m_facts.clustersInUse, l.agCount, l.agBlocks, l.inodeSize, l.inodeCount,
        l.dirBlockSize, l.reflink ? u"on" : u"off");
    if (l.logStart != 0)
        lines += platform::Format(u"Internal log: %I64u blocks from block %I64u\n", uint64_t{l.logBlocks},
                                  (l.logStart >> l.agBlockLog) * l.agBlocks + (l.logStart & ((uint64_t{1} << l.agBlockLog) - 1)));
    if (l.realtimeBlocks != 0)
        lines += platform::Format(u"Realtime device: %I64u blocks (not measured)\n", l.realtimeBlocks);
    return lines;
}

} // namespace fsm::xfs
