#pragma once
// One display plug-in in the host, from creation to unloading, in the order
// the plug-ins rely on: CoCreateInstance -> SetSite -> Load (InitNew when
// there is no saved state) -> ... -> Save (at close and periodically,
// whatever IsDirty says) -> SetSite(null) -> Release -> DllCanUnloadNow ->
// dlclose. The state is one file per plug-in, written atomically; a file the
// plug-in fails to Load is set aside (kept for inspection) and a fresh object
// gets InitNew.

#include <string>

#include "sidebar/host/HostServer.h"
#include "sidebar/host/PanelModel.h"

namespace sidebar {

// The folder of the plug-ins' state files (beside the settings hives).
VELK_API std::string PluginStateFolder();
VELK_API std::string PluginStatePath(const com::CLSID& clsid);

class VELK_API PluginInstance {
public:
    PluginInstance(const com::CLSID& clsid, PanelModel* panel, Ambient ambient = {});
    ~PluginInstance(); // Stop()
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    com::HRESULT Start();
    // Writes the plug-in's stream to its file (temporary file, then rename).
    com::HRESULT Save();
    // Saves, then lets go of the plug-in and unloads what can be unloaded.
    void Stop();

    bool IsRunning() const { return static_cast<bool>(m_object); }
    com::IUnknown* Object() const { return m_object.Get(); }
    const com::CLSID& Clsid() const { return m_clsid; }
    // The path a damaged state file was moved to at the last Start, or empty.
    const std::string& SetAsidePath() const { return m_setAside; }

private:
    com::HRESULT Create();
    void Release();

    com::CLSID m_clsid;
    PanelModel* m_panel;
    Ambient m_ambient;
    com::ComPtr<com::IUnknown> m_site;
    com::ComPtr<com::IUnknown> m_object;
    std::string m_setAside;
};

} // namespace sidebar
