#pragma once
#include "platform/Export.h"
#include <string>
#include <string_view>

namespace platform {

// Lone surrogates and invalid bytes become U+FFFD.
VELK_API std::string ToUtf8(std::u16string_view text);
VELK_API std::u16string ToUtf16(std::string_view text);

} // namespace platform
