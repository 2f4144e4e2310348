#pragma once
#include "platform/Export.h"
#include <string>
#include <string_view>

namespace platform {

// The one naming rule for libraries: a trailing ".dll" (any case) is dropped and
// ".so" appended, keeping the name's case ("vk2eng.dll" -> "vk2eng.so",
// "fsm3" -> "fsm3.so"); a name with another extension ("libc.so.6") is used as
// given. Only the part after the last "/" is looked at.
VELK_API std::string LibraryFileName(std::u16string_view name);

// For a program that lives for one command: from now on a library that is
// unloaded (or destroyed) stays mapped until the process exits, which unmaps
// everything at once. Unmapping each one on its own costs more than the rest
// of the exit (every munmap flushes the other processors' TLBs).
VELK_API void KeepLibrariesUntilExit(bool keep) noexcept;

// A loaded shared library; unloaded when destroyed.
class VELK_API Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;

    // `name` as callers spell it ("vk2eng.dll", "fsm3"), optionally with a
    // folder ("/"-joined by the caller). A name without "/" is found by the
    // system's library search, and failing that beside the executable or
    // library this code is linked into.
    bool Load(std::u16string_view name);
    bool IsLoaded() const noexcept { return m_handle != nullptr; }
    void* Symbol(const char* name) const noexcept;
    void Unload() noexcept;
    // The loader's own words for the last failed Load.
    const std::string& Error() const noexcept { return m_error; }
    // After a failed Load: the library file exists, and it or one of the
    // libraries it needs could not be loaded (rather than not being there).
    bool Found() const noexcept { return m_found; }

    template <typename Fn> Fn Function(const char* name) const noexcept
    {
        return reinterpret_cast<Fn>(Symbol(name));
    }

private:
    void* m_handle = nullptr;
    std::string m_error;
    bool m_found = false;
};

} // namespace platform
