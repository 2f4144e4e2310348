/*
 * Loads the volume access library and the engine library and makes one object from each,
 * serialising every call into the volume access. Each library is loaded once per path and shared
 * through a process-wide map of weak references, so it stays loaded while any Components holds it.
 * Load fills a Bindings with the shared libraries, then makes the volume access and, if requested,
 * the engine. The destructor frees the engine before the volume access, and only then drops the
 * libraries. The query methods copy mountx's texts out while still holding m_volumeCalls.
 */
#include "Components.h"

#include <map>

#include "common/VolumeAccessFacts.h"
#include "platform/Format.h"
#include "platform/Library.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace client {
namespace {

// A null text from mountx becomes an empty string, so callers never test for null.
std::u16string Copy(const char16_t* text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

// One loaded library and its two entry points, shared by every Components
// of the process that loaded it from the same path.
struct LoadedLibrary {
    platform::Library library;
    Component component = Component::None;
    void* create = nullptr;
    void* free = nullptr;
};

std::mutex g_loadedMutex;
// Keyed by the full library path: two different folders give two entries, even for the same
// library name.
std::map<std::u16string, std::weak_ptr<LoadedLibrary>> g_loaded;

std::u16string LibraryPath(const std::u16string& folder, const char16_t* name)
{
    // An empty folder yields the bare name, which leaves the search to the system loader.
    std::u16string path = folder;
    if (!path.empty() && path.back() != u'/')
        path += u'/';
    return path + name;
}

std::shared_ptr<LoadedLibrary> LoadOnce(const std::u16string& path, const char* create, const char* free,
                                        Component component, LoadFailure* failure)
{
    std::lock_guard lock(g_loadedMutex);
    // A hit reuses the library that is already loaded, and neither export is looked up again.
    if (auto loaded = g_loaded[path].lock())
        return loaded;
    auto loaded = std::make_shared<LoadedLibrary>();
    if (!loaded->library.Load(path)) {
        *failure = {component, platform::status::kModuleNotFound, platform::ToUtf16(loaded->library.Error())};
        return nullptr;
    }
    loaded->component = component;
    loaded->create = loaded->library.Symbol(create);
    loaded->free = loaded->library.Symbol(free);
    // Both exports are needed to make and free the object; if both are missing, the create name is
    // the one reported.
    if (loaded->create == nullptr || loaded->free == nullptr) {
        const std::string missing = loaded->create == nullptr ? create : free;
        *failure = {component, platform::status::kProcNotFound,
                    platform::ToUtf16(platform::LibraryFileName(path) + " lacks " + missing)};
        return nullptr;
    }
    // The map entry is filled only on success, so a failed load leaves no live entry and the next
    // call tries again.
    g_loaded[path] = loaded;
    return loaded;
}

// An engine library some Components of this process holds, if any.
std::shared_ptr<LoadedLibrary> BoundEngineLibrary()
{
    std::lock_guard lock(g_loadedMutex);
    for (const auto& [path, weak] : g_loaded) {
        // Returns the first live engine entry in path order; entries whose owners are all gone
        // fail to lock and are skipped.
        if (auto loaded = weak.lock(); loaded && loaded->component == Component::Engine)
            return loaded;
    }
    return nullptr;
}

// The base through the library's export; a library without it has none.
std::u16string WebBaseOf(const LoadedLibrary& engine)
{
    const auto get = engine.library.Function<GetVelkLevelWebBaseFn>("GetVelkLevelWebBase");
    if (get == nullptr)
        return {};
    // A call with no buffer returns the length needed, and the string is sized to that length.
    std::u16string base(get(nullptr, 0), u'\0');
    if (base.empty())
        return base;
    // The base is read afresh on every call: if it grew in between, ask again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The size passed includes room for the terminator. For example, a first answer of 20
        // gives a call with 21; a return of 20 fits and is kept, while a return of 25 reallocates
        // to 25 and tries again.
        const uint32_t length = get(base.data(), static_cast<uint32_t>(base.size() + 1));
        if (length <= base.size()) {
            base.resize(length);
            return base;
        }
        base.assign(length, u'\0');
    }
    // If the base keeps growing across all three attempts, it is treated as absent.
    return {};
}

} // namespace

struct Components::Bindings {
    // Declared in load order: the engine's library goes first.
    std::shared_ptr<LoadedLibrary> mountx;
    // Members are destroyed in reverse order, so this reference is dropped before mountx's.
    std::shared_ptr<LoadedLibrary> engine;
};

