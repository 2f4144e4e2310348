#pragma once
// What the host knows of one display plug-in: its title, icons, about text,
// display state and tiles, as the plug-in's helper objects set them. The
// model only records; it never calls into a plug-in, so a plug-in may call
// the host while holding its own locks. `changed` runs inside such calls and
// must only schedule work (the window posts a queued repaint).

#include <functional>
#include <string>
#include <vector>

#include "sidebar/com/HostInterfaces.h"
#include "sidebar/com/Object.h"

namespace sidebar {

// The properties a plug-in sets on a tile through HostTileProperties.
struct TileProperties {
    std::u16string heading;
    std::u16string snippet;
    std::u16string details;
    std::u16string sourceLine;
    com::DATE time = 0;
    com::LONG flags = 0;
    com::LONG displayOption = 0;
    com::ComPtr<com::IPicture> image;
};

struct Tile {
    com::ComPtr<com::IUnknown> handle; // the tile's HostTileHandle; keeps the tile alive
    const TileProperties* properties;  // owned by the tile's helper, valid while handle is held
    com::LONG position;
};

class VELK_API PanelModel {
public:
    explicit PanelModel(std::function<void()> changed = {});
    ~PanelModel();
    PanelModel(const PanelModel&) = delete;
    PanelModel& operator=(const PanelModel&) = delete;

    // ---- Set by the plug-in (through HostDisplaySite) ----
    void SetTitle(std::u16string title);
    void SetLayout(com::LONG first, com::LONG second);
    void SetIcons(com::IPicture* small, com::IPicture* large);
    void SetAboutText(std::u16string text);
    // A new tile goes before those shown: a plug-in adds its tiles last to
    // first. E_INVALIDARG for a handle that is no tile helper's.
    com::HRESULT AddTile(com::IUnknown* handle, com::LONG position);
    // The tiles are released later (ReleaseRemoved), not inside the call.
    void RemoveAllTiles();

    // ---- Read and changed by the host ----
    const std::u16string& Title() const { return m_title; }
    const std::u16string& AboutText() const { return m_about; }
    com::IPicture* SmallIcon() const { return m_smallIcon.Get(); }
    com::IPicture* LargeIcon() const { return m_largeIcon.Get(); }
    com::LONG LayoutFirst() const { return m_layout[0]; }
    com::LONG LayoutSecond() const { return m_layout[1]; }
    const std::vector<Tile>& Tiles() const { return m_tiles; }
    com::LONG DisplayState() const { return m_displayState; }
    void SetDisplayState(com::LONG state) { m_displayState = state; }
    // Releases the tiles removed since the last call; run from the event loop.
    void ReleaseRemoved();
    // Drops everything the plug-in handed over (at unload).
    void Clear();

private:
    void Changed();

    std::function<void()> m_changed;
    std::u16string m_title;
    std::u16string m_about;
    com::ComPtr<com::IPicture> m_smallIcon;
    com::ComPtr<com::IPicture> m_largeIcon;
    com::LONG m_layout[2] = {0, 0};
    com::LONG m_displayState = com::kDisplayStateNormal;
    std::vector<Tile> m_tiles;
    std::vector<Tile> m_removed;
};

// The panels of this process, by the identity (IUnknown) of their plug-in.
// A helper object finds its panel through the outer unknown it was made with.
VELK_API void RegisterPanel(com::IUnknown* identity, PanelModel* panel);
VELK_API void UnregisterPanel(com::IUnknown* identity);
VELK_API PanelModel* FindPanel(com::IUnknown* identity);

// The tile helpers of this process, by their HostTileHandle pointer.
void RegisterTile(com::IUnknown* handle, const TileProperties* properties);
void UnregisterTile(com::IUnknown* handle);
VELK_API const TileProperties* FindTile(com::IUnknown* handle);

} // namespace sidebar
