#pragma once
#include "platform/Export.h"
#include <string>
#include <string_view>

namespace platform {

// Names and labels come from the volume, so they may hold anything. Controls
// (C0, DEL, C1) and the marks that reorder or break what follows them on a
// line (bidirectional overrides and isolates, line separators) become
// "\xNN" (below U+0080) or "\uNNNN", so that neither a terminal nor a file
// shows them raw and a name cannot pass itself off as other text.
// `keepLineFeeds`: "\n" stays, for text made of lines.
VELK_API std::u16string EscapeControls(std::u16string_view text, bool keepLineFeeds = false);

} // namespace platform
