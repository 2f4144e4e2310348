#pragma once
// The level history as the command line uses it: scans appended after `scan`,
// and the `history` command.

#include <cstdio>
#include <vector>

#include "Options.h"
#include "Results.h"

namespace velk {

// Appends every scanned volume's results; a failure is told on `err` and
// leaves the scan's outcome alone.
void AppendToHistory(const std::vector<VolumeResult>& results, std::FILE* err);

int RunHistory(const Options& options, std::FILE* out, std::FILE* err);

} // namespace velk
