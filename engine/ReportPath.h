#pragma once
#include <string>

namespace engine {

// Where a report file named `name` is created: a relative name lands in
// `folder` (when one is set), an absolute one stays where it points.
std::u16string ReportPath(const std::u16string& folder, const std::u16string& name);

// The Win32 status of a report-file operation that has just failed, from the
// errno it left (the caller clears errno first). No errno means the text held
// a unit the one-byte file cannot store.
int ReportFailureStatus(int errnoValue);

} // namespace engine
