#pragma once
// Whether a temporary file a process of ours named with its pid was left by
// a process that is gone: the one rule every sweep of killed writers' files
// goes by (settings, report files, the metrics file).

#include <cstdint>

#include "Export.h"

namespace platform {

// True when no process has `pid`, or the one that has it started after
// `written` (the file's last change, seconds since the epoch): the pid was
// taken again. A process whose start cannot be told counts as the writer.
VELK_API bool WriterIsGone(long pid, int64_t written);

} // namespace platform
