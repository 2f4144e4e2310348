#pragma once
// A duration in whole seconds, written with a time-span format:
//   %D  whole days, no leading zeros
//   %H  hours within the day, two digits
//   %M  minutes within the hour, two digits
//   %S  seconds within the minute, two digits
//   %%  a single "%"
// Any other character after "%" is dropped together with the "%"; everything
// else is copied. FormatTimeSpan(90061, u"%Dd, %H:%M:%S") is "1d, 01:01:01".

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace gui {

// The scan duration as the results dialog shows it.
inline constexpr std::u16string_view kScanDurationFormat = u"%Dd, %H:%M:%S";

VELK_API std::u16string FormatTimeSpan(int64_t seconds, std::u16string_view format);

} // namespace gui
