/*
 * Opens a FAT volume for the plug-in. OpenWith reads the first sector, parses its layout, and
 * checks that this reader serves the FAT type and that the source covers the data area. It then
 * loads the FAT and records the volume facts. LoadFat either keeps the decoded FAT plus an
 * allocation bitmap for Walk and ReadBitmap, or only counts clusters in use; NextCluster reads
 * from that table when present and from the volume otherwise. The label comes from the root
 * directory's label entry, falling back to the boot sector's.
 */
#include "FatReader.h"

#include <algorithm>
#include <new>

#include "FatDirectory.h"
#include "fsm/core/Endian.h"
#include "platform/Format.h"
#include "platform/Status.h"

namespace fsm::fat {

int FatReader::Open(std::unique_ptr<ByteSource> source)
{
    return OpenWith(std::move(source), true);
}

int FatReader::OpenWith(std::unique_ptr<ByteSource> source, bool decodeFat)
{
    // Closing first means a refused or failed open leaves the reader closed, not holding the
    // previous volume.
    Close();
    m_reason.clear();
    if (source == nullptr)
        return platform::status::kInvalidParameter;
    uint8_t sector[512];
    if (source->Size() < sizeof sector) {
        m_reason = "volume smaller than one sector";
        return platform::status::kUnrecognizedVolume;
    }
    if (const int error = source->Read(0, sector, sizeof sector); error != 0)
        return StatusFromReadError(error);
    FatLayout layout;
    int status;
    status = ParseBootSector(sector, sizeof sector, &layout, &m_reason);
    if (status != platform::status::kSuccess)
        return status;
    unsigned typeBit = layout.type == FatType::kFat12 ? kServesFat12
                       : layout.type == FatType::kFat16 ? kServesFat16
                                                        : kServesFat32;
    // A volume of a type this plug-in does not serve is refused as unrecognized, which leaves it
    // to another plug-in.
    if ((m_served & typeBit) == 0) {
        m_reason = "FAT type served by another plug-in";
        return platform::status::kUnrecognizedVolume;
    }
    uint64_t dataBytes = static_cast<uint64_t>(layout.clusterCount) * layout.clusterSize;
    // The whole data area, clusterCount times clusterSize bytes from cluster 2, must lie within
    // the source. A shorter image is reported as corrupt, not as unrecognized.
    if (!source->Contains(layout.dataOffset, dataBytes)) {
        m_reason = "volume larger than its image or device";
        return platform::status::kFileCorrupt;
    }
    m_layout = layout;
    // The source and layout must be in place before LoadFat and FindRootLabel run, because both
    // read through them.
    m_source = std::move(source);
    status = LoadFat(decodeFat);
    if (status != platform::status::kSuccess) {
        Close();
        return status;
    }

    m_facts = {};
    m_facts.fileSystemName = m_layout.type == FatType::kFat32 ? u"FAT32" : u"FAT";
    m_facts.serial = m_layout.serial;
    // Runs after LoadFat so that, when the FAT was decoded, the FAT32 root chain is followed from
    // memory.
    m_facts.label = FindRootLabel();
    if (m_facts.label.empty())
        m_facts.label = m_layout.bootLabel;
    m_facts.clusterSize = m_layout.clusterSize;
    m_facts.totalClusters = m_layout.clusterCount;
    m_facts.clustersInUse = static_cast<int64_t>(m_inUse);
    return platform::status::kSuccess;
}

void FatReader::Close() noexcept
{
    m_source.reset();
    m_fat = {};
    m_allocation.Reset(0);
    m_facts = {};
}

int FatReader::LoadFat(bool keep)
{
    // Decoded a slice at a time through one small buffer: a whole-FAT copy
    // would cost as much again in page faults as the decoding itself.
    const uint64_t entries = static_cast<uint64_t>(m_layout.clusterCount) + 2;
    const uint64_t fatOffset = m_layout.FatOffset(m_layout.activeFat);
    constexpr uint64_t kSliceEntries = 32768; // even, so FAT12 slices start on a byte
    // A small FAT needs no more than itself: every page of these buffers is
    // faulted in, and a fault costs more than decoding a page of entries.
    const uint64_t sliceEntries = std::min(kSliceEntries, entries);
    // Four bytes per entry covers the widest FAT type, and the extra byte leaves room for the zero
    // written after each read.
    std::vector<uint8_t> raw(sliceEntries * 4 + 1);
    // Without `keep`, slices are decoded into this scratch buffer only to be counted.
    std::vector<uint32_t> spare(keep ? 0 : sliceEntries);
    m_fat = {};
    if (keep)
        m_fat = LargePages(entries * 4, LargePages::WorthHuge(entries * 4));
    m_inUse = 0;
    for (uint64_t start = 0; start < entries; start += sliceEntries) {
        uint64_t count = std::min(sliceEntries, entries - start);
        uint64_t from;
        uint64_t bytes;
        switch (m_layout.type) {
        case FatType::kFat12:
            // FAT12 packs two entries into three bytes. The slice starting at entry 32768 starts
            // at byte 49152, and 3 entries need (9 + 1) / 2 = 5 bytes.
            from = start * 3 / 2;
            bytes = (count * 3 + 1) / 2;
            break;
        case FatType::kFat16:
            from = start * 2;
            bytes = count * 2;
            break;
        default:
            from = start * 4;
            bytes = count * 4;
            break;
        }
        if (const int error = m_source->Read(fatOffset + from, raw.data(), bytes); error != 0)
            return StatusFromReadError(error);
        raw[bytes] = 0;
        const uint8_t* p = raw.data();
        // Decoded straight into the table when it is kept.
        uint32_t* slice = keep ? Next() + start : spare.data();
        switch (m_layout.type) {
        case FatType::kFat12:
            for (uint64_t i = 0; i < count; ++i) {
                const uint8_t* q = p + i * 3 / 2;
                // An even entry takes a byte plus the low nibble of the next byte; an odd entry
                // takes a high nibble plus the next byte. Bytes AB CD EF give 0xDAB and 0xEFC.
                slice[i] = (i & 1) != 0 ? static_cast<uint32_t>((q[0] >> 4) | (q[1] << 4))
                                        : static_cast<uint32_t>(q[0] | ((q[1] & 0x0F) << 8));
            }
            break;
        case FatType::kFat16:
            for (uint64_t i = 0; i < count; ++i)
                slice[i] = Le16(p + i * 2);
            break;
        default:
            for (uint64_t i = 0; i < count; ++i)
                slice[i] = Le32(p + i * 4) & 0x0FFFFFFF;
            break;
        }
        // Entries 0 and 1 are not clusters.
        for (uint64_t i = start == 0 ? 2 : 0; i < count; ++i)
            m_inUse += slice[i] != 0 ? 1 : 0;
    }
    // Bit n - 2 is set for each cluster n whose entry is non-zero; without `keep` the bitmap is
    // reset to zero clusters.
    m_allocation.Reset(keep ? m_layout.clusterCount : 0);
    if (keep) {
        for (uint64_t n = 2; n < entries; ++n) {
            if (Next()[n] != 0)
                m_allocation.Set(n - 2);
        }
    }
    return platform::status::kSuccess;
}

uint32_t FatReader::NextCluster(uint32_t cluster)
{
    if (Next() != nullptr)
        return Next()[cluster];
    // Without the decoded FAT, one entry is read from the volume.
    const uint64_t fatOffset = m_layout.FatOffset(m_layout.activeFat);
    uint8_t raw[4] = {};
    switch (m_layout.type) {
    case FatType::kFat12:
        // Entry n starts at byte n * 3 / 2, so cluster 5 takes the high nibble of byte 7 and all
        // of byte 8. A failed read returns 0, which ends FindRootLabel's walk because no cluster
        // is numbered below 2.
        if (m_source->Read(fatOffset + uint64_t{cluster} * 3 / 2, raw, 2) != 0)
            return 0;
        return (cluster & 1) != 0 ? static_cast<uint32_t>((raw[0] >> 4) | (raw[1] << 4))
                                  : static_cast<uint32_t>(raw[0] | ((raw[1] & 0x0F) << 8));
    case FatType::kFat16:
        if (m_source->Read(fatOffset + uint64_t{cluster} * 2, raw, 2) != 0)
            return 0;
        return Le16(raw);
    default:
        if (m_source->Read(fatOffset + uint64_t{cluster} * 4, raw, 4) != 0)
            return 0;
        return Le32(raw) & 0x0FFFFFFF;
    }
}

std::u16string FatReader::FindRootLabel()
{
    DirectoryParser parser(m_layout.type == FatType::kFat32);
    DirectoryEntry entry;
    std::vector<uint8_t> block;
    // Feeds every 32-byte entry of a block to the one shared parser, so a long name that crosses a
    // cluster boundary still pairs up. Sets *end on a read failure or at the directory's end
    // marker.
    auto scan = [&](uint64_t offset, uint64_t length, bool* end) -> std::u16string {
        block.resize(length);
        if (m_source->Read(offset, block.data(), length) != 0) {
            *end = true;
            return {};
        }
        for (uint64_t at = 0; at + 32 <= length; at += 32) {
            EntryKind kind = parser.Feed(block.data() + at, &entry);
            if (kind == EntryKind::kLabel)
                return entry.name;
            if (kind == EntryKind::kEnd) {
                *end = true;
                return {};
            }
        }
        return {};
    };
    bool end = false;
    if (m_layout.type != FatType::kFat32)
        return scan(m_layout.rootOffset, m_layout.rootBytes, &end);
    ClusterBits seen;
    seen.Reset(m_layout.clusterCount);
    uint32_t cluster = m_layout.rootCluster;
    // The seen bits stop a chain that loops back on itself. The range test stops it at an
    // end-of-chain, free or out-of-range value.
    while (!end && cluster >= 2 && cluster <= m_layout.clusterCount + 1 && !seen.Test(cluster - 2)) {
        seen.Set(cluster - 2);
        std::u16string label = scan(m_layout.ClusterOffset(cluster), m_layout.clusterSize, &end);
        if (!label.empty())
            return label;
        cluster = NextCluster(cluster);
    }
    return {};
}

bool FatReader::ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer)
{
    // Returns false only when no volume is open.
    if (!IsOpen())
        return false;
    m_allocation.CopyBits(first, count, buffer);
    return true;
}

std::u16string FatReader::DetailLines() const
{
    const FatLayout& l = m_layout;
    const char16_t* type = l.type == FatType::kFat12 ? u"FAT12" : l.type == FatType::kFat16 ? u"FAT16" : u"FAT32";
    std::u16string text = platform::Format(
        u"FAT type: %s\nBytes per sector: %u\nCluster size: %u bytes\nTotal clusters: %I64d\n"
        u"Clusters in use: %I64d\nFree clusters: %I64d\nReserved sectors: %u\nFAT copies: %u\nSectors per FAT: %I64u\n",
        type, l.bytesPerSector, l.clusterSize, m_facts.totalClusters, m_facts.clustersInUse,
        m_facts.totalClusters - m_facts.clustersInUse, l.reservedSectors, l.fatCount, l.fatSectors);
    if (l.type == FatType::kFat32)
        text += platform::Format(u"Root directory cluster: %u\n", l.rootCluster);
    else
        text += platform::Format(u"Root directory entries: %u\n", l.rootEntries);
    return text;
}

} // namespace fsm::fat
