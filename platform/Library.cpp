/*
 * Turns library names as callers spell them into shared-object file names and loads them with
 * dlopen. When the plain name fails, Load looks beside this code's own object. It records the
 * loader's message and whether the file itself was there. A process-wide flag lets Unload skip
 * dlclose, so libraries stay mapped until exit.
 */
#include "platform/Library.h"

#include "platform/Utf.h"

#include <atomic>
#include <climits>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

std::atomic<bool> g_keepUntilExit{false};

bool EndsWithDll(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string_view tail = name.substr(name.size() - 4);
    // Lowercases ASCII letters only, so ".DLL" and ".Dll" match as well.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail[0] == '.' && lower(tail[1]) == 'd' && lower(tail[2]) == 'l' && lower(tail[3]) == 'l';
}

// The folder of the executable or library this code is linked into: the
// $ORIGIN its RUNPATH names.
std::string OwnFolder()
{
    Dl_info info{};
    link_map* map = nullptr;
    // RTLD_DL_LINKMAP returns the link_map of the object holding OwnFolder's own code. The main
    // executable's entry has an empty l_name, which is why the path is then read from
    // /proc/self/exe.
    if (dladdr1(reinterpret_cast<void*>(&OwnFolder), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return {};
    std::string file;
    if (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
        file = map->l_name;
    } else {
        char path[PATH_MAX];
        ssize_t size = readlink("/proc/self/exe", path, sizeof path);
        // readlink does not null-terminate, and a result filling the whole buffer may be cut off,
        // so it is refused.
        if (size <= 0 || static_cast<std::size_t>(size) >= sizeof path)
            return {};
        file.assign(path, static_cast<std::size_t>(size));
    }
    std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

} // namespace

std::string LibraryFileName(std::u16string_view name)
{
    std::string file = ToUtf8(name);
    std::size_t slash = file.rfind('/');
    // The extension test starts after the last slash: "dir.v2/fsm3" becomes "dir.v2/fsm3.so", and
    // "plugins/Fsm3.DLL" becomes "plugins/Fsm3.so".
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (EndsWithDll(std::string_view(file).substr(base)))
        file.resize(file.size() - 4);
    else if (file.find('.', base) != std::string::npos)
        return file; // an extension of its own is taken as given
    return file + ".so";
}

Library::~Library() { Unload(); }

Library::Library(Library&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_error(std::move(other.m_error)), m_found(other.m_found)
{
}

Library& Library::operator=(Library&& other) noexcept
{
    if (this != &other) {
        Unload();
        // Taking the handle with exchange leaves the source empty, so its destructor does not
        // close a library this object now owns.
        m_handle = std::exchange(other.m_handle, nullptr);
        m_error = std::move(other.m_error);
        m_found = other.m_found;
    }
    return *this;
}

bool Library::Load(std::u16string_view name)
{
    Unload();
    m_error.clear();
    m_found = false;
    try {
        if (name.empty()) {
            m_error = "empty library name";
            return false;
        }
        std::string file = LibraryFileName(name);
        // Clears any stale message, so the dlerror call after a failure reports this dlopen.
        dlerror();
        // RTLD_NOW makes unresolved symbols fail here rather than at first call; RTLD_LOCAL keeps
        // the library's symbols out of later lookups.
        m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) {
            const char* error = dlerror();
            m_error = error != nullptr ? error : file + ": cannot be loaded";
        }
        // dlopen takes $ORIGIN from its caller, and a sanitizer's interceptor
        // becomes that caller; look beside our own object ourselves then.
        if (m_handle == nullptr && file.find('/') == std::string::npos) {
            std::string folder = OwnFolder();
            std::string beside = folder + "/" + file;
            if (!folder.empty() && access(beside.c_str(), F_OK) == 0) {
                m_handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (m_handle == nullptr) {
                    const char* error = dlerror();
                    m_error = error != nullptr ? error : beside + ": cannot be loaded";
                }
            }
        }
        // If "fsm3.so" is absent, the message begins "fsm3.so: cannot open shared object file" and
        // m_found is false. A missing dependency names the dependency, and a failure of the
        // fallback path names that path, so m_found is true in both cases.
        if (m_handle == nullptr) {
            // Whether the library itself is missing, or is there and failed
            // (a dependency missing, a bad file): dlopen names only the
            // missing file, which is the library's own name in the first case.
            m_found = file.find('/') != std::string::npos
                          ? access(file.c_str(), F_OK) == 0
                          : m_error.rfind(file + ": cannot open shared object file", 0) != 0;
            return false;
        }
        m_found = true;
        m_error.clear();
        return true;
    } catch (...) {
        // Reached when building the names or messages throws.
        m_error = "out of memory";
        return false;
    }
}

void* Library::Symbol(const char* name) const noexcept
{
    if (m_handle == nullptr || name == nullptr)
        return nullptr;
    return dlsym(m_handle, name);
}

void KeepLibrariesUntilExit(bool keep) noexcept { g_keepUntilExit.store(keep, std::memory_order_relaxed); }

void Library::Unload() noexcept
{
    if (m_handle != nullptr) {
        // With the flag set, only the handle is forgotten, and the library stays mapped.
        if (!g_keepUntilExit.load(std::memory_order_relaxed))
            dlclose(m_handle);
        m_handle = nullptr;
    }
}

} // namespace platform
