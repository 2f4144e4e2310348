#pragma once
// What the host tests know of the test display plug-in.
#include "sidebar/com/Gdi.h"

inline constexpr com::CLSID kTestPluginClass{0x9A1F3C55, 0x2B7E, 0x4D10, {0x8E, 0x6A, 0x5C, 0x3B, 0x2D, 0x1E, 0x0F, 0x47}};
inline constexpr com::CLSID kTestPageClass{0x9A1F3C56, 0x2B7E, 0x4D10, {0x8E, 0x6A, 0x5C, 0x3B, 0x2D, 0x1E, 0x0F, 0x47}};

// The plug-in's own settings interface, which its property page writes.
struct ITestPluginSettings : com::IUnknown {
    static constexpr com::IID iid{0x9A1F3C57, 0x2B7E, 0x4D10, {0x8E, 0x6A, 0x5C, 0x3B, 0x2D, 0x1E, 0x0F, 0x47}};
    virtual com::HRESULT GetTileCount(com::LONG* count) = 0;
    virtual com::HRESULT SetTileCount(com::LONG count) = 0;
protected:
    ~ITestPluginSettings() = default;
};

// The gauge colour of tile `index` (drawn at (left + 2 .. left + 7, top + 3 .. bottom - 4)).
inline com::COLORREF TestTileColor(int index)
{
    constexpr com::COLORREF colors[] = {0x0046A50E, 0x0001D1FF, 0x00001EFF, 0x00994422};
    return colors[index % 4];
}
