#pragma once
// velk_pictures.so: velk's pictures (the cluster map, the level plot) drawn
// into PNG bytes. It alone links the drawing toolkit, so velk loads it only
// for the commands that draw; one C entry point takes plain data.

#include <cstddef>
#include <cstdint>

extern "C" {

enum VelkPictureKind : uint32_t { kVelkClusterMap = 1, kVelkLevelPlot = 2 };

struct VelkClusterMapPicture {
    const char* title;         // UTF-8
    int32_t width;             // of the picture, in pixels (MapLayout)
    const uint8_t* cells;      // a CellKind per cell, row after row
    int64_t cellCount;
    int64_t clustersPerCell;
    uint32_t clusterSize;      // bytes
};

// One volume's line: its finished scans, oldest first.
struct VelkLevelSeries {
    const char* name;          // UTF-8, for the legend
    const int64_t* ended;      // seconds since the epoch
    const double* levels;
    size_t count;              // at least one
};

struct VelkLevelPlotPicture {
    const VelkLevelSeries* series;
    size_t seriesCount;        // none: a plot that says so
};

struct VelkPictureRequest {
    uint32_t size;             // sizeof(VelkPictureRequest) as the caller was built with
    uint32_t kind;             // VelkPictureKind
    VelkClusterMapPicture map;
    VelkLevelPlotPicture plot;
};

// Receives the whole PNG once, before the entry point returns.
typedef void (*VelkPngSink)(void* context, const void* bytes, size_t size);

// 0 once `sink` has had the PNG; otherwise non-zero, with a UTF-8 message in
// `error` (cut to `errorSize`, always NUL-terminated) and `sink` never called.
typedef int (*DrawVelkPictureFn)(const VelkPictureRequest* request, VelkPngSink sink, void* context, char* error,
                                 size_t errorSize);
}

// The name of the entry point in the library, for dlsym.
#define VELK_DRAW_PICTURE "DrawVelkPicture"
// The library's name, as velk loads it (beside velk, as its other libraries).
#define VELK_PICTURES_LIBRARY u"velk_pictures"
