#pragma once
#include <cstdint>

namespace mountx {

// Percent free is used in the volume caption. Truncated toward zero, except that
// a value above 0.5 and below 1 gives 1. A volume of 0 bytes has none free.
int PercentFree(uint64_t freeBytes, uint64_t totalBytes);

} // namespace mountx
