#pragma once
// The host's own in-process server (this library): the component registrar
// with its registration object, the helper objects that display plug-ins and
// their tiles aggregate, and the site and page site the host hands out. Its
// classes are registered per user in the settings store (RegisterHostServer,
// or `sidebar-regsvr` on this library); the host program links it, and a
// plug-in reaches it through CoCreateInstance, which finds the same file.

#include <functional>
#include <string>
#include <vector>

#include "sidebar/com/Gdi.h"
#include "sidebar/com/HostInterfaces.h"
#include "sidebar/host/PanelModel.h"

namespace sidebar {

// Where the registrar keeps the components registered with the host.
inline constexpr char16_t kPluginsKey[] = u"HKEY_CURRENT_USER\\Software\\VelkLevel2\\SidebarHost\\Plugins";

struct RegisteredPlugin {
    com::CLSID clsid;
    std::u16string title;
    std::u16string description;
    std::u16string icon;
    bool display = false; // registered as a display plug-in
};
// The registered display plug-ins, in the order stored.
VELK_API std::vector<RegisteredPlugin> RegisteredPlugins();

// Writes this library's classes (registrar, helpers) for the current user.
VELK_API com::HRESULT RegisterHostServer();
VELK_API com::HRESULT UnregisterHostServer();
// Registers this library's classes unless they are registered already, from
// this very file: a plug-in registers itself through the registrar, so the
// host's classes come first whichever program the user runs first.
VELK_API com::HRESULT EnsureHostServerRegistered();

// The ambient properties a site offers; a site may lack either.
struct Ambient {
    bool hasFont = true;
    std::u16string fontName = u"DejaVu Sans";
    com::CY fontSize = 90000; // 9 points
    com::SHORT fontWeight = 400;
    bool hasForeColor = true;
    com::OLE_COLOR foreColor = 0x80000000u | com::COLOR_WINDOWTEXT;
};

// The site of one plug-in: IDispatch with the ambient font (DISPID -703, an
// IFont as VT_UNKNOWN) and foreground colour (-704, VT_I4 OLE_COLOR), and
// HostDisplayState reporting the panel's display state.
VELK_API com::HRESULT CreateHostSite(PanelModel* panel, const Ambient& ambient, com::IUnknown** site);

// The options frame's page site: OnStatusChange goes to `onStatus`.
VELK_API com::HRESULT CreatePageSite(std::function<void(com::DWORD)> onStatus, com::IPropertyPageSite** site);

} // namespace sidebar
