#pragma once
// The letter map: which drive letter each volume gets. A volume keeps its
// letter across runs, remembered by its key (UUID, image path or device); a
// new volume takes the lowest letter from C that is neither taken nor
// remembered for another volume, then the lowest one not taken.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/VolumeTable.h"

namespace platform::volumes {

// remembered[i]: the key of the volume that had letter 'A' + i, or empty.
using RememberedLetters = std::array<std::string, 26>;

// Gives letters to the entries that have none, never one of `reserved` (bit n
// for letter 'A' + n); entries left without a letter (more volumes than
// letters) are dropped, and the table is sorted by letter. Returns the
// letters newly given, with their keys, for the caller to remember.
std::vector<std::pair<char16_t, std::string>> AssignLetters(std::vector<VolumeEntry>* table,
                                                            const RememberedLetters& remembered, uint32_t reserved);

} // namespace platform::volumes
