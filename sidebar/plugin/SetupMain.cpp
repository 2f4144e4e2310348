// velklevel2-sidebar-setup: the per-user step of an installation. Records the
// folder it lies in as the product's "InstallPath", registers the sidebar
// host's classes and then the plug-in, as sidebar-regsvr would.
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "platform/Library.h"
#include "platform/Settings.h"
#include "platform/Utf.h"
#include "sidebar/com/Server.h"
#include "sidebar/host/HostServer.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::u16string folder = QCoreApplication::applicationDirPath().toStdU16String();
    // The settings are written first; a nonzero status stops setup before anything is registered.
    const int status =
        platform::WriteSettingString(u"HKEY_CURRENT_USER\\Software\\VelkLevel2\\Settings", u"InstallPath", folder);
    if (status != 0) {
        std::fprintf(stderr, "velklevel2-sidebar-setup: cannot write the settings (status %d)\n", status);
        return 1;
    }
    // The host's classes are registered before the plug-in, because the plug-in's
    // DllRegisterServer registers with the host through its registrar.
    com::HRESULT hr = sidebar::RegisterHostServer();
    if (com::FAILED(hr)) {
        std::fprintf(stderr, "velklevel2-sidebar-setup: cannot register the sidebar host (0x%08X)\n",
                     static_cast<unsigned>(hr));
        return 1;
    }
    platform::Library plugin;
    // The plug-in library is expected beside this program, in the folder just recorded.
    if (!plugin.Load(folder + u"/VelkLevel2gds.so")) {
        std::fprintf(stderr, "velklevel2-sidebar-setup: %s\n", plugin.Error().c_str());
        return 1;
    }
    auto registerServer = plugin.Function<com::DllRegisterServerFn>("DllRegisterServer");
    // A library without the export counts as E_FAIL. A missing sidebar host is not an error here,
    // since DllRegisterServer then only shows a warning.
    hr = registerServer != nullptr ? registerServer() : com::E_FAIL;
    if (com::FAILED(hr)) {
        std::fprintf(stderr, "velklevel2-sidebar-setup: the plug-in's registration failed (0x%08X)\n",
                     static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("VelkLevel2 sidebar plug-in registered from %s\n", platform::ToUtf8(folder).c_str());
    return 0;
}
