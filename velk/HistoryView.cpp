/*
 * Turns the level history's records into one history per volume and shows them. GroupHistory drops
 * interrupted scans, keeps only the asked-for identities, orders each volume's scans by end time,
 * and sets change from the last two levels. PrintHistoryText and HistoryDocument both take letter,
 * label and file system from the latest scan. Sparkline draws one volume's recent levels in eight
 * block heights.
 */
#include "HistoryView.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Results.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

namespace velk {
namespace {

// The table's sparkline shows at most the 24 latest scans of a volume.
constexpr std::size_t kSparkWidth = 24;

// Formats local time to the minute as year-month-day hour:minute, so it fits the table's
// 16-character column.
std::string Date(int64_t seconds)
{
    const platform::LocalTime t = platform::ToLocalTime(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return text;
}

std::string Shown(const std::string& text) { return TerminalText(platform::ToUtf16(text)); }

} // namespace

std::vector<VolumeHistory> GroupHistory(const std::vector<HistoryRecord>& records,
                                        const std::vector<std::string>& volumes)
{
    std::map<std::string, std::size_t> at;
    std::vector<VolumeHistory> history;
    for (const HistoryRecord& r : records) {
        if (r.interrupted)
            continue; // a partial level is no measurement of the volume
        if (!volumes.empty() && std::find(volumes.begin(), volumes.end(), r.volume) == volumes.end())
            continue;
        // Emplace keeps the index of a volume's first record, so every later record of the same
        // identity lands in that entry.
        auto [it, added] = at.emplace(r.volume, history.size());
        if (added)
            history.push_back({r.volume, {}, {}});
        history[it->second].scans.push_back(r);
    }
    for (VolumeHistory& v : history) {
        // The sort is stable, so scans with equal end times keep the order the records came in.
        // The change at the next line then compares the two latest.
        std::stable_sort(v.scans.begin(), v.scans.end(),
                         [](const HistoryRecord& a, const HistoryRecord& b) { return a.ended < b.ended; });
        if (v.scans.size() > 1)
            v.change = OneDecimal(OneDecimal(v.scans.back().velkLevel) - OneDecimal(v.scans[v.scans.size() - 2].velkLevel));
    }
    // Volumes are ordered by the letter string of their latest scan. The stable sort keeps
    // first-seen order among volumes with the same letter.
    std::stable_sort(history.begin(), history.end(), [](const VolumeHistory& a, const VolumeHistory& b) {
        return a.scans.back().letter < b.scans.back().letter;
    });
    return history;
}

// Only the last width levels are drawn; an empty list, or a width of 0, gives an empty string. For
// 2.0, 2.5 and 3.0 the span is 1, the shares are 0, 0.5 and 1, and the block indices are 0,
// round(3.5)=4 and 7. For 5.0 and 5.1 the span is raised to 1, so 0.1×7 rounds to block 1 rather
// than the full block 7.
std::string Sparkline(const std::vector<double>& levels, std::size_t width)
{
    static const char* const kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
    const std::size_t first = levels.size() > width ? levels.size() - width : 0;
    if (first == levels.size())
        return {};
    const auto [low, high] = std::minmax_element(levels.begin() + static_cast<std::ptrdiff_t>(first), levels.end());
    // Less than a level apart is drawn to scale, so a wobble of 0.1 stays small.
    const double span = std::max(*high - *low, 1.0);
    std::string line;
    for (std::size_t i = first; i < levels.size(); ++i) {
        // A level that is not finite is drawn as the lowest block.
        const double share = std::isfinite(levels[i]) ? (levels[i] - *low) / span : 0.0;
        line += kBlocks[std::clamp(static_cast<int>(std::lround(share * 7.0)), 0, 7)];
    }
    return line;
}

void PrintHistoryText(std::FILE* out, const std::vector<VolumeHistory>& history)
{
    // An empty history prints one sentence and no header.
    if (history.empty()) {
        std::fputs("No scan is in the level history yet.\n", out);
        return;
    }
    std::fprintf(out, "%-7s %-28s %5s %6s %7s  %-16s  %s\n", "Letter", "Volume", "Scans", "Level", "Change",
                 "Last scan", "History");
    for (const VolumeHistory& v : history) {
        const HistoryRecord& last = v.scans.back();
        std::vector<double> levels;
        for (const HistoryRecord& r : v.scans)
            levels.push_back(OneDecimal(r.velkLevel));
        std::string change = "-";
        if (v.change) {
            char text[16];
            std::snprintf(text, sizeof text, "%+.1f", *v.change);
            change = text;
        }
        std::string name = last.label.empty() ? std::string("(no label)") : last.label;
        if (!last.fileSystem.empty())
            name += " [" + last.fileSystem + "]";
        // Letter and name pass through Shown before printing. The stable identity follows on its
        // own indented line, so two volumes that share a letter can be told apart.
        std::fprintf(out, "%-7s %-28s %5zu %6.1f %7s  %-16s  %s\n", (Shown(last.letter) + ":").c_str(),
                     Shown(name).c_str(), v.scans.size(), OneDecimal(last.velkLevel), change.c_str(),
                     Date(last.ended).c_str(), Sparkline(levels, kSparkWidth).c_str());
        std::fprintf(out, "        %s\n", Shown(v.volume).c_str());
    }
}

// The lambda turns factors that are not finite into JSON null. Change is null for a volume with a
// single scan.
nlohmann::ordered_json HistoryDocument(const std::vector<VolumeHistory>& history)
{
    using Json = nlohmann::ordered_json;
    const auto number = [](double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); };
    Json volumes = Json::array();
    for (const VolumeHistory& v : history) {
        const HistoryRecord& last = v.scans.back();
        Json volume;
        volume["volume"] = v.volume;
        volume["letter"] = last.letter;
        volume["label"] = last.label;
        volume["file_system"] = last.fileSystem;
        volume["description"] = last.description;
        volume["velk_level"] = OneDecimal(last.velkLevel);
        volume["change"] = v.change ? Json(*v.change) : Json(nullptr);
        Json scans = Json::array();
        for (const HistoryRecord& r : v.scans) {
            Json scan;
            scan["ended"] = r.ended;
            scan["letter"] = r.letter;
            scan["velk_level"] = OneDecimal(r.velkLevel);
            scan["factors"] = {{"files", number(r.files)}, {"used_runs", number(r.usedRuns)},
                               {"free_runs", number(r.freeRuns)}};
            scan["files_scanned"] = r.filesScanned;
            scan["clusters_in_use"] = r.clustersInUse;
            scan["total_clusters"] = r.totalClusters;
            scan["cluster_size"] = r.clusterSize;
            scan["highest_cluster_percent"] = r.highestClusterPercent;
            scan["scan_duration_seconds"] = r.scanDurationSeconds;
            scans.push_back(std::move(scan));
        }
        volume["scans"] = std::move(scans);
        volumes.push_back(std::move(volume));
    }
    return Json{{"volumes", std::move(volumes)}};
}

} // namespace velk
