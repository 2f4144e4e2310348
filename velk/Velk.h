#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace velk {

// Exit statuses, as --help tells them.
constexpr int kExitDone = 0;
// A volume could not be opened, a scan was stopped, a report file could not be
// written, nothing was there to scan, or a library is missing.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Every volume was measured, but at least one not everywhere (a failed read,
// damage where files lie, a bitmap it could not read): its figures may be
// wrong (see its warnings).
constexpr int kExitDoubtful = 3;

int RunVelk(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace velk
