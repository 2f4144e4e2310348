#pragma once
// The scan results as metrics for the node exporter's textfile collector, and
// the one way they reach the disk: whole, or not at all.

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
                           const std::function<platform::VolumeFacts(char16_t letter)>& factsOf);

// A label value as the format wants it: backslash, double quote and line feed escaped.
std::string PrometheusLabelValue(const std::string& value);

// Writes `text` to a temporary file beside `path`, flushes it to the disk and
// renames it over `path`, so a reader sees the old file or the new one, never
// a part. False with *error in words when it could not; `path` is then untouched.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);

// Whether a file can be made in the folder of `path` (tried and removed), so a
// run fails before a long scan rather than after it.
bool CanWriteBeside(const std::string& path, std::string* error);

} // namespace velk
