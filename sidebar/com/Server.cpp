/*
 * Finds in-process servers through the settings store and loads each library once into a
 * process-wide, mutex-guarded list. Class factories come from each library's DllGetClassObject,
 * and CoFreeUnusedLibraries closes libraries whose DllCanUnloadNow returns S_OK. Registry scripts
 * are resolved into a tree with every %name% replaced before anything is written. A failed write
 * removes the script's keys again, and type libraries get the same treatment. The platform
 * settings calls return an int status where 0 is success.
 */
#include "sidebar/com/Server.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "platform/Library.h"
#include "platform/Settings.h"
#include "platform/Utf.h"
#include "sidebar/com/Object.h"
#include "sidebar/com/Variant.h"

namespace com {

namespace {

// One per loaded library file, keyed by its UTF-8 path; the two entry points are usable only while
// library stays loaded, and destroying the entry closes it.
struct LoadedServer {
    std::string path;
    platform::Library library;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
};

std::mutex g_serversLock;
// Never destroyed: unloading servers from static destructors at exit would
// run their code while the process and this library are being taken down.
std::vector<std::unique_ptr<LoadedServer>>& Servers()
{
    static auto* servers = new std::vector<std::unique_ptr<LoadedServer>>;
    return *servers;
}

std::u16string ClassKey(REFCLSID clsid) { return u"HKEY_CLASSES_ROOT\\CLSID\\" + GuidToString(clsid); }

HRESULT FromStatus(int status) { return HRESULT_FROM_WIN32(static_cast<uint32_t>(status)); }

} // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Only in-process contexts are served, so a request for any other kind of server reports the
    // class as not registered.
    if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
        return REGDB_E_CLASSNOTREG;
    std::u16string path;
    // The server path is the default value of the class's InprocServer32 key; a failed read and an
    // empty value both count as unregistered.
    if (platform::ReadSettingString(ClassKey(clsid) + u"\\InprocServer32", u"", &path) != 0 || path.empty())
        return REGDB_E_CLASSNOTREG;
    std::string file = platform::ToUtf8(path);

    DllGetClassObjectFn getClassObject = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_serversLock);
        for (auto& server : Servers())
            if (server->path == file)
                getClassObject = server->getClassObject;
        if (!getClassObject) {
            auto server = std::make_unique<LoadedServer>();
            server->path = file;
            // On failure the new entry is dropped unrecorded, so the next call tries to load the
            // library again.
            if (!server->library.Load(path))
                return CO_E_DLLNOTFOUND;
            server->getClassObject = server->library.Function<DllGetClassObjectFn>("DllGetClassObject");
            server->canUnloadNow = server->library.Function<DllCanUnloadNowFn>("DllCanUnloadNow");
            if (!server->getClassObject)
                return CO_E_ERRORINDLL; // unloaded again as the entry goes
            getClassObject = server->getClassObject;
            Servers().push_back(std::move(server));
        }
    }
    // Outside the lock: the server may create objects of other servers.
    return getClassObject(&clsid, &iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Checked before anything is loaded, with the same rule as CreateObject: an aggregating caller
    // may only ask for IUnknown.
    if (outer && !(iid == IUnknown::iid))
        return CLASS_E_NOAGGREGATION;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, context, IClassFactory::iid, factory.OutVoid());
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(outer, iid, out);
}

