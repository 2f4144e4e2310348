#include "Prometheus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "platform/Utf.h"

namespace velk {
namespace {

struct Labelled {
    std::string labels; // {letter="C",...}
    const VolumeResult* result;
};

std::string Number(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string Number(int64_t value) { return std::to_string(value); }

std::string Labels(const VolumeResult& r, const platform::DriveFacts& facts)
{
    const std::string letter = r.letter ? platform::ToUtf8(std::u16string(1, *r.letter)) : std::string();
    std::u16string fileSystem = r.fileSystem ? *r.fileSystem : facts.fileSystemName;
    // An image that could not be attached has no letter: its path tells it apart.
    const std::string image = !facts.imagePath.empty() ? facts.imagePath
                              : r.letter               ? std::string()
                                                       : platform::ToUtf8(r.description);
    return "{letter=\"" + PrometheusLabelValue(letter) + "\",file_system=\"" +
           PrometheusLabelValue(platform::ToUtf8(fileSystem)) + "\",label=\"" +
           PrometheusLabelValue(platform::ToUtf8(facts.label)) + "\",mount_point=\"" +
           PrometheusLabelValue(facts.mountPoint) + "\",image=\"" + PrometheusLabelValue(image) + "\"}";
}

// The bytes of the UTF-8 sequence a lead byte starts; 0 for a byte no sequence starts with.
std::size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead < 0xE0)
        return 2;
    if (lead >= 0xE0 && lead < 0xF0)
        return 3;
    if (lead >= 0xF0 && lead < 0xF5)
        return 4;
    return 0;
}

struct Metric {
    const char* name;
    const char* help;
    bool measured; // only for volumes that were scanned
    std::function<std::string(const VolumeResult&)> value;
};

} // namespace

std::string PrometheusLabelValue(const std::string& value)
{
    // The format takes only \\, \" and \n after a backslash, and a collector
    // drops the whole file for a label that is not UTF-8. Every other control
    // (ESC, BEL, ...), the marks that reorder a line, and a byte that is not
    // UTF-8 are written as the text output writes them, "\x1b" or "\u202e",
    // the backslash escaped: a dashboard shows them, never acts on them.
    const auto unsafe = [](char32_t u) {
        return u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x061C || u == 0x200E || u == 0x200F ||
               (u >= 0x2028 && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    };
    const auto shown = [](const char* format, unsigned code) {
        char text[16];
        std::snprintf(text, sizeof text, format, code);
        return std::string(text);
    };
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        const auto byte = static_cast<unsigned char>(value[i]);
        const std::size_t length = SequenceLength(byte);
        char32_t code = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        bool valid = length > 0 && i + length <= value.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(value[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        valid = valid && !(length == 3 && code < 0x800) && !(length == 4 && (code < 0x10000 || code > 0x10FFFF)) &&
                !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            out += shown("\\\\x%02x", byte);
            ++i;
            continue;
        }
        if (code == '\\')
            out += "\\\\";
        else if (code == '"')
            out += "\\\"";
        else if (code == '\n')
            out += "\\n";
        else if (unsafe(code))
            out += shown(code < 0x80 ? "\\\\x%02x" : "\\\\u%04x", static_cast<unsigned>(code));
        else
            out.append(value, i, length);
        i += length;
    }
    return out;
}

std::string PrometheusText(const std::vector<VolumeResult>& results,
                           const std::function<platform::DriveFacts(char16_t letter)>& factsOf)
{
    // A volume named twice is scanned twice; two samples with one label set
    // would make the collector drop the whole file, so the later scan stands.
    std::vector<Labelled> volumes;
    for (const VolumeResult& r : results) {
        Labelled v{Labels(r, r.letter ? factsOf(*r.letter) : platform::DriveFacts{}), &r};
        const auto same = std::find_if(volumes.begin(), volumes.end(),
                                       [&](const Labelled& o) { return o.labels == v.labels; });
        if (same != volumes.end())
            *same = v;
        else
            volumes.push_back(v);
    }
    // The level as it is shown and stored: one decimal.
    const auto level = [](const VolumeResult& r) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", r.velkLevel);
        return std::string(text);
    };
    const Metric metrics[] = {
        {"velk_level", "Velk level of the volume: log10 of the product of the three factors, plus one (0 = no fragmentation).", true, level},
        {"velk_factor_files", "Files factor: how split up the files are (0 when nothing was counted).", true,
         [](const VolumeResult& r) { return Number(r.files); }},
        {"velk_factor_used_runs", "Used-runs factor: effective number of runs of used clusters.", true,
         [](const VolumeResult& r) { return Number(r.usedRuns); }},
        {"velk_factor_free_runs", "Free-runs factor: effective number of runs of free clusters below the highest used one.", true,
         [](const VolumeResult& r) { return Number(r.freeRuns); }},
        {"velk_files_scanned", "Files the scan read.", true, [](const VolumeResult& r) { return Number(r.filesScanned); }},
        {"velk_clusters_in_use", "Clusters in use.", true, [](const VolumeResult& r) { return Number(r.clustersInUse); }},
        {"velk_clusters_total", "Clusters of the volume.", true, [](const VolumeResult& r) { return Number(r.totalClusters); }},
        {"velk_cluster_size_bytes", "Bytes per cluster.", true, [](const VolumeResult& r) { return Number(r.clusterSize); }},
        {"velk_highest_cluster_percent", "Position of the highest cluster in use, in percent of the volume.", true,
         [](const VolumeResult& r) { return Number(r.highestClusterPercent); }},
        {"velk_scan_duration_seconds", "Duration of the scan's file pass.", true,
         [](const VolumeResult& r) { return Number(r.scanDurationSeconds); }},
        {"velk_scan_interrupted", "1 when the scan was stopped before its end: its figures are partial.", true,
         [](const VolumeResult& r) { return Number(int64_t{r.interrupted ? 1 : 0}); }},
        {"velk_scan_incomplete", "1 when the volume could not be read everywhere: its figures leave out what it did not give.", true,
         [](const VolumeResult& r) { return Number(int64_t{r.Incomplete() ? 1 : 0}); }},
        {"velk_scan_end_time_seconds", "When the scan of the volume ended, in seconds since the epoch.", false,
         [](const VolumeResult& r) { return Number(r.scanEndTime); }},
        {"velk_scan_error", "1 when the volume could not be opened or scanned.", false,
         [](const VolumeResult& r) { return Number(int64_t{r.scanned && r.status == 0 ? 0 : 1}); }},
        {"velk_scan_status", "Status of the volume's opening or reading: 0, or the error code.", false,
         [](const VolumeResult& r) { return Number(int64_t{r.status}); }},
    };
    std::string text;
    for (const Metric& m : metrics) {
        std::string samples;
        for (const Labelled& v : volumes)
            if (v.result->scanned || !m.measured)
                samples += std::string(m.name) + v.labels + " " + m.value(*v.result) + "\n";
        if (samples.empty())
            continue;
        text += std::string("# HELP ") + m.name + " " + m.help + "\n# TYPE " + m.name + " gauge\n" + samples;
    }
    return text;
}

} // namespace velk
