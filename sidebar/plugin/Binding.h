#pragma once
// How the plug-in finds the product's installation and binds the engine and
// the volume access library from it.
//
// Every plug-in object binds its own engine and volume access. The libraries
// are opened once per binding and the loader counts the openings, so a library
// stays loaded while any object, or a worker that outlived its object, still
// holds a binding.

#include <memory>
#include <string>
#include <string_view>

#include "VolumeMonitor.h"

namespace gds {

// HKEY_CURRENT_USER\Software\VelkLevel2\<subkey>, value `name`: true and the
// text for a string value of fewer than 1024 units; any other value, a missing
// one or a longer one reads as absent and leaves `out` as it was.
bool ReadSettingString(std::u16string_view subkey, std::u16string_view name, std::u16string* out);

// "folder/name", or the bare name for an empty folder; no doubled separator.
std::u16string JoinInstallPath(const std::u16string& folder, std::u16string_view name);

// The version text of the plug-in file in `folder` ("3, 13, 0, 0" -> "3.13");
// empty when the file or its version cannot be read.
std::u16string ReadPluginVersionText(const std::u16string& folder);

// The engine and the volume access of one plug-in object, with the libraries
// that made them; destroying it frees the engine, then the volume access, and
// closes the libraries.
class InstalledComponents final : public BoundComponents {
public:
    InstalledComponents();
    ~InstalledComponents() override;
    InstalledComponents(const InstalledComponents&) = delete;
    InstalledComponents& operator=(const InstalledComponents&) = delete;

    // Win32 status: 0, 126 (library not found), 127 (entry point missing),
    // 120 (the library made no engine).
    int BindVolumeAccess(unsigned driveTypeMask, const std::u16string& folder);
    int BindEngine(const std::u16string& folder);
    void UnbindEngine();
    void UnbindVolumeAccess();

private:
    struct Libraries;
    std::unique_ptr<Libraries> m_libraries;
};

// Start of a plug-in object: reads "InstallPath" and binds both components
// from that folder (fixed drives only); nothing is bound without it.
std::unique_ptr<BoundComponents> BindInstallation();

} // namespace gds
