#pragma once
// IStream over memory: what the host saves a plug-in's state into and loads
// it back from.

#include <cstdint>
#include <vector>

#include "sidebar/com/Interfaces.h"

namespace com {

// A stream holding `bytes`, positioned at 0. Writes past `writeLimit` bytes
// fail with STG_E_MEDIUMFULL (after writing what fits), so that callers can be
// tested against a full medium.
VELK_API HRESULT CreateMemoryStream(std::vector<uint8_t> bytes, IStream** stream,
                                   uint64_t writeLimit = UINT64_MAX);

// The whole content of any stream (its position is left at the end).
VELK_API HRESULT ReadWholeStream(IStream* stream, std::vector<uint8_t>* bytes);

} // namespace com
