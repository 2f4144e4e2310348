#pragma once
// How a volume's tile draws itself: caption, state and age of the level as
// text, and a small vertical gauge whose height and colour follow the level.

#include <cstdint>

#include "VolumeStatus.h"
#include "sidebar/com/Gdi.h"

namespace gds {

// Gauge colours by truncated level, 1 to 12 (index 0 unused).
extern const com::COLORREF kGaugeColors[13];

struct GaugeFill {
    com::RECT rect;
    com::COLORREF color;
};
// The filled part of the gauge inside the tile rectangle `r`.
GaugeFill ComputeGauge(const com::RECT& r, const VolumeStatus& entry);

// `font` null: the context's own font (the host's); `now` as stored times are made.
void DrawVolumeTile(com::HDC dc, const com::RECT& r, const VolumeStatus& entry, com::HFONT font,
                    com::COLORREF textColor, int64_t now);

// Two lines of text and a margin; 32 when the context cannot measure.
com::LONG TileHeight(com::HDC dc);

} // namespace gds
