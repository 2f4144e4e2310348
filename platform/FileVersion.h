#pragma once
// The version information a binary carries (see velk_embed_file_version in
// FileVersion.cmake), read from the binary's file alone.
#include "platform/Export.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The "FileVersion" text of the binary at `path`, as embedded ("3, 13, 0, 0");
// empty when the file cannot be read or carries none.
VELK_API std::u16string ReadFileVersionText(const std::filesystem::path& path);

// The version as the program shows it: ", " becomes "." and then every ".0"
// goes ("3, 13, 0, 0" -> "3.13", "3, 0, 0, 1" -> "3.1", "3, 10, 0, 0" -> "3.10").
VELK_API std::u16string ShortVersion(std::u16string_view fileVersionText);

// ShortVersion of the binary at `path`; empty when unreadable.
VELK_API std::u16string ReadProgramVersion(const std::filesystem::path& path);

// ShortVersion of the running program's own file.
VELK_API std::u16string ReadProgramVersion();

} // namespace platform
