/*
 * Identifiers that the plug-in server, the plug-in object and its property page share: the class
 * ids of the plug-in and the page, the type library id, the dispatch ids, and the dual interface
 * the page uses to read and write the interval and to reach the volume monitor.
 */
#pragma once
// The plug-in's classes, its type library and its own interface.

#include "sidebar/com/Interfaces.h"

namespace gds {

inline constexpr com::CLSID CLSID_VelkLevel2Plugin{
    0x5B1C0E72, 0x6A3D, 0x4F18, {0x8C, 0x27, 0x93, 0xE4, 0x1D, 0x0A, 0x6B, 0x55}};
inline constexpr com::CLSID CLSID_VelkLevel2PluginPropertyPage{
    0xC47A2E19, 0x0B58, 0x4D6E, {0x9F, 0x31, 0x2A, 0x8E, 0x5C, 0x7D, 0x90, 0x14}};
inline constexpr com::GUID LIBID_VelkLevel2PluginLib{
    0x7E93B0A4, 0x25C1, 0x4B7D, {0xA6, 0xE8, 0xD0, 0x5F, 0x1C, 0x3B, 0x8A, 0x62}};

// Value1 is one property, so this one DISPID serves both get_Value1 and put_Value1.
inline constexpr com::DISPID kDispIdValue1 = 1;
inline constexpr com::DISPID kDispIdGetVelkLeveling = 2;

// Dual: its operations follow IDispatch's four.
struct IgoogleSidebarVelkLevel2PluginPlugin : com::IDispatch {
    static constexpr com::IID iid{0x3F6D8A21, 0xC94E, 0x4A05, {0xB7, 0xD2, 0x6E, 0x10, 0xF5, 0x8C, 0x4B, 0x39}};
    virtual com::HRESULT get_Value1(com::LONG* hours) = 0;                    // 7
    virtual com::HRESULT put_Value1(com::LONG hours) = 0;                     // 8
    // Callers cast the returned bytes back to VolumeMonitor*, as the property page's OnCheck does.
    virtual com::HRESULT GetVelkLeveling(com::BYTE** velkLeveling) = 0;       // 9: the VolumeMonitor
protected:
    // Objects are released through their reference count, never deleted through this interface.
    ~IgoogleSidebarVelkLevel2PluginPlugin() = default;
};

} // namespace gds
