/*
 * Writes cluster maps and level plots as PNG files through a drawing library loaded at run time.
 * Load opens the library once per process and caches its entry point in the object. WriteMap and
 * WriteLevelPlot each fill a VelkPictureRequest and pass it to Write. Write calls the entry point,
 * which streams the PNG bytes into a string through Append, then hands the string to
 * WriteFileAtomically.
 */
#include "Pictures.h"

#include <memory>

#include "AtomicFile.h"
#include "pictures/VelkPictures.h"
#include "platform/Library.h"

namespace velk {
namespace {

// The library may call this callback several times; each call appends its bytes to the std::string
// Write passed as the context.
void Append(void* context, const void* bytes, size_t size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), size);
}

} // namespace

// A cached entry point ends the call at once. The library pointer is static, so every Pictures
// object shares the one loaded library.
bool Pictures::Load(std::string* error)
{
    if (m_draw)
        return true;
    // Never unloaded: the drawing toolkit the library links cannot be taken
    // out of a process once it has run.
    static platform::Library* library = nullptr;
    if (!library) {
        auto loaded = std::make_unique<platform::Library>();
        if (!loaded->Load(VELK_PICTURES_LIBRARY)) {
            *error = "the picture library cannot be loaded: " + loaded->Error();
            return false;
        }
        // Releasing the unique_ptr keeps the library loaded for the rest of the process. A failed
        // load leaves the pointer null, so a later call tries again.
        library = loaded.release();
    }
    m_draw = library->Symbol(VELK_DRAW_PICTURE);
    // When the symbol is missing, the library stays loaded and m_draw stays null, so each later
    // Load asks for the symbol again.
    if (!m_draw) {
        *error = "the picture library lacks its entry point " VELK_DRAW_PICTURE;
        return false;
    }
    return true;
}

bool Pictures::Write(const VelkPictureRequest& request, const std::string& path, std::string* error)
{
    if (!Load(error))
        return false;
    std::string png;
    char message[512] = {};
    // A non-zero return means the drawing failed. The message buffer starts zeroed, so when the
    // library writes no text, the fallback message is used.
    if (reinterpret_cast<DrawVelkPictureFn>(m_draw)(&request, &Append, &png, message, sizeof message) != 0) {
        *error = message[0] ? message : "the picture library could not draw it";
        return false;
    }
    // The file is only written after the whole PNG is in memory, so a failed drawing never reaches
    // the path.
    return WriteFileAtomically(path, png, error);
}

bool Pictures::WriteMap(const ClusterMap& map, const MapLayout& layout, const std::string& title,
                        const std::string& path, std::string* error)
{
    // One byte per cell holds the map's CellKind for that cell, in cell order.
    std::vector<uint8_t> cells(static_cast<std::size_t>(map.CellCount()));
    for (int64_t i = 0; i < map.CellCount(); ++i)
        cells[static_cast<std::size_t>(i)] = static_cast<uint8_t>(map.Kind(i));
    VelkPictureRequest request{};
    request.size = sizeof request;
    request.kind = kVelkClusterMap;
    // The request holds pointers into title and cells, which stay alive until Write returns.
    request.map.title = title.c_str();
    request.map.width = layout.width;
    request.map.cells = cells.data();
    request.map.cellCount = map.CellCount();
    request.map.clustersPerCell = map.ClustersPerCell();
    request.map.clusterSize = map.ClusterSize();
    return Write(request, path, error);
}

bool Pictures::WriteLevelPlot(const std::vector<VolumeHistory>& history, const std::string& path, std::string* error)
{
    struct Line {
        std::string name;
        std::vector<int64_t> ended;
        std::vector<double> levels;
    };
    std::vector<Line> lines;
    for (const VolumeHistory& v : history) {
        // A volume with no scans would have no latest scan for its legend, so it is skipped.
        if (v.scans.empty())
            continue;
        Line line;
        // The legend: the letter and label of the latest scan.
        const HistoryRecord& latest = v.scans.back();
        line.name = latest.letter + ":";
        if (!latest.label.empty())
            line.name += " " + latest.label;
        if (!latest.fileSystem.empty())
            line.name += " [" + latest.fileSystem + "]";
        for (const HistoryRecord& r : v.scans) {
            line.ended.push_back(r.ended);
            line.levels.push_back(r.velkLevel);
        }
        lines.push_back(std::move(line));
    }
    // The series are built only after lines is complete, because growing lines could move its
    // vectors and leave earlier pointers dangling.
    std::vector<VelkLevelSeries> series;
    for (const Line& line : lines)
        series.push_back({line.name.c_str(), line.ended.data(), line.levels.data(), line.ended.size()});
    VelkPictureRequest request{};
    request.size = sizeof request;
    request.kind = kVelkLevelPlot;
    request.plot.series = series.data();
    request.plot.seriesCount = series.size();
    return Write(request, path, error);
}

} // namespace velk
