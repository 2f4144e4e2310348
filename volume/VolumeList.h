#pragma once
// Lists the drives a VolumeAccess offers: those whose type passes the mask,
// whose volume information can be read and whose file system a plug-in serves.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "PluginSet.h"
#include "VolumeRecord.h"

namespace mountx {

constexpr std::size_t kMaxVolumes = 32;

// causes[n]: why the drive of letter 'A' + n that passed the mask is not listed.
using DriveCauses = std::array<std::u16string, 26>;

std::vector<VolumeRecord> ListDrives(unsigned driveTypeMask, bool legacy, PluginSet& plugins,
                                     DriveCauses* causes = nullptr);

struct DriveFreeSpace {
    int percentFree = 0;
    uint64_t totalBytes = 0;
};

// Queries the free space of a drive's root; nothing when the query fails.
std::optional<DriveFreeSpace> QueryFreeSpace(char16_t driveLetter);

} // namespace mountx
