#pragma once
// The application object: the command-line switches, the components (bound
// through the front ends' middle, client/), the store folder and its checks,
// and the run from start-up to the exit routine.

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/Components.h"

class QWidget;

namespace desktop {

// The drive types the program lists: removable, fixed and remote.
constexpr unsigned kDriveTypeMask = client::kRemovableFixedRemote;
constexpr int kCacheSizeForSwitch = 65536;

inline const char16_t kSettingsKey[] = u"HKEY_CURRENT_USER\\Software\\VelkLevel2\\Settings";
inline const char16_t kStoreFolderValue[] = u"storeFolder";

struct Switches {
    int cacheSize = 0;
    bool dumpMode = false;
};

// What follows the program's name: the arguments joined by single blanks.
std::u16string CommandLineOf(int argc, char** argv);
// Only the exact texts "-m" and "-d" count.
Switches ParseSwitches(const std::u16string& commandLine);

// $HOME/Ombrix: where reports go until the user picks another folder.
std::u16string DefaultStoreFolder();

// How long the start waits for the volume list before it shows the main
// dialog without it: a list of large volumes takes seconds (their free space
// is counted), and the window answers meanwhile.
constexpr std::chrono::milliseconds kListingPatience{150};

// Both libraries with their objects (the volume list made), or why not.
struct LoadedComponents {
    std::unique_ptr<client::Components> components;
    client::LoadFailure failure;
};

class CVelkLevel2App {
public:
    CVelkLevel2App() = default;
    CVelkLevel2App(const CVelkLevel2App&) = delete;
    CVelkLevel2App& operator=(const CVelkLevel2App&) = delete;
    ~CVelkLevel2App();

    // The whole program: switches, libraries, the main dialog, the exit
    // routine. Returns the process's exit code.
    int Run(int argc, char** argv);

    // Start-up steps 4 to 6: both libraries and the store folder; false when
    // the program must end (a message has been shown where one is due).
    bool BindComponents();
    // The same in two halves: loading (any thread; it lists the volumes) and
    // taking the result on the GUI thread.
    static LoadedComponents LoadComponents();
    bool AdoptComponents(LoadedComponents loaded);
    // The libraries and the main dialog until it closes. The dialog shows at
    // once when the list takes longer than kListingPatience, and fills it when
    // the list is made. False when the program must end with 1.
    bool RunDialog();
    // The exit routine: the engine first, then the volume access object.
    void ExitInstance();

    void SetSwitches(const Switches& switches) { m_switches = switches; }

    IVelkLevelEngine* Engine() const { return m_components ? m_components->Engine() : nullptr; }
    VolumeAccess* Access() const { return m_components ? m_components->Access() : nullptr; }
    client::Components* Components() const { return m_components.get(); }
    std::u16string StoreFolder() const { return m_storeFolder; }
    int CacheSize() const { return m_switches.cacheSize; }
    bool DumpMode() const { return m_switches.dumpMode; }

    // Makes sure the store folder exists (creating one level) and makes it the
    // current directory. When it cannot be created and `owner` is not null the
    // user may choose another folder; with no owner (the scan's worker) nothing
    // is asked and the answer is false.
    bool EnsureStoreFolder(QWidget* owner);
    // Validates, saves and applies a new store folder, telling the user when
    // it cannot.
    void SetStoreFolder(const std::u16string& path, QWidget* owner);
    // Lets the user pick a new store folder and applies it. False when the
    // user cancelled.
    bool ChooseStoreFolder(QWidget* owner);
    // "Save state": a dump of the running program into the current directory
    // as minidump-N.dmp, numbered from 0 for the process. Silent either way.
    void SaveProcessState();

    // The folder chooser; tests replace it. Returns the chosen path, or an
    // empty string when the user cancelled.
    using FolderChooser = std::function<QString(QWidget* owner, const QString& title)>;
    void SetFolderChooser(FolderChooser chooser) { m_chooser = std::move(chooser); }

    // The loading of the libraries and the volume list; tests replace it.
    using ComponentLoader = std::function<LoadedComponents()>;
    void SetComponentLoader(ComponentLoader loader) { m_loader = std::move(loader); }

private:
    void ReadStoreFolder();

    Switches m_switches;
    ComponentLoader m_loader;
    std::unique_ptr<client::Components> m_components;
    std::u16string m_storeFolder;
    FolderChooser m_chooser;
};

} // namespace desktop
