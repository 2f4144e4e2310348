/*
 * Builds the drive list by walking the logical-drive bitmask in letter order. Each drive is kept
 * only if its type passes the mask, its volume information can be read and a plug-in serves its
 * file system. Each kept drive becomes a VolumeRecord with clipped texts, a free share and a size.
 */
#include "VolumeList.h"

#include <cmath>

#include "PercentFree.h"
#include "platform/VolumeTable.h"

namespace mountx {

std::optional<DriveFreeSpace> QueryFreeSpace(char16_t driveLetter)
{
    const std::u16string root{driveLetter, u':', u'\\'};
    uint64_t freeBytes = 0, total = 0;
    // PercentFree gives 0 for a total of 0 bytes, so a zero-sized drive still yields a value here.
    if (!platform::GetDiskFreeSpace(root, &freeBytes, &total))
        return std::nullopt;
    return DriveFreeSpace{PercentFree(freeBytes, total), total};
}

std::vector<VolumeRecord> ListDrives(unsigned driveTypeMask, bool legacy, PluginSet& plugins,
                                     DriveCauses* causes)
{
    // A cause is kept only when the caller passed an array; slot 0 belongs to 'A'.
    const auto why = [&](char16_t letter, std::u16string cause) {
        if (causes)
            (*causes)[letter - u'A'] = std::move(cause);
    };
    std::vector<VolumeRecord> list;
    const uint32_t drives = platform::GetLogicalDrives();
    // Bit n is drive 'A' + n; starting at 2 means A: and B: are never listed, and listing stops at
    // kMaxVolumes.
    for (int n = 2; n < 32 && list.size() < kMaxVolumes; ++n) {
        if (!(drives & (1u << n)))
            continue;
        const char16_t letter = static_cast<char16_t>(u'A' + n);
        const std::u16string root{letter, u':', u'\\'};
        const unsigned type = platform::GetDriveType(root);
        // A type of 32 or more has no bit in the mask and is skipped; mask 8, for example, passes
        // type 3 alone.
        if (type >= 32 || !(driveTypeMask & (1u << type)))
            continue;
        if (legacy && type == platform::drive_type::kRemote)
            continue;
        VolumeRecord record;
        record.driveLetter = letter;
        // A drive whose volume information cannot be read is dropped; a cause is recorded only
        // when its drive facts can be read.
        if (!platform::GetVolumeInformation(root, &record.label, &record.serialNumber, &record.fileSystemName)) {
            platform::DriveFacts facts;
            if (platform::GetDriveFacts(letter, &facts))
                why(letter, facts.cause);
            continue;
        }
        // Every remote drive is matched as Network, whatever file system it reports.
        if (type == platform::drive_type::kRemote)
            record.fileSystemName = u"Network";
        record.label.resize(std::min(record.label.size(), kVolumeTextUnits));
        record.fileSystemName.resize(std::min(record.fileSystemName.size(), kVolumeTextUnits));
        const std::optional<DriveFreeSpace> space = QueryFreeSpace(letter);
        // Find loads plug-ins in order only until one matches, so listing maps no library past the
        // last one a drive needs.
        record.pluginIndex = plugins.Find(record.fileSystemName);
        if (record.pluginIndex < 0) {
            why(letter, record.fileSystemName + u" is not supported");
            continue;
        }
        // When the query failed, size and totalBytes stay empty; ldexp by -30 divides by 2^30, so
        // 80000000000 bytes gives about 74.506.
        if (space) {
            record.percentFree = space->percentFree;
            record.totalBytes = space->totalBytes;
            record.size = std::ldexp(static_cast<double>(space->totalBytes), -30);
        }
        list.push_back(std::move(record));
    }
    return list;
}

} // namespace mountx
