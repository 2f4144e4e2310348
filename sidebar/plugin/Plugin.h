#pragma once
// The display plug-in object the sidebar creates, sites and saves, and the
// tile object it shows for each volume.

#include <memory>
#include <optional>
#include <vector>

#include "PluginIds.h"
#include "VolumeMonitor.h"
#include "sidebar/com/Gdi.h"
#include "sidebar/com/HostInterfaces.h"
#include "sidebar/com/Object.h"

class QTimer;

namespace gds {

class TickTimer;

class VelkPlugin final
    : public com::ComObject<VelkPlugin, IgoogleSidebarVelkLevel2PluginPlugin, com::IObjectWithSite, com::PluginEvents,
                            com::IPersistStreamInit, com::ISpecifyPropertyPages> {
public:
    explicit VelkPlugin(com::IUnknown* outer);
    ~VelkPlugin() override;
    static std::vector<com::InterfaceEntry> MakeTable(VelkPlugin* self);

    // IDispatch, by the DISPIDs of the type library.
    com::HRESULT GetTypeInfoCount(com::UINT* count) override;
    com::HRESULT GetTypeInfo(com::UINT, com::LCID, com::ITypeInfo** info) override;
    com::HRESULT GetIDsOfNames(com::REFIID, com::OLECHAR** names, com::UINT count, com::LCID,
                               com::DISPID* ids) override;
    com::HRESULT Invoke(com::DISPID id, com::REFIID, com::LCID, com::WORD flags, com::DISPPARAMS* params,
                        com::VARIANT* result, com::EXCEPINFO*, com::UINT*) override;

    com::HRESULT get_Value1(com::LONG* hours) override;
    com::HRESULT put_Value1(com::LONG hours) override;
    com::HRESULT GetVelkLeveling(com::BYTE** velkLeveling) override;

    com::HRESULT SetSite(com::IUnknown* site) override;
    com::HRESULT GetSite(com::REFIID iid, void** site) override;

    com::HRESULT OnCommand(com::LONG command) override;
    com::HRESULT OnDisplayStateChange(com::LONG state) override;

    com::HRESULT GetClassID(com::CLSID* clsid) override;
    com::HRESULT IsDirty() override;
    com::HRESULT Load(com::IStream* stream) override;
    com::HRESULT Save(com::IStream* stream, com::BOOL clearDirty) override;
    com::HRESULT GetSizeMax(uint64_t* size) override;
    com::HRESULT InitNew() override;

    com::HRESULT GetPages(com::CAUUID* pages) override;

    // For the tiles.
    bool ComponentsBound() const { return m_monitor.IsBound(); }
    com::HFONT Font() const { return m_font; }
    com::COLORREF TextColor() const { return m_textColor; }
    VolumeMonitor& Monitor() { return m_monitor; }

    void Tick();

protected:
    com::HRESULT QueryMissing(com::REFIID iid, void** out) override;
    void FinalRelease() override;

private:
    com::HRESULT Initialize(const std::vector<std::u16string>* records);
    // The rest of the set-up, once the components are bound (or are not).
    void FinishInitialize(const std::vector<std::u16string>* records);
    void RefreshDisplay();
    void UpdateTitle();
    // Without an entry: the measuring tile while the components are being
    // bound, else the installation-broken tile.
    void AddTile(const VolumeStatus* entry);
    com::ComPtr<com::HostDisplaySite> DisplaySite();
    com::LONG DisplayState();

    com::ComPtr<com::IUnknown> m_site;
    com::ComPtr<com::IUnknown> m_helper;
    com::LONG m_interval = 720;
    bool m_dirty = false;
    bool m_initialized = false;
    bool m_ticking = false;
    com::ComPtr<com::IPicture> m_smallIcon, m_largeIcon, m_tileImage;
    std::unique_ptr<TickTimer> m_timer;
    // Looks for the end of a binding that took longer than the host waits.
    std::unique_ptr<QTimer> m_bindingPoll;
    std::optional<std::vector<std::u16string>> m_pendingRecords;
    com::HFONT m_font = nullptr;
    com::COLORREF m_textColor = 0;
    VolumeMonitor m_monitor;
};

class VolumeTile final : public com::ComObject<VolumeTile, com::TileCallbacks> {
public:
    // Without an entry: the installation-broken tile.
    VolumeTile(com::IUnknown* outer, VelkPlugin* plugin, const VolumeStatus* entry);

    com::HRESULT Draw(com::LONG, com::HDC dc, const com::RECT* bounds) override;
    com::HRESULT GetHeight(com::LONG, com::HDC dc, com::LONG, com::LONG* height) override;
    com::HRESULT OpenItem() override;
    com::HRESULT Unused6() override { return com::E_NOTIMPL; }
    com::HRESULT QueryOption(com::LONG, com::LONG, com::LONG, com::SHORT* value) override;
    com::HRESULT Unused8(com::LONG, com::LONG, com::LONG, com::LONG) override { return com::E_NOTIMPL; }
    com::HRESULT HandleAction(com::LONG flags) override;
    com::HRESULT Unused10(com::LONG) override { return com::E_NOTIMPL; }

protected:
    com::HRESULT QueryMissing(com::REFIID iid, void** out) override;
    void FinalRelease() override { m_helper.Reset(); }

private:
    // A reference: the host may keep and draw a tile after letting go of the
    // plug-in object.
    com::ComPtr<com::IUnknown> m_pluginRef;
    VelkPlugin* m_plugin;
    VolumeStatus m_entry;
    com::ComPtr<com::IUnknown> m_helper;
};

} // namespace gds
