// sidebar-regsvr [-u] PATH.so: registers (or with -u unregisters) an
// in-process server by calling its DllRegisterServer (DllUnregisterServer).
// A display plug-in registers itself through the host's registrar, so the
// host's own classes are registered first when they are not yet.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Library.h"
#include "platform/Utf.h"
#include "sidebar/com/Server.h"
#include "sidebar/host/HostServer.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: sidebar-regsvr [-u] PATH.so\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0)
            unregister = true;
        else if (argv[i][0] == '-' || path)
            return Usage();
        else
            path = argv[i];
    }
    if (!path)
        return Usage();

    // A server may tell the user something in a box; without a display it
    // goes to stderr instead.
    std::unique_ptr<QApplication> app;
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM"))
        app = std::make_unique<QApplication>(argc, argv);

    std::string full = path;
    if (char* resolved = realpath(path, nullptr)) {
        full = resolved;
        free(resolved);
    } else {
        std::fprintf(stderr, "sidebar-regsvr: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    platform::Library library;
    if (!library.Load(platform::ToUtf16(full))) {
        std::fprintf(stderr, "sidebar-regsvr: cannot load %s: %s\n", full.c_str(), library.Error().c_str());
        return 1;
    }
    if (!unregister) {
        if (com::HRESULT hr = sidebar::EnsureHostServerRegistered(); com::FAILED(hr)) {
            std::fprintf(stderr, "sidebar-regsvr: the sidebar host's classes could not be registered (0x%08X)\n",
                         static_cast<unsigned>(hr));
            return 1;
        }
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto function = library.Function<com::DllRegisterServerFn>(entry);
    if (!function) {
        std::fprintf(stderr, "sidebar-regsvr: %s has no %s\n", full.c_str(), entry);
        return 1;
    }
    com::HRESULT hr = function();
    // Servers the one registered loaded for its own use may go first.
    com::CoFreeUnusedLibraries();
    if (com::FAILED(hr)) {
        std::fprintf(stderr, "sidebar-regsvr: %s of %s failed (0x%08X)\n", entry, full.c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("%s %s\n", unregister ? "unregistered" : "registered", full.c_str());
    return 0;
}
