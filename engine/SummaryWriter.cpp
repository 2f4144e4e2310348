/*
 * Writes the plain-text scan summary: the escaped header, the level, the file count, the usage and
 * highest used cluster both in clusters and in gigabytes, the duration, any warnings and, after an
 * overlap, an advice line. WriteSummary clears *written first and fills it only after a successful
 * commit, so a nonzero return leaves it empty.
 */
#include "SummaryWriter.h"

#include <cerrno>

#include "ReportPath.h"
#include "platform/ControlText.h"
#include "platform/Format.h"
#include "platform/ReportFile.h"

namespace engine {

namespace {

double Gigabytes(int64_t clusters, uint32_t clusterSize)
{
    // A gigabyte here is 2^30 bytes: 262144 clusters of 4096 bytes give 1.00.
    return static_cast<double>(clusters) * static_cast<double>(clusterSize) * (1.0 / (1 << 30));
}

} // namespace

std::u16string DurationText(int64_t t)
{
    // Each field keeps only what is left after its larger unit: 90061 seconds give 1 day, 25 - 24
    // = 1 hour, 1501 - 1500 = 1 minute and 1 second, so "1d, 01:01:01".
    const long days = static_cast<long>(t / 86400);
    const long hours = static_cast<long>(t / 3600 - 24 * (t / 86400));
    const long minutes = static_cast<long>(t / 60 - 60 * (t / 3600));
    const long seconds = static_cast<long>(t - 60 * (t / 60));
    return platform::Format(u"%ldd, %02ld:%02ld:%02ld", days, hours, minutes, seconds);
}

int WriteSummary(const std::u16string& path, const ScanSummary& s, std::u16string* written)
{
    written->clear();
    platform::ReportFile file;
    errno = 0;
    if (!file.Create(path))
        return ReportFailureStatus(errno);
    std::u16string text = platform::EscapeControls(s.header, true);
    text += platform::Format(u"Velk level: %.1f\n", s.velkLevel);
    text += platform::Format(u"Files scanned: %I64d\n", s.filesScanned);
    text += platform::Format(u"Volume usage: %I64d clusters/%.2f GB\n", s.clustersInUse,
                             Gigabytes(s.clustersInUse, s.clusterSize));
    text += platform::Format(u"Highest cluster used at: %I64d/%.2f GB\n", s.highestClusterUsed,
                             Gigabytes(s.highestClusterUsed, s.clusterSize));
    text += platform::Format(u"Scan duration: %s\n", DurationText(s.scanDurationSeconds).c_str());
    if (s.warnings != nullptr && !s.warnings->empty()) {
        text += u"Warnings:\n";
        for (const std::u16string& warning : *s.warnings)
            text += platform::EscapeControls(warning) + u"\n";
    }
    if (s.overlap)
        text += u"Run scandisk/checkdisk to solve the problem.";
    errno = 0;
    if (!file.Write(text)) {
        // The status is taken from errno before Discard runs, so it names the write's failure, and
        // the partial file is dropped.
        const int status = ReportFailureStatus(errno);
        file.Discard();
        return status;
    }
    errno = 0;
    if (!file.Commit())
        return ReportFailureStatus(errno);
    *written = file.CommittedPath();
    return 0;
}

} // namespace engine
