/*
 * Runs one display plug-in's lifetime and keeps its saved stream in one file per class. Start
 * creates the object, registers its panel and site, then loads the saved stream or calls InitNew.
 * A stream that fails to load is renamed aside, and a fresh object is started. Save writes into a
 * memory stream and replaces the file through a temporary. Stop saves and then releases, and
 * Release undoes Create in reverse.
 */
#include "sidebar/host/PluginInstance.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Settings.h"
#include "platform/Utf.h"
#include "sidebar/com/Server.h"
#include "sidebar/com/Stream.h"
#include "sidebar/com/Variant.h"

namespace sidebar {

using namespace com;

namespace {

// Appends the file to `bytes`. A missing file succeeds with `exists` false, while any other open
// or read error fails.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, bool* exists)
{
    *exists = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    *exists = true;
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes->insert(bytes->end(), chunk, chunk + n);
    }
    close(fd);
    return true;
}

bool WriteAtomically(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // mkstemp fills in the six X characters, giving a unique name beside the target, so the rename
    // replaces the file in one step.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin.
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    // On any failure the temporary is removed and the old file is left as it was.
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

void MakeFolders(const std::string& path)
{
    // Creates each prefix that ends at a slash, then the whole path: for /a/b/c it makes /a, /a/b
    // and /a/b/c. Errors, including folders that already exist, are ignored.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos)
            break;
    }
}

std::string SetAside(const std::string& path)
{
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string target = path + ".damaged-" + stamp;
    // Suffixes -1, -2 and so on are tried until the name is free.
    for (int n = 1; access(target.c_str(), F_OK) == 0; ++n)
        target = path + ".damaged-" + stamp + "-" + std::to_string(n);
    // An empty result means the rename failed and the file is still at its old path.
    return rename(path.c_str(), target.c_str()) == 0 ? target : std::string();
}

} // namespace

std::string PluginStateFolder() { return platform::SettingsFolder() + "/sidebar-state"; }

std::string PluginStatePath(const CLSID& clsid)
{
    return PluginStateFolder() + "/" + platform::ToUtf8(GuidToString(clsid)) + ".stream";
}

PluginInstance::PluginInstance(const CLSID& clsid, PanelModel* panel, Ambient ambient)
    : m_clsid(clsid), m_panel(panel), m_ambient(std::move(ambient))
{
}

PluginInstance::~PluginInstance() { Stop(); }

HRESULT PluginInstance::Create()
{
    HRESULT hr = CoCreateInstance(m_clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, m_object.OutVoid());
    if (FAILED(hr))
        return hr;
    // Before the plug-in first talks to its helper.
    RegisterPanel(m_object.Get(), m_panel);
    // An object without IObjectWithSite runs with no site.
    if (auto withSite = m_object.As<IObjectWithSite>()) {
        hr = withSite->SetSite(m_site.Get());
        if (FAILED(hr)) {
            Release();
            return hr;
        }
    }
    return S_OK;
}

void PluginInstance::Release()
{
    if (!m_object)
        return;
    // The site is cleared before the panel is emptied and the object released. Unused libraries
    // are freed last, once nothing of the plug-in is held.
    if (auto withSite = m_object.As<IObjectWithSite>())
        withSite->SetSite(nullptr);
    m_panel->Clear();
    UnregisterPanel(m_object.Get());
    m_object.Reset();
    CoFreeUnusedLibraries();
}

HRESULT PluginInstance::Start()
{
    // A running instance is left alone; S_FALSE tells the caller that nothing was done.
    if (m_object)
        return S_FALSE;
    m_setAside.clear();
    // The site is created on the first Start and kept for later restarts.
    if (!m_site) {
        HRESULT hr = CreateHostSite(m_panel, m_ambient, m_site.Out());
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr = Create();
    if (FAILED(hr))
        return hr;
    auto persist = m_object.As<IPersistStreamInit>();
    if (!persist)
        return S_OK; // nothing to restore

    const std::string path = PluginStatePath(m_clsid);
    std::vector<uint8_t> bytes;
    bool exists = false;
    if (!ReadFile(path, &bytes, &exists)) {
        // Unreadable is not damaged: keep the file, and do not overwrite it.
        Release();
        return E_ACCESSDENIED;
    }
    if (exists) {
        ComPtr<IStream> stream;
        hr = CreateMemoryStream(std::move(bytes), stream.Out());
        if (SUCCEEDED(hr))
            hr = persist->Load(stream.Get());
        if (SUCCEEDED(hr))
            return S_OK;
        // The object that failed may be half set up: start over with a new one.
        persist.Reset();
        Release();
        m_setAside = SetAside(path);
        std::fprintf(stderr, "sidebar-host: the saved state %s did not load (0x%08X); kept as %s\n", path.c_str(),
                     static_cast<unsigned>(hr), m_setAside.empty() ? "(could not move it)" : m_setAside.c_str());
        // If the file could not be moved, the instance stays stopped. Save and Stop need a running
        // object, so the damaged file is not overwritten.
        if (m_setAside.empty())
            return hr;
        hr = Create();
        if (FAILED(hr))
            return hr;
        persist = m_object.As<IPersistStreamInit>();
        if (!persist)
            return S_OK;
    }
    // Reached both when there is no file and after a fresh object has replaced one that failed to
    // load.
    hr = persist->InitNew();
    if (FAILED(hr))
        Release();
    return hr;
}

HRESULT PluginInstance::Save()
{
    if (!m_object)
        return E_UNEXPECTED;
    auto persist = m_object.As<IPersistStreamInit>();
    if (!persist)
        return S_FALSE;
    ComPtr<IStream> stream;
    HRESULT hr = CreateMemoryStream({}, stream.Out());
    if (SUCCEEDED(hr))
        hr = persist->Save(stream.Get(), 1);
    std::vector<uint8_t> bytes;
    if (SUCCEEDED(hr))
        hr = ReadWholeStream(stream.Get(), &bytes);
    if (FAILED(hr))
        return hr;
    MakeFolders(PluginStateFolder());
    // Any failure to write the file is reported as STG_E_MEDIUMFULL.
    return WriteAtomically(PluginStatePath(m_clsid), bytes) ? S_OK : STG_E_MEDIUMFULL;
}

void PluginInstance::Stop()
{
    if (!m_object)
        return;
    // The result of Save is ignored: the plug-in is released even when its state could not be
    // written.
    Save();
    Release();
}

} // namespace sidebar
