#pragma once
// One listed volume, as worked out when the VolumeAccess was created.

#include <cstdint>
#include <optional>
#include <string>

namespace mountx {

constexpr std::size_t kVolumeTextUnits = 259; // label and file-system name, without terminator

struct VolumeRecord {
    char16_t driveLetter = 0;
    std::u16string fileSystemName;
    // Gigabytes of 2^30 bytes; empty when the free-space query failed, so that
    // no text ever shows a size nobody measured.
    std::optional<double> size;
    std::optional<uint64_t> totalBytes; // the same size in bytes
    uint32_t serialNumber = 0;
    std::u16string label;
    int pluginIndex = -1;
    std::optional<int> percentFree; // 0 to 100; empty when the free-space query failed
};

} // namespace mountx
