/*
 * Opens an exFAT volume and gathers what is needed before any walk. OpenWith reads the boot region
 * into m_layout and may load the whole FAT. It then scans the root directory for the label, the
 * upcase table and the allocation bitmap, and loads that bitmap into m_allocation. FAT lookups go
 * through NextCluster, which uses the loaded table or, when there is none, a small cache of FAT
 * blocks read on demand; a failed block read is parked in m_fatReadError for the caller to check.
 * Any failure after the boot region leaves the reader closed, with m_reason saying why.
 */
#include "ExfatReader.h"

#include <algorithm>
#include <bit>

#include "ExfatDirectory.h"
#include "fsm/core/Endian.h"
#include "platform/Format.h"
#include "platform/Status.h"

namespace fsm::exfat {

int ExfatReader::Open(std::unique_ptr<ByteSource> source)
{
    // A full open loads the whole FAT when it fits under m_wholeFatBytes; OpenForFacts passes
    // false and uses only the block cache.
    return OpenWith(std::move(source), true);
}

int ExfatReader::OpenWith(std::unique_ptr<ByteSource> source, bool loadFat)
{
    // Reopening first drops the previous source, tables and facts, so nothing from an earlier
    // volume survives a failed open.
    Close();
    m_reason.clear();
    if (source == nullptr)
        return platform::status::kInvalidParameter;
    // The layout is parsed into a local and stored only once the boot region is accepted.
    ExfatLayout layout;
    int status = ReadBootRegion(*source, &layout, &m_reason);
    if (status != platform::status::kSuccess)
        return status;
    m_layout = layout;
    m_source = std::move(source);
    if (loadFat)
        status = LoadFat();
    if (status == platform::status::kSuccess)
        status = ReadRootEntries();
    // Any failure from here on closes the reader again, so IsOpen is false; the reason set by the
    // failing step is copied out and put back around Close.
    if (status != platform::status::kSuccess) {
        std::string reason = m_reason;
        Close();
        m_reason = reason;
        return status;
    }
    // The label was already filled in by ReadRootEntries; clusters in use are counted from the
    // allocation bitmap, not from the FAT.
    m_facts.fileSystemName = u"exFAT";
    m_facts.serial = m_layout.serial;
    m_facts.clusterSize = m_layout.clusterSize;
    m_facts.totalClusters = m_layout.clusterCount;
    m_facts.clustersInUse = static_cast<int64_t>(m_allocation.CountSet());
    return platform::status::kSuccess;
}

void ExfatReader::Close() noexcept
{
    // m_reason and m_layout are left as they are; clearing the block tags empties the FAT cache,
    // and NextCluster rebuilds it on first use.
    m_source.reset();
    m_fat = {};
    m_fatBlocks = {};
    m_fatTags = {};
    m_fatReadError = 0;
    m_allocation.Reset(0);
    m_bitmapRuns.Clear();
    m_upcaseRuns.Clear();
    m_facts = {};
}

int ExfatReader::LoadFat()
{
    // Straight into the table, with no slice buffer in between. The whole
    // table is filled at once, so from a quarter of a huge page on, one huge
    // page costs less than the small pages' faults.
    const uint64_t entries = static_cast<uint64_t>(m_layout.clusterCount) + 2;
    // Entries 0 and 1 are reserved, so a volume of 1000 clusters has 1002 entries of 4 bytes, 4008
    // bytes. A table above the limit is not an error: m_fat stays empty and NextCluster reads
    // blocks instead.
    if (entries * 4 > m_wholeFatBytes)
        return platform::status::kSuccess; // read block by block as chains need it
    m_fat = LargePages(entries * 4, entries * 4 >= LargePages::kHugePage / 4);
    // The entries are read straight into the table; on failure the table is dropped and the read
    // error becomes the open's status.
    if (const int error = m_source->Read(m_layout.FatByteOffset(), Next(), entries * 4); error != 0) {
        m_fat = {};
        m_reason = "FAT cannot be read";
        return StatusFromReadError(error);
    }
    // On a big-endian host each entry is converted in place from its little-endian disk order; on
    // little-endian hosts the branch compiles away.
    if constexpr (std::endian::native != std::endian::little) {
        for (uint64_t i = 0; i < entries; ++i)
            Next()[i] = Le32(reinterpret_cast<const uint8_t*>(&Next()[i]));
    }
    return platform::status::kSuccess;
}

uint32_t ExfatReader::NextCluster(uint32_t cluster) const
{
    if (Next() != nullptr)
        return Next()[cluster];
    const uint64_t entries = static_cast<uint64_t>(m_layout.clusterCount) + 2;
    // Cluster numbers past the table return 0, which the callers treat as a cluster below 2 and so
    // as the end of a chain.
    if (cluster >= entries)
        return 0; // ends the chain
    // The cache is direct-mapped, with 16 slots of 16384 entries each. Cluster 40000 falls in
    // block 2 (40000 / 16384), slot 2 (2 % 16), entry 7232 (40000 % 16384); block 18 would take
    // the same slot and evict it.
    const uint64_t block = cluster / kBlockEntries;
    const auto slot = static_cast<std::size_t>(block % kBlockSlots);
    // The 1 MiB of slots is allocated on first use, so a reader whose FAT is loaded whole never
    // allocates it.
    if (m_fatTags.empty()) {
        m_fatBlocks.assign(std::size_t{kBlockSlots} * kBlockEntries, 0);
        m_fatTags.assign(kBlockSlots, 0);
    }
    uint32_t* entry = m_fatBlocks.data() + slot * kBlockEntries;
    // A tag holds block + 1, so 0 can mean an empty slot even for block 0.
    if (m_fatTags[slot] != block + 1) {
        // The tag is cleared before the read, so a failed read leaves the slot empty rather than
        // marked as holding the block.
        m_fatTags[slot] = 0;
        const uint64_t first = block * kBlockEntries;
        // The last block is usually short: only entries below clusterCount + 2 are read, and the
        // rest of the slot is never indexed, because larger clusters return earlier.
        const uint64_t count = std::min<uint64_t>(kBlockEntries, entries - first);
        if (const int error = m_source->Read(m_layout.FatByteOffset() + first * 4, entry, count * 4); error != 0) {
            // The error is kept for the caller and 0 ends the chain; ReadRootEntries checks
            // m_fatReadError after each chain it follows.
            m_fatReadError = error;
            return 0; // ends the chain
        }
        if constexpr (std::endian::native != std::endian::little) {
            for (uint64_t i = 0; i < count; ++i)
                entry[i] = Le32(reinterpret_cast<const uint8_t*>(&entry[i]));
        }
        m_fatTags[slot] = block + 1;
    }
    return entry[cluster % kBlockEntries];
}

bool ExfatReader::ChainRuns(uint32_t first, uint64_t clusters, RunList* runs) const
{
    // Builds the runs of a metadata stream of a fixed cluster count. A local bit set sized to the
    // volume rejects a repeat, so a loop returns false instead of spinning. A cluster outside
    // 2..clusterCount + 1 also returns false, including the 0 that NextCluster gives after a
    // failed read.
    runs->Clear();
    ClusterBits seen;
    seen.Reset(m_layout.clusterCount);
    uint32_t cluster = first;
    for (uint64_t i = 0; i < clusters; ++i) {
        if (cluster < 2 || cluster > m_layout.clusterCount + 1 || seen.Test(cluster - 2))
            return false;
        seen.Set(cluster - 2);
        runs->Append(cluster - 2, 1);
        // The FAT entry of the last cluster is never read, so the chain need carry no end mark
        // after the length asked for.
        if (i + 1 < clusters)
            cluster = NextCluster(cluster);
    }
    return true;
}

int ExfatReader::ReadRootEntries()
{
    // The root's own chain, up to the volume's size, in search of the bitmap.
    // A loop ends the chain. The few clusters of a usual root are compared
    // one by one; only a long chain pays for a bit per cluster of the volume.
    RunList root;
    // Up to 64 clusters are kept in a vector and searched linearly. The 65th switches to a bit set
    // over the whole volume, seeded with those 64; a non-zero seen.Count() is what marks the
    // switch.
    std::vector<uint32_t> few;
    ClusterBits seen;
    auto seenBefore = [&](uint32_t c) {
        return seen.Count() != 0 ? seen.Test(c - 2) : std::find(few.begin(), few.end(), c) != few.end();
    };
    uint32_t cluster = m_layout.rootCluster;
    // The walk stops at the end-of-chain mark (above clusterCount + 1), at 0 from a failed FAT
    // read, or at the first cluster seen before. A root of 150 clusters whose last points back to
    // its tenth thus yields 150 appended clusters.
    while (cluster >= 2 && cluster <= m_layout.clusterCount + 1 && !seenBefore(cluster)) {
        if (seen.Count() == 0 && few.size() < 64) {
            few.push_back(cluster);
        } else {
            if (seen.Count() == 0) {
                seen.Reset(m_layout.clusterCount);
                for (uint32_t c : few)
                    seen.Set(c - 2);
            }
            seen.Set(cluster - 2);
        }
        root.Append(cluster - 2, 1);
        cluster = NextCluster(cluster);
    }
    // A failed FAT read looks like a normal chain end above, so the error is checked on its own
    // here.
    if (m_fatReadError != 0) {
        m_reason = "FAT cannot be read";
        return StatusFromReadError(m_fatReadError);
    }
    EntrySetParser parser;
    SetEvent event;
    bool haveBitmap = false;
    uint32_t bitmapCluster = 0;
    uint64_t bitmapLength = 0;
    std::vector<uint8_t> block(m_layout.clusterSize);
    bool end = false;
    // Each root cluster is read whole and fed to the parser 32 bytes at a time until the end
    // entry. Only the first label and the first upcase table are kept. With one FAT the first
    // bitmap entry is taken; with two, only the one whose flag bit 0 equals the active FAT.
    for (const Run& run : root.Runs()) {
        for (int64_t i = 0; i < run.length && !end; ++i) {
            auto c = static_cast<uint32_t>(run.first + i + 2);
            if (const int error = m_source->Read(m_layout.ClusterOffset(c), block.data(), block.size()); error != 0) {
                m_reason = "root directory cannot be read";
                return StatusFromReadError(error);
            }
            for (uint32_t at = 0; at + 32 <= block.size() && !end; at += 32) {
                SetKind kind = parser.Feed(block.data() + at, &event);
                if (kind == SetKind::kEnd)
                    end = true;
                else if (kind == SetKind::kLabel && m_facts.label.empty())
                    m_facts.label = event.label;
                else if (kind == SetKind::kUpcase && m_upcaseRuns.Empty())
                    ChainRuns(event.firstCluster,
                              (event.dataLength + m_layout.clusterSize - 1) / m_layout.clusterSize, &m_upcaseRuns);
                else if (kind == SetKind::kBitmap && !haveBitmap &&
                         (m_layout.fatCount == 1 || (event.bitmapFlags & 1) == m_layout.activeFat)) {
                    haveBitmap = true;
                    bitmapCluster = event.firstCluster;
                    bitmapLength = event.dataLength;
                }
            }
        }
    }
    if (!haveBitmap) {
        m_reason = "no allocation bitmap in the root directory";
        return platform::status::kFileCorrupt;
    }
    // One bit per cluster, rounded up to whole bytes and then to whole clusters: 1,000,000
    // clusters need 125,000 bytes, which in 4096-byte clusters is 31 clusters.
    uint64_t needed = (static_cast<uint64_t>(m_layout.clusterCount) + 7) / 8;
    uint64_t clusters = (needed + m_layout.clusterSize - 1) / m_layout.clusterSize;
    const bool chained = bitmapLength >= needed && ChainRuns(bitmapCluster, clusters, &m_bitmapRuns);
    // ChainRuns also returns false after a failed FAT read, so the read error is checked first to
    // give a read status rather than a corruption status.
    if (m_fatReadError != 0) {
        m_reason = "FAT cannot be read";
        return StatusFromReadError(m_fatReadError);
    }
    if (!chained) {
        m_reason = "allocation bitmap has a bad size or chain";
        return platform::status::kFileCorrupt;
    }
    // Read a megabyte at a time into the set, whose pages only clusters in
    // use then fill: not the whole bitmap twice over (256 MiB each for 8 TiB
    // in 4 KiB clusters).
    m_allocation.Reset(m_layout.clusterCount);
    // The bitmap is streamed through one 1 MiB buffer; `at` is the byte offset within the bitmap
    // where the current run starts.
    std::vector<uint8_t> piece(std::size_t{1} << 20);
    uint64_t at = 0;
    for (const Run& run : m_bitmapRuns.Runs()) {
        const uint64_t offset = m_layout.ClusterOffset(static_cast<uint32_t>(run.first + 2));
        // The last run is cut to what is still needed, so no more than `needed` bytes are read
        // even when the bitmap's clusters hold more.
        const uint64_t length = std::min<uint64_t>(needed - at, static_cast<uint64_t>(run.length) * m_layout.clusterSize);
        for (uint64_t done = 0; done < length;) {
            const uint64_t n = std::min<uint64_t>(piece.size(), length - done);
            if (const int error = m_source->Read(offset + done, piece.data(), static_cast<std::size_t>(n)); error != 0) {
                m_reason = "allocation bitmap cannot be read";
                return StatusFromReadError(error);
            }
            // A run of clusters ends at a cluster's edge, a multiple of 8 bytes.
            m_allocation.AssignBytes(at + done, piece.data(), n);
            done += n;
        }
        at += length;
    }
    return platform::status::kSuccess;
}

bool ExfatReader::ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer)
{
    // The bits come from the bitmap loaded at open; nothing is read from the source.
    if (!IsOpen())
        return false;
    m_allocation.CopyBits(first, count, buffer);
    return true;
}

std::u16string ExfatReader::DetailLines() const
{
    const ExfatLayout& l = m_layout;
    // The revision's high byte prints as major and its low byte as minor, so 0x0100 shows as 1.00.
    // The bitmap cluster is the first run's index plus 2, or 0 when no bitmap runs are held.
    return platform::Format(u"File system revision: %u.%02u\nBytes per sector: %u\nCluster size: %u bytes\n"
                            u"Total clusters: %I64d\nClusters in use: %I64d\nFree clusters: %I64d\nFAT copies: %u\n"
                            u"Root directory cluster: %u\nAllocation bitmap cluster: %I64d\n",
                            static_cast<unsigned>(l.revision >> 8), static_cast<unsigned>(l.revision & 0xFF),
                            l.bytesPerSector, l.clusterSize, m_facts.totalClusters, m_facts.clustersInUse,
                            m_facts.totalClusters - m_facts.clustersInUse, l.fatCount, l.rootCluster,
                            m_bitmapRuns.Empty() ? int64_t{0} : m_bitmapRuns.Runs().front().first + 2);
}

} // namespace fsm::exfat
