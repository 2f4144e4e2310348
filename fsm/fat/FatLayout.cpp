/*
 * Validates a FAT boot sector and derives the volume's layout from it: sizes, where the FATs, the
 * fixed root area and the data area start, the cluster count, and the FAT type. The type follows
 * from the cluster count and the sector's shape. Each failed check returns kUnrecognizedVolume
 * through Refuse with a short reason. *layout is written only after every check has passed, so a
 * refused sector leaves it as it was.
 */
#include "FatLayout.h"

#include "fsm/core/Endian.h"
#include "OemText.h"
#include "platform/Status.h"

namespace fsm::fat {
namespace {

constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;
constexpr uint32_t kMaxFat32Clusters = 0x0FFFFFF5;

bool IsPowerOfTwo(uint32_t value) noexcept { return value != 0 && (value & (value - 1)) == 0; }

// Stores the reason when one was asked for, and returns the status that every refusal shares.
int Refuse(std::string* reason, const char* why)
{
    if (reason != nullptr)
        *reason = why;
    return platform::status::kUnrecognizedVolume;
}

} // namespace

int ParseBootSector(const uint8_t* s, std::size_t size, FatLayout* layout, std::string* reason)
{
    if (size < 512)
        return Refuse(reason, "volume smaller than one sector");
    if (s[0] != 0xEB && s[0] != 0xE9)
        return Refuse(reason, "no jump instruction at the start of the boot sector");
    FatLayout l;
    l.bytesPerSector = Le16(s + 11);
    l.sectorsPerCluster = s[13];
    l.reservedSectors = Le16(s + 14);
    l.fatCount = s[16];
    l.rootEntries = Le16(s + 17);
    uint32_t totalSectors16 = Le16(s + 19);
    uint32_t fatSectors16 = Le16(s + 22);
    uint32_t totalSectors32 = Le32(s + 32);
    uint32_t fatSectors32 = Le32(s + 36);

    if (l.bytesPerSector < 512 || l.bytesPerSector > 4096 || !IsPowerOfTwo(l.bytesPerSector))
        return Refuse(reason, "bad bytes per sector");
    if (!IsPowerOfTwo(l.sectorsPerCluster))
        return Refuse(reason, "bad sectors per cluster");
    if (l.reservedSectors == 0)
        return Refuse(reason, "no reserved sectors");
    if (l.fatCount == 0 || l.fatCount > 16)
        return Refuse(reason, "bad number of FATs");
    l.clusterSize = l.bytesPerSector * l.sectorsPerCluster;
    // A non-zero 16-bit field wins over its 32-bit counterpart.
    l.totalSectors = totalSectors16 != 0 ? totalSectors16 : totalSectors32;
    l.fatSectors = fatSectors16 != 0 ? fatSectors16 : fatSectors32;
    if (l.totalSectors == 0 || l.fatSectors == 0)
        return Refuse(reason, "no sectors or no FAT");

    // Rounds the fixed root area up to whole sectors: 512 entries of 32 bytes fill 32 sectors of
    // 512 bytes. FAT32's zero root entries give no sectors.
    uint64_t rootSectors = (static_cast<uint64_t>(l.rootEntries) * 32 + l.bytesPerSector - 1) / l.bytesPerSector;
    uint64_t metaSectors = l.reservedSectors + l.fatCount * l.fatSectors + rootSectors;
    if (metaSectors >= l.totalSectors)
        return Refuse(reason, "no room for a data area");
    // Leftover sectors that do not fill a whole cluster are not counted.
    uint64_t clusters = (l.totalSectors - metaSectors) / l.sectorsPerCluster;
    if (clusters == 0)
        return Refuse(reason, "no data clusters");
    if (clusters > kMaxFat32Clusters)
        return Refuse(reason, "more clusters than FAT32 can number");
    l.clusterCount = static_cast<uint32_t>(clusters);

    // A boot sector of the FAT32 shape (no 16-bit FAT size, no fixed root
    // area) is FAT32 whatever its cluster count, as Linux, fsck.fat and
    // mtools read it: mkfs.fat -F 32 makes such volumes below 65525 clusters
    // (small EFI system partitions). Otherwise the cluster count decides,
    // and a count past FAT16 cannot be numbered by the 16-bit layout.
    const bool fat32Shape = fatSectors16 == 0 && l.rootEntries == 0;
    if (fat32Shape)
        l.type = FatType::kFat32;
    else if (fatSectors16 == 0)
        return Refuse(reason, "a 32-bit FAT size with a fixed root area");
    else if (l.rootEntries == 0)
        return Refuse(reason, "a 16-bit FAT size without a root area");
    else if (l.clusterCount <= kMaxFat12Clusters)
        l.type = FatType::kFat12;
    else if (l.clusterCount <= kMaxFat16Clusters)
        l.type = FatType::kFat16;
    else
        return Refuse(reason, "more clusters than a 16-bit FAT layout can number");

    uint64_t entryBits = l.type == FatType::kFat12 ? 12 : l.type == FatType::kFat16 ? 16 : 32;
    // Entries 0 and 1 are not clusters, so the FAT must hold clusterCount + 2 entries. One
    // 512-byte sector of FAT16 holds 4096 / 16 = 256 entries, enough for 254 clusters.
    if (l.fatSectors * l.bytesPerSector * 8 / entryBits < static_cast<uint64_t>(l.clusterCount) + 2)
        return Refuse(reason, "FAT too small for the cluster count");

    l.rootOffset = (static_cast<uint64_t>(l.reservedSectors) + l.fatCount * l.fatSectors) * l.bytesPerSector;
    l.rootBytes = rootSectors * l.bytesPerSector;
    l.dataOffset = metaSectors * l.bytesPerSector;

    const uint8_t* extended = s + 36;
    if (l.type == FatType::kFat32) {
        uint16_t flags = Le16(s + 40);
        // The low four bits name the FAT to read only when bit 0x80 of the flags is set; otherwise
        // activeFat stays 0.
        if ((flags & 0x80) != 0) {
            l.activeFat = flags & 0x0F;
            if (l.activeFat >= l.fatCount)
                return Refuse(reason, "active FAT out of range");
        }
        l.rootCluster = Le32(s + 44);
        // Data clusters are numbered from 2, so the last one is clusterCount + 1.
        if (l.rootCluster < 2 || l.rootCluster > l.clusterCount + 1)
            return Refuse(reason, "root cluster out of range");
        extended = s + 64;
    }
    // FAT32 keeps these fields 28 bytes further on than FAT12/16 do. The serial is read for either
    // marker byte, the label only for 0x29.
    if (extended[2] == 0x29 || extended[2] == 0x28)
        l.serial = Le32(extended + 3);
    if (extended[2] == 0x29) {
        l.bootLabel = OemText(extended + 7, 11);
        // This label text is treated as no label at all.
        if (l.bootLabel == u"NO NAME")
            l.bootLabel.clear();
    }
    *layout = l;
    return platform::status::kSuccess;
}

} // namespace fsm::fat
