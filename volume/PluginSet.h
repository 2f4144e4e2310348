#pragma once
// The volume-system plug-ins a VolumeAccess loaded, in load order. A volume
// refers to its plug-in by the position in this set. Each plug-in is loaded
// when a caller first needs it or one after it: a run that only reads a FAT
// volume never maps the NTFS or ext4 libraries, yet every position and every
// match is the one loading them all up front would give.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IVolume.h"
#include "platform/Library.h"

namespace mountx {

constexpr std::size_t kMaxPlugins = 16;
constexpr std::size_t kPluginNameUnits = 64;

struct PluginRecord {
    platform::Library module;
    CreateVolumeFn createEntry = nullptr;
    DeleteVolumeFn deleteEntry = nullptr;
    IVolume* volume = nullptr;
    char16_t fileSystemName[kPluginNameUnits] = {};
};

// The numbers tried, in order: 1, 2, 4 on the legacy family, else 0, 1, 2, 3, 5.
std::vector<int> PluginNumbers(bool legacy);

// The folder, a "/" when the folder is longer than one character and does not
// end in one, then "fsm" and the number. A null folder leaves the search to the
// system.
std::u16string PluginLibraryPath(const char16_t* folder, int number);

class PluginSet {
public:
    PluginSet() = default;
    ~PluginSet();
    PluginSet(const PluginSet&) = delete;
    PluginSet& operator=(const PluginSet&) = delete;

    // Where the plug-ins are and which numbers are tried; nothing loads yet.
    // A number that does not load, lacks an export or delivers no volume
    // object is skipped when its turn comes, and recorded in Failures unless
    // its library simply is not there.
    void Load(const char16_t* folder, bool legacy);

    // "fsm0.so: libntfs-3g.so.89: cannot open shared object file: ...", in the
    // order tried, of the plug-ins tried so far.
    const std::vector<std::u16string>& Failures() const noexcept { return m_failures; }

    // The plug-in at `index`, loading the ones before it first; null past the last.
    PluginRecord* At(int index) noexcept;
    // The first plug-in in load order whose file-system name equals `name`
    // exactly, loading plug-ins until one does; for "ext2" and "ext3" with no
    // such plug-in, the one for "ext4"; -1 when none does.
    int Find(std::u16string_view name) noexcept;

private:
    // Tries numbers until one more plug-in is in the set; false when none is left.
    bool LoadNext() noexcept;
    void TryNumber(int number);

    std::optional<std::u16string> m_folder; // none: the system's library search
    std::vector<int> m_numbers; // still to be tried, in order
    std::size_t m_nextNumber = 0;
    std::vector<std::unique_ptr<PluginRecord>> m_records;
    std::vector<std::u16string> m_failures;
};

} // namespace mountx