std::unique_ptr<Components> Components::Load(const LoadRequest& request, LoadFailure* failure)
{
    LoadFailure ignored;
    // A local sink lets callers pass null while the code below can still write *failure
    // unconditionally.
    if (failure == nullptr)
        failure = &ignored;
    *failure = {};
    std::unique_ptr<Components> c(new Components());
    c->m_bindings = std::make_shared<Bindings>();
    Bindings& b = *c->m_bindings;
    b.mountx = LoadOnce(LibraryPath(request.folder, u"mountx"), "CreateVolumeAccess", "FreeVolumeAccess",
                        Component::VolumeAccess, failure);
    // On any early null return, c is destroyed, and its destructor frees whatever was already
    // made; for example, the volume access is freed when the engine load fails.
    if (!b.mountx)
        return nullptr;
    reinterpret_cast<CreateVolumeAccessFn>(b.mountx->create)(
        &c->m_access, request.driveTypeMask, request.pluginFolder.empty() ? nullptr : request.pluginFolder.c_str());
    if (c->m_access == nullptr) {
        *failure = {Component::VolumeAccess, platform::status::kNotEnoughMemory, {}};
        return nullptr;
    }
    // This export is optional: without it m_facts stays null, and every facts query returns empty
    // or nullopt.
    if (auto facts = b.mountx->library.Function<GetVolumeAccessFactsFn>("GetVolumeAccessFacts"))
        c->m_facts = facts(c->m_access);
    if (!request.engine)
        return c;
    b.engine = LoadOnce(LibraryPath(request.folder, u"vk2eng.dll"), "CreateVelkLevelEngine", "FreeVelkLevelEngine",
                        Component::Engine, failure);
    if (!b.engine)
        return nullptr;
    reinterpret_cast<CreateVelkLevelEngineFn>(b.engine->create)(&c->m_engine);
    if (c->m_engine == nullptr) {
        *failure = {Component::Engine, platform::status::kCallNotImplemented, {}};
        return nullptr;
    }
    return c;
}

Components::~Components()
{
    // Objects built by the protected constructor have no bindings, and their pointers are not
    // freed here.
    if (!m_bindings)
        return;
    if (m_engine != nullptr && m_bindings->engine)
        reinterpret_cast<FreeVelkLevelEngineFn>(m_bindings->engine->free)(&m_engine);
    if (m_access != nullptr && m_bindings->mountx)
        reinterpret_cast<FreeVolumeAccessFn>(m_bindings->mountx->free)(&m_access);
    // The libraries are released only after their objects are freed, so no free function runs from
    // an unloaded library.
    m_bindings.reset();
}

std::u16string Components::WebBase() const
{
    if (!m_bindings || !m_bindings->engine)
        return {};
    return WebBaseOf(*m_bindings->engine);
}

std::u16string EngineWebBase(const std::u16string& folder)
{
    // An engine library already bound elsewhere is reused. Otherwise one is loaded for this call
    // only, and it is unloaded again when this reference goes away, unless some other holder
    // remains.
    std::shared_ptr<LoadedLibrary> engine = BoundEngineLibrary();
    if (!engine) {
        LoadFailure failure;
        engine = LoadOnce(LibraryPath(folder, u"vk2eng.dll"), "CreateVelkLevelEngine", "FreeVelkLevelEngine",
                          Component::Engine, &failure);
    }
    return engine ? WebBaseOf(*engine) : std::u16string();
}

std::vector<ListedVolume> Components::ListVolumes()
{
    std::vector<ListedVolume> volumes;
    if (m_access == nullptr)
        return volumes;
    // The lock is held across the whole loop, so no other call can reuse mountx's buffers between
    // one volume's texts.
    std::lock_guard lock(m_volumeCalls);
    const int count = m_access->GetVolumeCount();
    for (int i = 0; i < count; ++i) {
        ListedVolume v;
        v.index = static_cast<unsigned>(i);
        v.caption = Copy(m_access->GetVolumeCaption(v.index));
        v.letter = v.caption.empty() ? 0 : v.caption[0];
        v.description = Copy(m_access->GetVolumeDescription(v.index));
        v.details = Copy(m_access->GetVolumeDetails(v.index));
        volumes.push_back(std::move(v));
    }
    return volumes;
}

int Components::VolumeCount()
{
    if (m_access == nullptr)
        return 0;
    std::lock_guard lock(m_volumeCalls);
    return m_access->GetVolumeCount();
}

