/*
 * Reads a volume's first sector, checks that it is an exFAT boot sector with consistent geometry,
 * and fills an ExfatLayout from its fields. Only then are the first 12 sectors read and the 12th
 * compared with BootChecksum over the first 11. The caller's layout is written only when every
 * check passes, and each failure returns a status with its reason.
 */
#include "ExfatLayout.h"

#include <cstring>
#include <vector>

#include "fsm/core/Endian.h"
#include "platform/Status.h"

namespace fsm::exfat {
namespace {





// `reason` may be null; the status passes through unchanged so each check is a one-line return.
int Fail(int status, std::string* reason, const char* why)
{
    if (reason != nullptr)
        *reason = why;
    return status;
}

} // namespace

uint32_t BootChecksum(const uint8_t* region, std::size_t bytesPerSector) noexcept
{
    uint32_t sum = 0;
    for (std::size_t i = 0; i < bytesPerSector * 11; ++i) {
        if (i == 106 || i == 107 || i == 112)
            continue; // VolumeFlags and PercentInUse change without a new checksum
        // A 32-bit rotate right by one, then the byte is added.
        sum = ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) + region[i];
    }
    return sum;
}

int ReadBootRegion(ByteSource& source, ExfatLayout* layout, std::string* reason)
{
    constexpr int kUnrecognized = platform::status::kUnrecognizedVolume;
    constexpr int kCorrupt = platform::status::kFileCorrupt;
    uint8_t s[512];
    // A source too small for one sector counts as not exFAT rather than damaged.
    if (source.Size() < sizeof s)
        return Fail(kUnrecognized, reason, "volume smaller than one sector");
    if (const int error = source.Read(0, s, sizeof s); error != 0)
        return StatusFromReadError(error);
    if (std::memcmp(s + 3, "EXFAT   ", 8) != 0)
        return Fail(kUnrecognized, reason, "no exFAT name in the boot sector");
    for (int i = 11; i < 64; ++i) {
        if (s[i] != 0)
            return Fail(kUnrecognized, reason, "boot sector field that must be zero is not");
    }
    if (s[510] != 0x55 || s[511] != 0xAA)
        return Fail(kCorrupt, reason, "no boot signature");

    ExfatLayout l;
    unsigned sectorShift = s[108];
    unsigned clusterShift = s[109];
    if (sectorShift < 9 || sectorShift > 12)
        return Fail(kCorrupt, reason, "bad bytes-per-sector shift");
    // Keeps the cluster size at most 2^25 bytes: with 512-byte sectors (shift 9) the cluster shift
    // may be up to 16.
    if (clusterShift > 25 - sectorShift)
        return Fail(kCorrupt, reason, "bad sectors-per-cluster shift");
    l.bytesPerSector = 1u << sectorShift;
    l.clusterSize = 1u << (sectorShift + clusterShift);
    l.volumeSectors = Le64(s + 72);
    l.fatOffset = Le32(s + 80);
    l.fatLength = Le32(s + 84);
    l.heapOffset = Le32(s + 88);
    l.clusterCount = Le32(s + 92);
    l.rootCluster = Le32(s + 96);
    l.serial = Le32(s + 100);
    l.revision = Le16(s + 104);
    l.volumeFlags = Le16(s + 106);
    l.fatCount = s[110];
    if (l.fatCount != 1 && l.fatCount != 2)
        return Fail(kCorrupt, reason, "bad number of FATs");
    // Bit 0 of the volume flags selects the second FAT, but only when two exist.
    l.activeFat = (l.volumeFlags & 1) != 0 && l.fatCount == 2 ? 1 : 0;
    if (l.fatOffset < 24 || l.fatLength == 0)
        return Fail(kCorrupt, reason, "bad FAT position");
    if (l.clusterCount == 0 || l.clusterCount > 0xFFFFFFF5u)
        return Fail(kCorrupt, reason, "bad cluster count");
    // Each of clusterCount + 2 FAT entries takes 4 bytes; both sides are widened to 64 bits so
    // neither can overflow.
    if (static_cast<uint64_t>(l.fatLength) * l.bytesPerSector < (static_cast<uint64_t>(l.clusterCount) + 2) * 4)
        return Fail(kCorrupt, reason, "FAT too small for the cluster count");
    // fatEnd and heapEnd are in sectors; the heap must start after every FAT copy and end within
    // the volume.
    uint64_t fatEnd = l.fatOffset + static_cast<uint64_t>(l.fatLength) * l.fatCount;
    if (l.heapOffset < fatEnd)
        return Fail(kCorrupt, reason, "cluster heap overlaps the FAT");
    uint64_t heapEnd = l.heapOffset + (static_cast<uint64_t>(l.clusterCount) << clusterShift);
    if (heapEnd > l.volumeSectors)
        return Fail(kCorrupt, reason, "cluster heap larger than the volume");
    if (l.rootCluster < 2 || l.rootCluster > l.clusterCount + 1)
        return Fail(kCorrupt, reason, "root directory cluster out of range");
    // Checked in bytes against the source, so every cluster of the heap lies within it.
    if (!source.Contains(0, heapEnd * l.bytesPerSector))
        return Fail(kCorrupt, reason, "volume larger than its image or device");

    // The boot region is 12 sectors: 11 are summed, and the 12th holds copies of the sum.
    std::vector<uint8_t> region(static_cast<std::size_t>(l.bytesPerSector) * 12);
    if (const int error = source.Read(0, region.data(), region.size()); error != 0)
        return StatusFromReadError(error);
    uint32_t sum = BootChecksum(region.data(), l.bytesPerSector);
    // Every 4-byte word of the 12th sector must equal the sum; a 512-byte sector holds 128 of
    // them.
    for (uint32_t at = l.bytesPerSector * 11; at < l.bytesPerSector * 12; at += 4) {
        if (Le32(region.data() + at) != sum)
            return Fail(kCorrupt, reason, "boot region checksum does not match");
    }
    *layout = l;
    return platform::status::kSuccess;
}

} // namespace fsm::exfat
