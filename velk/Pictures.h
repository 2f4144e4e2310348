#pragma once
// velk's pictures, drawn by the picture library (pictures/VelkPictures.h),
// which is loaded only by the commands that draw: every other run starts
// without the drawing toolkit and the many libraries it brings.

#include <string>
#include <vector>

#include "ClusterMap.h"
#include "HistoryView.h"

struct VelkPictureRequest;

namespace velk {

class Pictures {
public:
    // Loads the library beside velk, once per process; false with *error
    // saying why when it is missing, cannot be loaded or lacks its entry point.
    // Called before a scan, so a missing library fails before the work.
    bool Load(std::string* error);

    // Each draws and writes the PNG whole (temp file beside `path`, then
    // renamed); false with *error, `path` untouched, when it cannot.
    // The cluster map: a title, the grid, and a legend under it.
    bool WriteMap(const ClusterMap& map, const MapLayout& layout, const std::string& title, const std::string& path,
                  std::string* error);
    // Each volume's levels over time.
    bool WriteLevelPlot(const std::vector<VolumeHistory>& history, const std::string& path, std::string* error);

private:
    bool Write(const VelkPictureRequest& request, const std::string& path, std::string* error);

    void* m_draw = nullptr; // DrawVelkPictureFn, once loaded
};

} // namespace velk
