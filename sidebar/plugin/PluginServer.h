#pragma once
// What makes the plug-in a deployable server: its registry scripts and type
// library as data, and its registration with the sidebar host.

#include <string>

#include "sidebar/com/Server.h"

namespace gds {

com::RegistryScript PluginRegistryScript();       // resource REGISTRY 101
com::RegistryScript PropertyPageRegistryScript(); // resource REGISTRY 102
com::TypeLibDescription PluginTypeLibrary();      // resource TYPELIB 1

// Registers the display plug-in with the sidebar host through its registrar.
com::HRESULT RegisterWithHost(const com::CLSID& clsid, const com::OLECHAR* title, const com::OLECHAR* description,
                              const com::OLECHAR* icon, bool flag);

// Shown when the host refused the registration or is not installed.
extern const char16_t* const kHostMissingWarning;

} // namespace gds
