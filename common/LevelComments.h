#pragma once
// The verdict that goes with a velk level: one table of status comments that
// every front end shows, so the sidebar's tiles and velk say the same words.

#include <cstddef>

inline constexpr std::size_t kStatusCommentCount = 14;
// Indexed 0 to 12 by the level, 13 for a volume that has no level yet.
extern const char16_t* const StatusComments[kStatusCommentCount];

// The index of a volume's comment: 13 when it has no level (not acquired);
// 12 above level 12.0; otherwise the level truncated toward zero. Levels below
// 0.0 (and a level that is not a number) count as 0, "The ideal Disk.".
std::size_t StatusCommentIndex(bool acquired, double level) noexcept;
const char16_t* StatusComment(bool acquired, double level) noexcept;
