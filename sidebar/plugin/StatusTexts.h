#pragma once
// The texts drawn on a volume's tile and handed to the host with it, the
// sidebar title's suffix and the about text.

#include <cstdint>
#include <string>
#include <vector>

#include "VolumeStatus.h"

namespace gds {

// String resources of the plug-in.
inline constexpr const char16_t* kTitleText = u"VelkLevel2";                                         // 113
extern const char16_t* const kAboutDescription;                                                       // 114
inline constexpr const char16_t* kPropertyPageTitle = u"VelkLevel2 plugin settings";                 // 117
extern const char16_t* const kDescriptionText;

// "Acquiring...", "", "Error: 21", or "<label>: 7.3" ("Level" for an empty label).
std::u16string FormatStateText(const VolumeStatus& entry, const std::u16string& label);
// "Highest ever used area: 45%" or "... unknown".
std::u16string FormatHighestUsed(const VolumeStatus& entry);
// "2 hrs ago", "1 day ago", "long ago" for the span now - time in seconds.
std::u16string FormatTimeAgo(int64_t span);
// The verdict for the entry's level, from the table every front end shares.
const char16_t* StatusCommentOf(const VolumeStatus& entry);
// The long text behind a tile: description, level, highest used area, comment.
std::u16string BuildDetailsText(const VolumeStatus& entry);
// What the sidebar title carries after "VelkLevel2" in its second display state.
std::u16string TitleSuffix(const std::vector<VolumeStatus>& list);
std::u16string AboutText(const std::u16string& versionText);

} // namespace gds
