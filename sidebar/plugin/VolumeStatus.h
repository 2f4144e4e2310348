#pragma once
// What the plug-in knows about one listed volume: read by the tiles, the texts
// and the saved history, written by the acquisition worker under lock B.

#include <cstdint>
#include <string>

namespace gds {

enum class VolumeState : int32_t {
    None = 0,      // no level known, or the running scan's file pass has ended
    Acquired = 1,  // the fields are those of a finished scan
    Acquiring = 2, // a worker has been started for this volume
    Failed = 3,    // the volume could not be opened; level holds the error code
};

// The product's page on the maker's web server: what a tile opens while no
// analysis page is known. Empty when no engine library can be had.
std::u16string ProductSiteUrl();

struct VolumeStatus {
    std::u16string caption; // "C:\ 74.51GB; 35% free": its first character is the drive letter
    std::u16string details;
    VolumeState state = VolumeState::None;
    double level = -1.0;  // for Failed: the error code as an unsigned 32-bit number
    int64_t time = 0;     // calendar time the last acquisition started; 0: never
    std::u16string pageAddress = ProductSiteUrl();
    int32_t highestUsedPercent = -1;
    std::u16string warning; // the last scan read the volume only in part; not kept across runs
};

} // namespace gds
