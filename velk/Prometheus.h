#pragma once
// The scan results as metrics for the node exporter's textfile collector.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Results.h"
#include "platform/VolumeTable.h"

namespace velk {

// The text exposition format: HELP and TYPE once per metric, each metric's
// samples together, labelled by letter, file system, label, mount point and image file.
// A volume that was never measured gives only its error, status and end time:
// a level of 0 would read as a perfect disk.
std::string PrometheusText(const std::vector<VolumeResult>& results,
                           const std::function<platform::DriveFacts(char16_t letter)>& factsOf);

// A label value as the format wants it: backslash, double quote and line feed
// escaped; other controls and bytes that are not UTF-8 as the text output
// shows them ("\x1b"), so no control reaches the file raw.
std::string PrometheusLabelValue(const std::string& value);

} // namespace velk
