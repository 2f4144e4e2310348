/*
 * Turns scan results into text for a terminal and into ordered JSON documents, and does the same
 * for the volume list. Every text read from a volume goes through TerminalText before printing,
 * and through ToUtf8 before JSON. VolumeJson gives an unscanned volume the same keys with null or
 * empty values, so the document's shape does not depend on whether the scan ran. ScanDocument and
 * ListDocument only build values; PrintJson is the one place that serializes them.
 */
#include "Results.h"

#include <cinttypes>
#include <cmath>

#include "platform/ControlText.h"
#include "platform/Utf.h"

namespace velk {

// Rounds to the nearest tenth, with halves going away from zero: 2.349 gives round(23.49) = 23, so
// 2.3; 0.25 gives round(2.5) = 3, so 0.3.
double OneDecimal(double level) { return std::round(level * 10.0) / 10.0; }

namespace {

using Json = nlohmann::ordered_json;

// Text lists this many of the volume's log messages; JSON all the engine kept.
constexpr std::size_t kVolumeLogLines = 10;

// The product is taken in double, so it does not overflow int64, and is then scaled by 2^-30:
// 262144 clusters of 4096 bytes give 1.00.
double Gigabytes(int64_t clusters, int64_t clusterSize)
{
    return std::ldexp(static_cast<double>(clusters) * static_cast<double>(clusterSize), -30);
}

Json Text(std::u16string_view text) { return platform::ToUtf8(text); }

Json Optional(const std::optional<std::u16string>& text) { return text ? Text(*text) : Json(nullptr); }

Json Texts(const std::vector<std::u16string>& texts)
{
    Json list = Json::array();
    for (const std::u16string& text : texts)
        list.push_back(Text(text));
    return list;
}

// "unknown" covers a value outside the listed enumerators.
const char* KindName(platform::VolumeKind kind)
{
    switch (kind) {
    case platform::VolumeKind::Mount: return "mount";
    case platform::VolumeKind::Remote: return "remote";
    case platform::VolumeKind::Image: return "image";
    case platform::VolumeKind::ProcessImage: return "process_image";
    case platform::VolumeKind::TableFile: return "table_file";
    }
    return "unknown";
}

const char* DriveTypeName(unsigned type)
{
    switch (type) {
    case platform::drive_type::kRemovable: return "removable";
    case platform::drive_type::kFixed: return "fixed";
    case platform::drive_type::kRemote: return "remote";
    case platform::drive_type::kCdrom: return "cdrom";
    case platform::drive_type::kRamdisk: return "ramdisk";
    default: return "unknown";
    }
}

// JSON has no NaN or infinity, so a factor that is not finite is written as null.
Json Number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The label is padded to 24 columns so the values of successive lines line up.
void Line(std::FILE* out, const char* label, const std::string& text)
{
    std::fprintf(out, "  %-24s %s\n", label, text.c_str());
}

// Histogram class i covers clusterSize << (i-1) up to twice that. With 4096-byte clusters, class 1
// is 4096 to 8192 and class 3 is 16384 to 32768. The last class has no upper bound, so its
// to_bytes is null. The loop starts at 1, so class 0 is never written, and empty classes are left
// out.
Json FreeSpaceJson(const FreeSpace& f)
{
    const uint64_t clusterSize = f.clusterSize;
    Json classes = Json::array();
    for (int i = 1; i < kFreeSpaceClasses; ++i) {
        const FreeSpaceClass& c = f.classes[static_cast<std::size_t>(i)];
        if (c.extents == 0)
            continue;
        const uint64_t from = clusterSize << (i - 1);
        classes.push_back({{"from_bytes", from},
                           {"to_bytes", i == kFreeSpaceClasses - 1 ? Json(nullptr) : Json(from * 2)},
                           {"extents", c.extents},
                           {"clusters", c.clusters},
                           {"percent", static_cast<double>(c.clusters) * 100.0 / static_cast<double>(f.freeClusters)}});
    }
    // Smallest and largest are converted from clusters to bytes; the average keeps its fraction
    // here, unlike the text output.
    return {{"free_clusters", f.freeClusters},
            {"free_extents", f.extents},
            {"smallest_extent_bytes", static_cast<uint64_t>(f.smallest) * clusterSize},
            {"largest_extent_bytes", static_cast<uint64_t>(f.largest) * clusterSize},
            {"average_extent_bytes", f.AverageClusters() * static_cast<double>(clusterSize)},
            {"histogram", std::move(classes)}};
}

// Prints the reason when the free space was asked for but not counted; otherwise prints one
// summary line, then the histogram lines indented under it.
void PrintFreeSpace(std::FILE* out, const VolumeResult& r)
{
    if (!r.freeSpace) {
        Line(out, "Free space:", "not counted: " + TerminalText(r.freeSpaceError));
        return;
    }
    const FreeSpace& f = *r.freeSpace;
    // In KB as e2freefrag gives them, the average of whole clusters.
    const auto kb = [&f](uint64_t clusters) { return clusters * f.clusterSize >> 10; };
    // A whole number of clusters per extent, 0 when there are no extents so nothing is divided by
    // zero: 1000 clusters over 3 extents give 333.
    const uint64_t average = f.extents == 0 ? 0 : static_cast<uint64_t>(f.freeClusters) / f.extents;
    char text[160];
    std::snprintf(text, sizeof text,
                  "%" PRIu64 " extents, %" PRId64 " clusters: smallest %" PRIu64 " KB, largest %" PRIu64
                  " KB, average %" PRIu64 " KB",
                  f.extents, f.freeClusters, kb(static_cast<uint64_t>(f.smallest)),
                  kb(static_cast<uint64_t>(f.largest)), kb(average));
    Line(out, "Free space:", text);
    for (const std::string& line : FreeSpaceHistogramLines(f))
        std::fprintf(out, "    %s\n", line.c_str());
}

// The keys are written in a fixed order, which ordered_json keeps. summary_error and
// free_space_error are added only for a scanned volume and only when they apply, so scripts must
// treat them as optional.
Json VolumeJson(const VolumeResult& r)
{
    Json v;
    v["letter"] = r.letter ? Text(std::u16string(1, *r.letter)) : Json(nullptr);
    v["description"] = Text(r.description);
    v["file_system"] = Optional(r.fileSystem);
    v["image_path"] = r.imagePath ? Json(*r.imagePath) : Json(nullptr);
    v["partition"] = r.partition ? Json(*r.partition) : Json(nullptr);
    v["partition_offset"] = r.partitionOffset ? Json(*r.partitionOffset) : Json(nullptr);
    v["status"] = r.status;
    v["error"] = r.error.empty() ? Json(nullptr) : Text(r.error);
    // An unscanned volume keeps every key a scanned one has: null for figures, empty arrays and
    // zero counts for lists. Its warnings are still given.
    if (!r.scanned) {
        for (const char* name : {"interrupted", "velk_level", "status_comment", "files_scanned", "clusters_in_use",
                                 "cluster_size", "total_clusters", "highest_cluster_used", "highest_cluster_percent",
                                 "scan_duration_seconds", "overlap_warning", "summary_file", "problem_report_file",
                                 "dump_file", "analysis_url", "factors"})
            v[name] = nullptr;
        v["top_files"] = Json::array();
        v["warnings"] = Texts(r.warnings);
        v["volume_log"] = Json::array();
        v["volume_log_count"] = 0;
        v["bitmap_chunks"] = 0;
        v["bitmap_chunks_from_map"] = 0;
        v["walk_status"] = nullptr;
        v["incomplete"] = nullptr;
        v["free_space"] = nullptr;
        return v;
    }
    v["interrupted"] = r.interrupted;
    // The same rounding the text output shows, so the two renderings agree.
    v["velk_level"] = OneDecimal(r.velkLevel);
    v["status_comment"] = r.statusComment.empty() ? Json(nullptr) : Text(r.statusComment);
    v["files_scanned"] = r.filesScanned;
    v["clusters_in_use"] = r.clustersInUse;
    v["cluster_size"] = r.clusterSize;
    v["total_clusters"] = r.totalClusters;
    v["highest_cluster_used"] = r.highestClusterUsed;
    v["highest_cluster_percent"] = r.highestClusterPercent;
    v["scan_duration_seconds"] = r.scanDurationSeconds;
    v["overlap_warning"] = Optional(r.overlapWarning);
    v["summary_file"] = Optional(r.summaryFile);
    if (r.summaryError)
        v["summary_error"] = Text(*r.summaryError);
    v["problem_report_file"] = Optional(r.problemReportFile);
    v["dump_file"] = Optional(r.dumpFile);
    v["analysis_url"] = Text(r.analysisUrl);
    v["factors"] = {{"files", Number(r.files)}, {"used_runs", Number(r.usedRuns)}, {"free_runs", Number(r.freeRuns)}};
    Json top = Json::array();
    for (const TopFile& f : r.topFiles)
        top.push_back({{"path", Text(f.path)}, {"extents", f.extents}, {"contribution", Number(f.contribution)}});
    v["top_files"] = std::move(top);
    v["warnings"] = Texts(r.warnings);
    v["volume_log"] = Texts(r.volumeLog);
    v["volume_log_count"] = r.volumeLogCount;
    v["bitmap_chunks"] = r.bitmapChunks;
    v["bitmap_chunks_from_map"] = r.bitmapChunksFromMap;
    v["walk_status"] = r.walkStatus;
    v["incomplete"] = r.Incomplete();
    v["free_space"] = r.freeSpace ? FreeSpaceJson(*r.freeSpace) : Json(nullptr);
    // Present only when free space was asked for and could not be counted.
    if (r.freeSpaceAsked && !r.freeSpace)
        v["free_space_error"] = Text(r.freeSpaceError);
    return v;
}

} // namespace

// Each field is the remainder of the next larger unit, taken with integer division. For 3725: 0
// days; hours 3725/3600 - 0 = 1; minutes 62 - 60*1 = 2; seconds 3725 - 60*62 = 5. This gives "0d,
// 01:02:05".
std::string FormatDuration(int64_t s)
{
    const int64_t days = s / 86400;
    char text[64];
    std::snprintf(text, sizeof text, "%" PRId64 "d, %02" PRId64 ":%02" PRId64 ":%02" PRId64, days,
                  s / 3600 - 24 * days, s / 60 - 60 * (s / 3600), s - 60 * (s / 60));
    return text;
}

std::string TerminalText(std::u16string_view text)
{
    return platform::ToUtf8(platform::EscapeControls(text));
}

// Volumes are separated by one blank line, with none before the first. An unscanned volume prints
// only its description and error.
void PrintText(std::FILE* out, const std::vector<VolumeResult>& results)
{
    bool first = true;
    for (const VolumeResult& r : results) {
        if (!first)
            std::fputc('\n', out);
        first = false;
        std::fprintf(out, "%s\n", TerminalText(r.description).c_str());
        if (!r.scanned) {
            std::fprintf(out, "  Not scanned: %s\n", TerminalText(r.error).c_str());
            continue;
        }
        std::fprintf(out, "  %s\n", r.interrupted ? "Computation interrupted." : "Computation finished.");
        char level[32];
        // An interrupted scan's level is marked partial, because its figures cover only what was
        // read before the stop.
        std::snprintf(level, sizeof level, "%.1f%s", r.velkLevel, r.interrupted ? " (partial)" : "");
        Line(out, "Velk level:", level);
        if (!r.statusComment.empty())
            Line(out, "Verdict:", TerminalText(r.statusComment));
        if (r.overlapWarning)
            Line(out, "Warning:", TerminalText(*r.overlapWarning));
        for (const std::u16string& warning : r.warnings)
            Line(out, "Warning:", TerminalText(warning));
        for (std::size_t i = 0; i < r.volumeLog.size() && i < kVolumeLogLines; ++i)
            Line(out, "Volume log:", TerminalText(r.volumeLog[i]));
        // Counts what the engine logged beyond the lines printed. For example, a count of 14 with
        // 12 kept and 10 printed gives "... and 4 more messages".
        const int64_t unshown = r.volumeLogCount - static_cast<int64_t>(std::min(r.volumeLog.size(), kVolumeLogLines));
        if (unshown > 0)
            Line(out, "Volume log:", "... and " + std::to_string(unshown) + " more message" + (unshown == 1 ? "" : "s"));
        std::fprintf(out, "  Files scanned:           %" PRId64 "\n", r.filesScanned);
        std::fprintf(out, "  Volume usage:            %" PRId64 " clusters/%.2f GB\n", r.clustersInUse,
                     Gigabytes(r.clustersInUse, r.clusterSize));
        std::fprintf(out, "  Highest cluster used at: %" PRId64 "/%.2f GB (%" PRId64 "%% of %" PRId64 " clusters)\n",
                     r.highestClusterUsed, Gigabytes(r.highestClusterUsed, r.clusterSize), r.highestClusterPercent,
                     r.totalClusters);
        Line(out, "Scan duration:", FormatDuration(r.scanDurationSeconds));
        // Shows the summary file's path, else why it could not be written, else "no".
        Line(out, "Summary log:", r.summaryFile    ? TerminalText(*r.summaryFile)
                                  : r.summaryError ? TerminalText(*r.summaryError)
                                                   : std::string("no"));
        if (r.problemReportFile)
            Line(out, "Debug log:", TerminalText(*r.problemReportFile));
        if (r.dumpFile)
            Line(out, "Extent dump:", TerminalText(*r.dumpFile));
        // The analysis link is left out for an interrupted scan.
        if (!r.interrupted)
            Line(out, "Analysis:", TerminalText(r.analysisUrl));
        std::fprintf(out, "  Score: files %.4g x used runs %.4g x free runs %.4g\n", r.files, r.usedRuns, r.freeRuns);
        if (r.freeSpaceAsked)
            PrintFreeSpace(out, r);
        if (!r.topFiles.empty()) {
            std::fprintf(out, "  Files that add most to the file term:\n");
            for (const TopFile& f : r.topFiles)
                std::fprintf(out, "    %10.4f  %6u extents  %s\n", f.contribution, f.extents, TerminalText(f.path).c_str());
        }
    }
}

// Image kinds read "image PATH partition N on MOUNT", where the partition and mount parts appear
// only when set. A mount reads "MOUNT (SOURCE)", preferring the image path over the device.
// Anything else is the device, else the image path, which may leave the result empty.
std::string WhatItIs(const platform::DriveFacts& f)
{
    using platform::VolumeKind;
    std::string what;
    if (f.kind == VolumeKind::Image || f.kind == VolumeKind::ProcessImage) {
        what = "image " + f.imagePath;
        if (f.partition != 0)
            what += " partition " + std::to_string(f.partition);
        if (!f.mountPoint.empty())
            what += " on " + f.mountPoint;
    } else if (!f.mountPoint.empty()) {
        what = f.mountPoint;
        const std::string& source = f.imagePath.empty() ? f.device : f.imagePath;
        if (!source.empty())
            what += " (" + source + ")";
    } else {
        what = !f.device.empty() ? f.device : f.imagePath;
    }
    return what;
}

// WhatItIs returns UTF-8, so it is converted to UTF-16 only to pass through the same control
// escaping as the other columns.
void PrintListText(std::FILE* out, const std::vector<ListedDrive>& volumes)
{
    for (const ListedDrive& v : volumes)
        std::fprintf(out, "%-40s %-28s %s\n", TerminalText(v.description).c_str(), TerminalText(v.caption).c_str(),
                     TerminalText(platform::ToUtf16(WhatItIs(v.facts))).c_str());
}

Json ScanDocument(const std::vector<VolumeResult>& results, const std::vector<std::u16string>& pluginFailures)
{
    Json volumes = Json::array();
    for (const VolumeResult& r : results)
        volumes.push_back(VolumeJson(r));
    return {{"volumes", std::move(volumes)}, {"plugin_failures", Texts(pluginFailures)}};
}

Json ListDocument(const std::vector<ListedDrive>& volumes, const std::vector<UnlistedDrive>& unlisted,
                  const std::vector<std::u16string>& pluginFailures)
{
    // An empty path becomes null rather than "".
    const auto path = [](const std::string& p) { return p.empty() ? Json(nullptr) : Json(p); };
    Json list = Json::array();
    for (const ListedDrive& v : volumes) {
        const platform::DriveFacts& f = v.facts;
        list.push_back({{"letter", Text(std::u16string(1, v.letter))},
                        {"description", Text(v.description)},
                        {"caption", Text(v.caption)},
                        {"file_system", f.fileSystemName.empty() ? Json(nullptr) : Text(f.fileSystemName)},
                        {"total_bytes", v.totalBytes ? Json(*v.totalBytes) : Json(nullptr)},
                        {"kind", KindName(f.kind)},
                        {"drive_type", DriveTypeName(f.driveType)},
                        {"mount_point", path(f.mountPoint)},
                        {"device", path(f.device)},
                        {"image_path", path(f.imagePath)},
                        {"partition", f.partition != 0 ? Json(f.partition) : Json(nullptr)},
                        {"partition_offset", f.partition != 0 ? Json(f.partitionOffset) : Json(nullptr)}});
    }
    Json left = Json::array();
    for (const UnlistedDrive& d : unlisted)
        left.push_back({{"letter", Text(std::u16string(1, d.letter))}, {"cause", Text(d.cause)}});
    return {{"volumes", std::move(list)}, {"not_listed", std::move(left)}, {"plugin_failures", Texts(pluginFailures)}};
}

void PrintJson(std::FILE* out, const Json& document)
{
    // Text comes from UTF-16 through ToUtf8, so it is valid UTF-8; replace
    // rather than throw should that ever not hold.
    const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
    std::fprintf(out, "%s\n", text.c_str());
}

} // namespace velk
