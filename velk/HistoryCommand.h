#pragma once
// The level history as the command line uses it: scans appended after `scan`,
// and the `history` command.

#include <cstdio>
#include <vector>

#include "Options.h"
#include "Results.h"

namespace velk {

// Appends every scanned volume's results. False when one could not be kept
// (no place for the history, a full disk, an I/O error): the cause is told on
// `err`, and the run fails, as a report file that could not be written does.
bool AppendToHistory(const std::vector<VolumeResult>& results, std::FILE* err);

int RunHistory(const Options& options, std::FILE* out, std::FILE* err);

} // namespace velk
