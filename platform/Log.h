#pragma once
// The log seam: libraries never print. What they have to tell (a damaged
// settings file, the errno text behind a status, a plug-in that would not
// load) goes here, and the front end decides what to show: it installs a
// sink, or reads what was kept.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"

namespace platform {

enum class LogLevel { Info, Warning, Error };

struct LogEntry {
    LogLevel level = LogLevel::Info;
    std::u16string text;
};

// Called for every entry, on the thread that logs it, while no lock of the
// platform library is held. Null: entries are kept (the last kLogKept) for
// RecentLog.
using LogSink = void (*)(LogLevel level, const char16_t* text, void* context);
VELK_API void SetLogSink(LogSink sink, void* context);

VELK_API void Log(LogLevel level, std::u16string_view text) noexcept;

// The entries kept while no sink was installed, oldest first.
constexpr std::size_t kLogKept = 256;
VELK_API std::vector<LogEntry> RecentLog();
VELK_API void ClearLog();

} // namespace platform
