#pragma once
// What `velk history` shows: per volume its finished scans, the change since
// the previous one and a sparkline, as a table or as JSON.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LevelHistory.h"

namespace velk {

using client::HistoryRecord;

struct VolumeHistory {
    std::string volume;            // the stable identity
    std::vector<HistoryRecord> scans; // finished ones, oldest first
    std::optional<double> change;  // level now minus the level before, to one decimal
};

// Groups finished scans by volume, in the order of each volume's latest scan.
// `volumes`: only these identities (empty: all).
std::vector<VolumeHistory> GroupHistory(const std::vector<HistoryRecord>& records,
                                        const std::vector<std::string>& volumes);

// Eight levels of block characters over the last `width` levels, scaled
// between their smallest and largest (at least one level apart).
std::string Sparkline(const std::vector<double>& levels, std::size_t width);

void PrintHistoryText(std::FILE* out, const std::vector<VolumeHistory>& history);
nlohmann::ordered_json HistoryDocument(const std::vector<VolumeHistory>& history);

} // namespace velk
