#include "Binding.h"

#include <cstdio>

#include "platform/FileVersion.h"
#include "platform/DeviceAccess.h"
#include "platform/Settings.h"
#include "platform/Utf.h"
#include "sidebar/com/Object.h"

namespace gds {

namespace {
// Only the fixed drives (drive type 3) are watched.
constexpr unsigned kFixedDrives = client::kFixedDrives;
} // namespace

bool ReadSettingString(std::u16string_view subkey, std::u16string_view name, std::u16string* out)
{
    std::u16string key = u"HKEY_CURRENT_USER\\Software\\VelkLevel2\\";
    key += subkey;
    std::u16string value;
    // A value of another type (status 13) is not text and reads as absent.
    if (platform::ReadSettingString(key, name, &value) != 0 || value.size() >= 1024)
        return false;
    *out = std::move(value);
    return true;
}

std::u16string JoinInstallPath(const std::u16string& folder, std::u16string_view name)
{
    std::u16string path = folder;
    if (!path.empty() && path.back() != u'/')
        path += u'/';
    path += name;
    return path;
}

std::u16string ReadPluginVersionText(const std::u16string& folder)
{
    const std::u16string path = JoinInstallPath(folder, u"VelkLevel2gds.so");
    return platform::ReadProgramVersion(std::filesystem::path(path));
}

namespace {
// The bound libraries' code runs while the components live, possibly on a
// worker after their plug-in object is gone: this module must stay loaded.
struct ModuleLock {
    ModuleLock() { com::LockModule(); }
    ~ModuleLock() { com::UnlockModule(); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
};
} // namespace

BoundComponents BindInstallation()
{
    BoundComponents bound;
    std::u16string folder;
    // The tile can only say the installation is broken; the host's terminal
    // (or journal) is told what is missing, so whoever set it up can mend it.
    if (!ReadSettingString(u"Settings", u"InstallPath", &folder)) {
        std::fprintf(stderr,
                     "VelkLevel2gds: \"InstallPath\" is not set under HKEY_CURRENT_USER\\Software\\VelkLevel2\\Settings: "
                     "run velklevel2-sidebar-setup from the folder that holds VelkLevel2gds.so\n");
        return bound;
    }
    bound.keepLoaded = std::make_shared<ModuleLock>();
    // The sidebar runs in the user's desktop session: a volume only root or
    // group disk may read is asked of udisks2 (once a minute at most).
    platform::AllowDeviceBroker(true);
    client::LoadRequest request;
    request.driveTypeMask = kFixedDrives;
    request.folder = folder;
    request.pluginFolder = folder;
    // A component that does not bind leaves the plug-in without both; the
    // installation-broken tile says so.
    client::LoadFailure failure;
    bound.components = client::Components::Load(request, &failure);
    if (!bound.components)
        std::fprintf(stderr, "VelkLevel2gds: %s cannot be loaded from \"InstallPath\" %s: %s\n",
                     failure.component == client::Component::Engine ? "the analysis engine" : "the volume access library",
                     platform::ToUtf8(folder).c_str(),
                     platform::ToUtf8(client::StatusMessage(failure.status, failure.cause)).c_str());
    bound.versionText = ReadPluginVersionText(folder);
    return bound;
}

} // namespace gds
