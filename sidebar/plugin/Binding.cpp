#include "Binding.h"

#include "platform/FileVersion.h"
#include "platform/Library.h"
#include "platform/Settings.h"
#include "platform/Status.h"
#include "sidebar/com/Object.h"

namespace gds {

namespace {
constexpr int kModuleNotFound = 126;
constexpr int kProcedureNotFound = 127;
// Only the fixed drives (drive type 3) are watched.
constexpr unsigned kFixedDrives = 8;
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

struct InstalledComponents::Libraries {
    platform::Library volumeAccess;
    FreeVolumeAccessFn freeVolumeAccess = nullptr;
    platform::Library engine;
    FreeVelkLevelEngineFn freeEngine = nullptr;
};

// The bound libraries' code runs while this object lives, possibly on a
// worker after its plug-in object is gone: the module must stay loaded.
InstalledComponents::InstalledComponents() : m_libraries(std::make_unique<Libraries>()) { com::LockModule(); }

InstalledComponents::~InstalledComponents()
{
    UnbindEngine();
    UnbindVolumeAccess();
    com::UnlockModule();
}

int InstalledComponents::BindVolumeAccess(unsigned driveTypeMask, const std::u16string& folder)
{
    Libraries& l = *m_libraries;
    if (volumes != nullptr)
        return 0;
    if (!l.volumeAccess.Load(JoinInstallPath(folder, u"mountx")))
        return kModuleNotFound;
    auto create = l.volumeAccess.Function<CreateVolumeAccessFn>("CreateVolumeAccess");
    l.freeVolumeAccess = l.volumeAccess.Function<FreeVolumeAccessFn>("FreeVolumeAccess");
    if (create == nullptr || l.freeVolumeAccess == nullptr) {
        l.freeVolumeAccess = nullptr;
        l.volumeAccess.Unload();
        return kProcedureNotFound;
    }
    create(&volumes, driveTypeMask, folder.c_str());
    return 0;
}

int InstalledComponents::BindEngine(const std::u16string& folder)
{
    Libraries& l = *m_libraries;
    if (!l.engine.IsLoaded()) {
        if (!l.engine.Load(JoinInstallPath(folder, u"vk2eng.dll")))
            return kModuleNotFound;
        auto create = l.engine.Function<CreateVelkLevelEngineFn>("CreateVelkLevelEngine");
        l.freeEngine = l.engine.Function<FreeVelkLevelEngineFn>("FreeVelkLevelEngine");
        if (create == nullptr || l.freeEngine == nullptr) {
            l.freeEngine = nullptr;
            l.engine.Unload();
            return kProcedureNotFound;
        }
    }
    if (engine == nullptr) {
        l.engine.Function<CreateVelkLevelEngineFn>("CreateVelkLevelEngine")(&engine);
        if (engine == nullptr)
            return platform::status::kCallNotImplemented;
    }
    return 0;
}

void InstalledComponents::UnbindEngine()
{
    Libraries& l = *m_libraries;
    if (l.engine.IsLoaded() && l.freeEngine != nullptr) {
        l.freeEngine(&engine);
        engine = nullptr;
        l.freeEngine = nullptr;
        l.engine.Unload();
    }
}

void InstalledComponents::UnbindVolumeAccess()
{
    Libraries& l = *m_libraries;
    if (l.volumeAccess.IsLoaded() && l.freeVolumeAccess != nullptr) {
        l.freeVolumeAccess(&volumes);
        volumes = nullptr;
        l.freeVolumeAccess = nullptr;
        l.volumeAccess.Unload();
    }
}

std::unique_ptr<BoundComponents> BindInstallation()
{
    std::u16string folder;
    if (!ReadSettingString(u"Settings", u"InstallPath", &folder))
        return std::make_unique<BoundComponents>();
    auto components = std::make_unique<InstalledComponents>();
    // A component that does not bind leaves the plug-in without it; the
    // installation-broken tile says so.
    components->BindVolumeAccess(kFixedDrives, folder);
    components->BindEngine(folder);
    components->versionText = ReadPluginVersionText(folder);
    return components;
}

} // namespace gds
