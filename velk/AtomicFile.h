#pragma once
// Files that reach the disk whole or not at all: metrics a collector reads at
// any moment, pictures that replace older ones.

#include <string>

namespace velk {

// Writes `text` to a temporary file beside `path`, flushes it to the disk and
// renames it over `path`, so a reader sees the old file or the new one, never
// a part. False with *error in words when it could not; `path` is then untouched.
// The temporary is ".NAME.PID.XXXXXX"; those a killed writer left beside `path`
// are removed first (see SweepStaleTemporaries).
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);

// Whether a file can be made in the folder of `path` (tried and removed), so a
// run fails before a long scan rather than after it.
bool CanWriteBeside(const std::string& path, std::string* error);

// Removes the temporaries of `path` whose writer is gone: its pid names no
// process, or one that started after the temporary was last written (the pid
// was reused). Temporaries of writers that may still run are kept, and so is
// every other file. Returns how many were removed.
int SweepStaleTemporaries(const std::string& path);

} // namespace velk
