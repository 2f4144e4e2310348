/*
 * Records what a display plug-in hands the host, and keeps two process-wide lookup tables. Each
 * setter stores its value and runs the change callback. Tiles the plug-in removes wait in a second
 * list until the host releases them from its event loop. The free functions map a plug-in's
 * identity to its panel and a tile handle to its properties, both under one mutex.
 */
#include "sidebar/host/PanelModel.h"

#include <map>
#include <mutex>

namespace sidebar {

using namespace com;

PanelModel::PanelModel(std::function<void()> changed) : m_changed(std::move(changed)) {}

PanelModel::~PanelModel() { Clear(); }

void PanelModel::Changed()
{
    // With the default empty callback, changes are silent.
    if (m_changed)
        m_changed();
}

void PanelModel::SetTitle(std::u16string title)
{
    m_title = std::move(title);
    Changed();
}

void PanelModel::SetLayout(LONG first, LONG second)
{
    m_layout[0] = first;
    m_layout[1] = second;
    Changed();
}

void PanelModel::SetIcons(IPicture* small, IPicture* large)
{
    m_smallIcon = ComPtr<IPicture>(small);
    m_largeIcon = ComPtr<IPicture>(large);
    Changed();
}

void PanelModel::SetAboutText(std::u16string text)
{
    m_about = std::move(text);
    Changed();
}

HRESULT PanelModel::AddTile(IUnknown* handle, LONG position)
{
    const TileProperties* properties = FindTile(handle);
    if (!properties)
        return E_INVALIDARG;
    // Inserting at the front reverses the plug-in's order: adding C, then B, then A shows A, B, C.
    m_tiles.insert(m_tiles.begin(), Tile{ComPtr<IUnknown>(handle), properties, position});
    Changed();
    return S_OK;
}

void PanelModel::RemoveAllTiles()
{
    for (auto& tile : m_tiles)
        m_removed.push_back(std::move(tile));
    m_tiles.clear();
    Changed();
}

void PanelModel::ReleaseRemoved()
{
    std::vector<Tile> removed;
    // The swap empties m_removed before any tile destructor runs, so a destructor that reaches the
    // model finds no half-cleared list.
    removed.swap(m_removed);
    removed.clear(); // may run tile destructors inside the plug-in
}

void PanelModel::Clear()
{
    RemoveAllTiles();
    ReleaseRemoved();
    m_smallIcon.Reset();
    m_largeIcon.Reset();
}

namespace {

// One mutex guards both tables; each table is a function-local static built on first use.
std::mutex g_lock;
std::map<IUnknown*, PanelModel*>& Panels()
{
    static std::map<IUnknown*, PanelModel*> panels;
    return panels;
}
std::map<IUnknown*, const TileProperties*>& Tiles()
{
    static std::map<IUnknown*, const TileProperties*> tiles;
    return tiles;
}

} // namespace

void RegisterPanel(IUnknown* identity, PanelModel* panel)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // Registering the same identity again replaces the earlier panel.
    Panels()[identity] = panel;
}

void UnregisterPanel(IUnknown* identity)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Panels().erase(identity);
}

PanelModel* FindPanel(IUnknown* identity)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Panels().find(identity);
    return it == Panels().end() ? nullptr : it->second;
}

void RegisterTile(IUnknown* handle, const TileProperties* properties)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Tiles()[handle] = properties;
}

void UnregisterTile(IUnknown* handle)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Tiles().erase(handle);
}

const TileProperties* FindTile(IUnknown* handle)
{
    // A null handle is never a tile, and it returns without taking the lock.
    if (!handle)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Tiles().find(handle);
    return it == Tiles().end() ? nullptr : it->second;
}

} // namespace sidebar