void CoFreeUnusedLibraries()
{
    // Entries taken out under the lock are destroyed when this vector goes at the end of the
    // function, so the libraries are closed after the lock is released.
    std::vector<std::unique_ptr<LoadedServer>> unload;
    {
        std::lock_guard<std::mutex> lock(g_serversLock);
        auto& servers = Servers();
        for (auto it = servers.begin(); it != servers.end();) {
            // Only S_OK unloads; S_FALSE, any other result or a missing DllCanUnloadNow keeps the
            // library.
            if ((*it)->canUnloadNow && (*it)->canUnloadNow() == S_OK) {
                unload.push_back(std::move(*it));
                it = servers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Destroying the entries closes the libraries.
}

std::vector<std::string> LoadedServers()
{
    std::lock_guard<std::mutex> lock(g_serversLock);
    std::vector<std::string> paths;
    for (auto& server : Servers())
        paths.push_back(server->path);
    return paths;
}

// dladdr names the shared object containing anchor. A relative name is made absolute with realpath
// when it can be, and an empty result means no module was found.
std::u16string ModulePathOf(const void* anchor)
{
    Dl_info info{};
    if (dladdr(anchor, &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    if (!path.empty() && path[0] != '/') {
        if (char* full = realpath(path.c_str(), nullptr)) {
            path = full;
            free(full);
        }
    }
    return platform::ToUtf16(path);
}

// ---- Registry scripts ---------------------------------------------------------

namespace {

// Replaces each %name% with its value and %% with one percent sign; with MODULE mapped to
// /lib/a.so, "%MODULE%,100%%" becomes "/lib/a.so,100%". An unpaired % or an unknown name returns
// false with out partly written.
bool Substitute(const std::u16string& text, const Substitutions& substitutions, std::u16string* out)
{
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            out->push_back(text[i]);
            continue;
        }
        size_t end = text.find(u'%', i + 1);
        if (end == std::u16string::npos)
            return false;
        if (end == i + 1) { // "%%" is one percent sign
            out->push_back(u'%');
        } else {
            auto it = substitutions.find(text.substr(i + 1, end - i - 1));
            if (it == substitutions.end())
                return false;
            *out += it->second;
        }
        i = end;
    }
    return true;
}

// Resolves every name and value first, so that a bad script writes nothing.
struct ResolvedKey {
    std::u16string path;
    KeyFlag flag;
    std::vector<RegistryValue> values;
    std::vector<ResolvedKey> subkeys;
};

// Joins the substituted name to the parent with a backslash, so parent HKEY_CLASSES_ROOT and name
// CLSID give HKEY_CLASSES_ROOT\CLSID. Values and subkeys are then resolved depth-first, and a name
// that substitutes to empty is rejected.
bool Resolve(const std::u16string& parent, const RegistryKey& key, const Substitutions& substitutions, ResolvedKey* out)
{
    std::u16string name;
    if (!Substitute(key.name, substitutions, &name) || name.empty())
        return false;
    out->path = parent + u"\\" + name;
    out->flag = key.flag;
    for (const auto& value : key.values) {
        RegistryValue resolved;
        if (!Substitute(value.name, substitutions, &resolved.name) ||
            !Substitute(value.data, substitutions, &resolved.data))
            return false;
        out->values.push_back(std::move(resolved));
    }
    for (const auto& subkey : key.subkeys) {
        out->subkeys.emplace_back();
        if (!Resolve(out->path, subkey, substitutions, &out->subkeys.back()))
            return false;
    }
    return true;
}

bool ResolveScript(const RegistryScript& script, const Substitutions& substitutions, std::vector<ResolvedKey>* keys)
{
    for (const auto& key : script.keys) {
        keys->emplace_back();
        if (!Resolve(script.root, key, substitutions, &keys->back()))
            return false;
    }
    return true;
}

int DeleteKeyIfPresent(const std::u16string& path)
{
    int status = platform::DeleteSettingKey(path);
    // Status 2 from the delete is reported as 0; every other status passes through.
    return status == 2 ? 0 : status;
}

// Writes in order: ForceRemove first deletes the key, then the key is created, its values written
// and its subkeys applied depth-first. The first non-zero status stops the walk and is returned.
int ApplyKey(const ResolvedKey& key)
{
    if (key.flag == KeyFlag::ForceRemove)
        if (int status = DeleteKeyIfPresent(key.path))
            return status;
    if (int status = platform::CreateSettingKey(key.path))
        return status;
    for (const auto& value : key.values)
        if (int status = platform::WriteSettingString(key.path, value.name, value.data))
            return status;
    for (const auto& subkey : key.subkeys)
        if (int status = ApplyKey(subkey))
            return status;
    return 0;
}

// A NoRemove key stays but its subkeys are visited; any other key is deleted by its path without
// visiting its subkeys. The walk goes on past failures and returns the first non-zero status.
int RemoveKey(const ResolvedKey& key)
{
    if (key.flag != KeyFlag::NoRemove)
        return DeleteKeyIfPresent(key.path);
    int first = 0;
    for (const auto& subkey : key.subkeys)
        if (int status = RemoveKey(subkey); status && !first)
            first = status;
    return first;
}

} // namespace

HRESULT ApplyRegistryScript(const RegistryScript& script, const Substitutions& substitutions)
{
    std::vector<ResolvedKey> keys;
    if (!ResolveScript(script, substitutions, &keys))
        return E_INVALIDARG;
    for (const auto& key : keys) {
        // On the first failing key, every top-level key of the script is removed, including ones
        // not yet written, by RemoveKey's rules; their statuses are ignored here.
        if (int status = ApplyKey(key)) {
            for (const auto& written : keys)
                RemoveKey(written);
            return FromStatus(status);
        }
    }
    return S_OK;
}

HRESULT RemoveRegistryScript(const RegistryScript& script, const Substitutions& substitutions)
{
    std::vector<ResolvedKey> keys;
    if (!ResolveScript(script, substitutions, &keys))
        return E_INVALIDARG;
    int first = 0;
    // Every key is attempted even after a failure; only the first failing status is reported.
    for (const auto& key : keys)
        if (int status = RemoveKey(key); status && !first)
            first = status;
    return FromStatus(first);
}

// ---- Type libraries -----------------------------------------------------------

namespace {

const std::u16string kTypeLibRoot = u"HKEY_CLASSES_ROOT\\TypeLib\\";
const std::u16string kInterfaceRoot = u"HKEY_CLASSES_ROOT\\Interface\\";
// The marshaller of automation-compatible interfaces, recorded as the platform does.
const std::u16string kAutomationProxy = u"{00020424-0000-0000-C000-000000000046}";

// Lowercase hexadecimal without leading zeros; 0 gives "0" and 0x1A gives "1a".
std::u16string Hex(uint32_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::u16string text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(digits[value & 0xF]));
        value >>= 4;
    } while (value);
    return text;
}

std::u16string VersionText(const TypeLibDescription& library)
{
    return platform::ToUtf16(std::to_string(library.major) + "." + std::to_string(library.minor));
}

} // namespace

// Writes the library's keys under TypeLib\libid\version: the help string, the module path under
// the hex lcid and kSysKind, FLAGS and HELPDIR. Each interface then gets its name, marshaller and
// owning libid and version. The first failing write stops the rest; any failure unregisters the
// library and returns TYPE_E_REGISTRYACCESS whatever the status was.
HRESULT RegisterTypeLib(const TypeLibDescription& library, std::u16string_view modulePath,
                        std::u16string_view helpFolder)
{
    const std::u16string libid = GuidToString(library.libid);
    const std::u16string version = kTypeLibRoot + libid + u"\\" + VersionText(library);
    int status = platform::WriteSettingString(version, u"", library.helpString);
    if (!status)
        status = platform::WriteSettingString(version + u"\\" + Hex(library.lcid) + u"\\" + kSysKind, u"", modulePath);
    if (!status)
        status = platform::WriteSettingString(version + u"\\FLAGS", u"", u"0");
    if (!status)
        status = platform::WriteSettingString(version + u"\\HELPDIR", u"", helpFolder);
    for (const auto& entry : library.interfaces) {
        if (status)
            break;
        const std::u16string key = kInterfaceRoot + GuidToString(entry.iid);
        status = platform::WriteSettingString(key, u"", entry.name);
        if (!status)
            status = platform::WriteSettingString(key + u"\\ProxyStubClsid32", u"", kAutomationProxy);
        if (!status)
            status = platform::WriteSettingString(key + u"\\TypeLib", u"", libid);
        if (!status)
            status = platform::WriteSettingString(key + u"\\TypeLib", u"Version", VersionText(library));
    }
    if (status) {
        UnRegisterTypeLib(library);
        return TYPE_E_REGISTRYACCESS;
    }
    return S_OK;
}

HRESULT UnRegisterTypeLib(const TypeLibDescription& library)
{
    const std::u16string libid = GuidToString(library.libid);
    std::u16string help;
    // Status 2 when reading the version key means not registered; any other failed read goes on to
    // the deletes.
    if (platform::ReadSettingString(kTypeLibRoot + libid + u"\\" + VersionText(library), u"", &help) == 2)
        return TYPE_E_LIBNOTREGISTERED;
    int first = DeleteKeyIfPresent(kTypeLibRoot + libid + u"\\" + VersionText(library));
    std::vector<std::u16string> versions;
    // The libid key goes only when its subkeys can be listed and none are left, so other versions
    // stay registered; a failure of this delete does not count in the result.
    if (platform::ListSettingSubkeys(kTypeLibRoot + libid, &versions) == 0 && versions.empty())
        DeleteKeyIfPresent(kTypeLibRoot + libid);
    for (const auto& entry : library.interfaces) {
        const std::u16string key = kInterfaceRoot + GuidToString(entry.iid);
        std::u16string owner;
        // Another library may have registered the same interface since.
        if (platform::ReadSettingString(key + u"\\TypeLib", u"", &owner) == 0 && owner == libid)
            if (int status = DeleteKeyIfPresent(key); status && !first)
                first = status;
    }
    return first ? TYPE_E_REGISTRYACCESS : S_OK;
}

} // namespace com
