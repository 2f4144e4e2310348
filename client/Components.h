#pragma once
// The middle every front end shares: the volume access library (mountx) and
// the engine (vk2eng), loaded by name once per process, and the objects a
// front end makes from them. The desktop program, the sidebar plug-in and
// velk keep only their screens on top of this.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/IVelkLevelEngine.h"
#include "common/VolumeAccess.h"

class IVolumeAccessFacts;

namespace client {

// Drive-type masks of CreateVolumeAccess.
constexpr unsigned kFixedDrives = 1u << 3;
constexpr unsigned kRemovableFixedRemote = 28;

// Which library a failed load is about: the front ends name it to the user.
enum class Component { None, VolumeAccess, Engine };

struct LoadFailure {
    Component component = Component::None;
    // 126 (library not found), 127 (an export missing), 120 (the engine
    // library made no engine), 8 (mountx made no volume access).
    int status = 0;
    std::u16string cause; // the loader's own words, or empty
};

struct LoadRequest {
    unsigned driveTypeMask = kRemovableFixedRemote;
    // Where mountx and vk2eng lie; empty: the system's library search, then
    // beside the program.
    std::u16string folder;
    // Handed to CreateVolumeAccess: where the volume-system plug-ins lie; empty:
    // as mountx decides (null). The sidebar passes its installation folder.
    std::u16string pluginFolder;
    // False: the volume access alone (a listing needs no engine).
    bool engine = true;
};

// One volume of the list, its texts copied out of mountx's buffers.
struct ListedVolume {
    unsigned index = 0;
    char16_t letter = 0; // the caption's first character; 0 without a caption
    std::u16string caption;
    std::u16string description;
    std::u16string details;
};

struct OpenedVolume {
    IVolume* volume = nullptr; // lent by mountx; valid until the next open of any volume
    int status = 0;            // 0, or why it could not be opened
    std::u16string cause;      // the Linux cause behind the status, when known
    // The report file names the engine was given ("" for a file not asked for).
    std::u16string summaryName;
    std::u16string dumpName;
};

// What the engine is to write for a scan. The report files take mountx's
// names for the volume.
struct ReportChoice {
    bool summary = false;
    bool extentDump = false;
    bool problemReport = false;
};

// A volume access and an engine, freed engine first (it may hold the
// volume objects of mountx's plug-ins), volume access second. Calls into the
// volume access are serialised: its texts live in buffers it reuses.
class Components {
public:
    // Loads mountx and makes the volume access, then vk2eng and the engine.
    // Null with *failure set when either cannot be had; nothing is left made.
    static std::unique_ptr<Components> Load(const LoadRequest& request, LoadFailure* failure);
    virtual ~Components();
    Components(const Components&) = delete;
    Components& operator=(const Components&) = delete;

    VolumeAccess* Access() const noexcept { return m_access; }
    IVelkLevelEngine* Engine() const noexcept { return m_engine; }
    // The maker's web server base as the bound engine library builds its
    // addresses on; empty without one.
    std::u16string WebBase() const;

    std::vector<ListedVolume> ListVolumes();
    int VolumeCount();
    std::u16string Caption(unsigned index);
    std::u16string Description(unsigned index);
    std::u16string Details(unsigned index);
    void RefreshFreeSpace(unsigned index);
    // The list index of the volume with drive letter `letter`, or -1.
    int FindVolume(char16_t letter);
    // The plug-ins that could not be loaded, in the loader's words.
    std::vector<std::u16string> PluginFailures();
    // Why a drive is not listed; empty when mountx says nothing.
    std::u16string DriveCause(char16_t letter);
    std::optional<uint64_t> VolumeSize(unsigned index);

    // Opens volume `index` (mountx closes and reopens its plug-in's volume)
    // and, when that succeeds, sets the engine's report files for it: the
    // summary headed by the volume's own details (mountx's when it has none).
    OpenedVolume OpenForScan(unsigned index, const ReportChoice& reports);

protected:
    // Objects made elsewhere (tests' stand-ins): not freed here.
    Components(VolumeAccess* access, IVelkLevelEngine* engine) : m_access(access), m_engine(engine) {}

private:
    struct Bindings;
    Components() = default;

    VolumeAccess* m_access = nullptr;
    IVelkLevelEngine* m_engine = nullptr;
    IVolumeAccessFacts* m_facts = nullptr; // owned by m_access
    std::shared_ptr<Bindings> m_bindings;  // null for objects made elsewhere
    std::mutex m_volumeCalls;
};

// A status as the user reads it: "Access is denied. (status 5)", with the
// cause when there is one: "... (status 5): permission denied".
std::u16string StatusMessage(int status, const std::u16string& cause = {});

// The maker's web server base as the engine library says it, for a front end
// that holds no Components: an engine library this process has bound already,
// else vk2eng loaded from `folder` (empty: the library search) for the call.
// Empty when no engine library can be had.
std::u16string EngineWebBase(const std::u16string& folder = {});

} // namespace client
