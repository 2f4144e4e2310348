#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

struct ScanSummary {
    std::u16string header;
    double velkLevel = 0.0;
    int64_t filesScanned = 0;
    int64_t clustersInUse = 0;
    uint32_t clusterSize = 1;
    int64_t highestClusterUsed = 0;
    int64_t scanDurationSeconds = 0;
    const std::vector<std::u16string>* warnings = nullptr;
    bool overlap = false;
};

// Writes the summary file: 0, or the Win32 status of the first error of the
// file (no file is left then). An existing file of that name stays as it is:
// the summary takes the next free numbered name, which `*written` gets.
// Controls in the header (line feeds aside) and the warnings are written
// escaped, as the command line shows them.
int WriteSummary(const std::u16string& path, const ScanSummary& summary, std::u16string* written);

// "%Dd, %H:%M:%S" of a duration in whole seconds: 3725 -> "0d, 01:02:05".
std::u16string DurationText(int64_t seconds);

} // namespace engine
