#pragma once
// The levels of each volume over time, drawn into a PNG.

#include <string>
#include <vector>

#include "HistoryView.h"

class QImage;

namespace velk {

QImage DrawHistory(const std::vector<VolumeHistory>& history);
bool PlotHistory(const std::vector<VolumeHistory>& history, const std::string& path, std::string* error);

} // namespace velk