std::u16string Components::Caption(unsigned index)
{
    if (m_access == nullptr)
        return {};
    std::lock_guard lock(m_volumeCalls);
    return Copy(m_access->GetVolumeCaption(index));
}

std::u16string Components::Description(unsigned index)
{
    if (m_access == nullptr)
        return {};
    std::lock_guard lock(m_volumeCalls);
    return Copy(m_access->GetVolumeDescription(index));
}

std::u16string Components::Details(unsigned index)
{
    if (m_access == nullptr)
        return {};
    std::lock_guard lock(m_volumeCalls);
    return Copy(m_access->GetVolumeDetails(index));
}

void Components::RefreshFreeSpace(unsigned index)
{
    if (m_access == nullptr)
        return;
    std::lock_guard lock(m_volumeCalls);
    m_access->RefreshFreeSpace(index);
}

int Components::FindVolume(char16_t letter)
{
    if (m_access == nullptr)
        return -1;
    std::lock_guard lock(m_volumeCalls);
    // The count is read again on each pass, and only the caption's first character is compared.
    for (int i = 0; i < m_access->GetVolumeCount(); ++i) {
        const char16_t* caption = m_access->GetVolumeCaption(static_cast<unsigned>(i));
        if (caption != nullptr && caption[0] == letter)
            return i;
    }
    return -1;
}

std::vector<std::u16string> Components::PluginFailures()
{
    std::vector<std::u16string> failures;
    if (m_facts == nullptr)
        return failures;
    std::lock_guard lock(m_volumeCalls);
    const int count = m_facts->GetPluginFailureCount();
    for (int i = 0; i < count; ++i)
        failures.push_back(Copy(m_facts->GetPluginFailure(static_cast<unsigned>(i))));
    return failures;
}

std::u16string Components::DriveCause(char16_t letter)
{
    if (m_facts == nullptr)
        return {};
    std::lock_guard lock(m_volumeCalls);
    return Copy(m_facts->GetDriveCause(letter));
}

std::optional<uint64_t> Components::VolumeSize(unsigned index)
{
    uint64_t bytes = 0;
    if (m_facts == nullptr)
        return std::nullopt;
    std::lock_guard lock(m_volumeCalls);
    // Gives nullopt when the facts object reports failure, so a size of zero is never confused
    // with no answer.
    if (m_facts->GetVolumeSize(index, &bytes))
        return bytes;
    return std::nullopt;
}

OpenedVolume Components::OpenForScan(unsigned index, const ReportChoice& reports)
{
    OpenedVolume opened;
    if (m_access == nullptr || m_engine == nullptr) {
        opened.status = platform::status::kInvalidHandle;
        return opened;
    }
    std::u16string& summaryName = opened.summaryName;
    std::u16string& dumpName = opened.dumpName;
    std::u16string listedDetails;
    {
        std::lock_guard lock(m_volumeCalls);
        // The preset status stands if OpenVolume returns without setting one.
        opened.status = platform::status::kNotSupported;
        opened.volume = m_access->OpenVolume(index, &opened.status);
        // A null volume reported as success is still turned into a failure, so callers can rely on
        // status alone.
        if (opened.volume == nullptr && opened.status == 0)
            opened.status = platform::status::kInvalidParameter;
        if (opened.status != 0) {
            if (m_facts != nullptr)
                opened.cause = Copy(m_facts->GetOpenCause(index));
            // Callers are given no volume whenever status is nonzero, even if OpenVolume returned
            // one.
            opened.volume = nullptr;
            return opened;
        }
        // mountx's texts live in buffers it reuses: each is copied at once.
        if (reports.summary)
            summaryName = Copy(m_access->GetSummaryFileName(index));
        if (reports.extentDump)
            dumpName = Copy(m_access->GetDumpFileName(index));
        listedDetails = Copy(m_access->GetVolumeDetails(index));
    }
    std::u16string header = Copy(opened.volume->GetDetails());
    if (header.empty())
        header = listedDetails;
    // A report that was not asked for passes an empty string, never null, because the names
    // default to empty.
    m_engine->SetDiagnosticOutput(reports.problemReport ? 1 : 0, dumpName.c_str());
    m_engine->SetSummaryFile(summaryName.c_str(), header.c_str());
    return opened;
}

std::u16string StatusMessage(int status, const std::u16string& cause)
{
    // Builds, for example, "Access is denied. (status 5)", then adds ": permission denied" when a
    // cause was given.
    std::u16string text = platform::StatusText(status) + platform::Format(u" (status %d)", status);
    if (!cause.empty())
        text += u": " + cause;
    return text;
}

} // namespace client
