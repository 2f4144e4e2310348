#pragma once
// How the plug-in finds the product's installation and binds the engine and
// the volume access library from it, through the front ends' middle.
//
// Every plug-in object binds its own engine and volume access; the libraries
// are loaded once per process and stay loaded while any object, or a worker
// that outlived its object, still holds a binding.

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

// Start of a plug-in object: reads "InstallPath" and binds both components
// from that folder (fixed drives only); nothing is bound without it.
BoundComponents BindInstallation();

} // namespace gds
