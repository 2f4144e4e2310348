#pragma once
// In-process servers: finding a class through the settings store
// (HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 names the shared object),
// loading it and asking its DllGetClassObject; unloading only what
// DllCanUnloadNow releases. Registry scripts and type-library records are data
// that the registration entry points apply and remove.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sidebar/com/Interfaces.h"

namespace com {

// The entry points every in-process server exports (extern "C").
using DllGetClassObjectFn = HRESULT (*)(const CLSID* clsid, const IID* iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

// REGDB_E_CLASSNOTREG without a registration, CO_E_DLLNOTFOUND when the shared
// object does not load, CO_E_ERRORINDLL when it has no DllGetClassObject,
// otherwise the server's own answer.
VELK_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, REFIID iid, void** out);
VELK_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
// Unloads every loaded server whose DllCanUnloadNow answers S_OK; a server
// without DllCanUnloadNow stays loaded.
VELK_API void CoFreeUnusedLibraries();
// Paths of the servers loaded now (for tests and diagnostics).
VELK_API std::vector<std::string> LoadedServers();

// The path this code (the server calling it) was loaded from; empty when
// unknown. `anchor` is any address inside the server.
VELK_API std::u16string ModulePathOf(const void* anchor);

// ---- Registry scripts --------------------------------------------------------

enum class KeyFlag {
    Normal,      // created; deleted with its subtree on removal
    NoRemove,    // created when missing; never deleted, its subkeys are processed
    ForceRemove, // deleted with its subtree before it is written; deleted on removal
};

struct RegistryValue {
    std::u16string name; // empty: the key's default value
    std::u16string data; // strings only; "%NAME%" is substituted
};

struct RegistryKey {
    std::u16string name; // "%NAME%" is substituted
    KeyFlag flag = KeyFlag::Normal;
    std::vector<RegistryValue> values;
    std::vector<RegistryKey> subkeys;
};

struct RegistryScript {
    std::u16string root; // "HKEY_CLASSES_ROOT"
    std::vector<RegistryKey> keys;
};

using Substitutions = std::map<std::u16string, std::u16string>;

// Writes the script; on a failure what was written is removed again. An
// unknown "%NAME%" is E_INVALIDARG and nothing is written.
VELK_API HRESULT ApplyRegistryScript(const RegistryScript& script, const Substitutions& substitutions);
VELK_API HRESULT RemoveRegistryScript(const RegistryScript& script, const Substitutions& substitutions);

// ---- Type libraries -----------------------------------------------------------

struct TypeLibInterface {
    IID iid;
    std::u16string name;
};

// What a type library says about itself that its registration records hold.
struct TypeLibDescription {
    GUID libid;
    WORD major;
    WORD minor;
    LCID lcid;
    std::u16string helpString;
    std::vector<TypeLibInterface> interfaces; // the dual interfaces it describes
};

// The system kind under which the module path is recorded.
inline constexpr char16_t kSysKind[] = u"linux64";

// HKCR\TypeLib\{libid}\major.minor (help string) with \lcid-hex\linux64 = path,
// \FLAGS = "0", \HELPDIR = helpFolder; HKCR\Interface\{iid} for each interface
// with its ProxyStubClsid32 and TypeLib (with Version).
VELK_API HRESULT RegisterTypeLib(const TypeLibDescription& library, std::u16string_view modulePath,
                                std::u16string_view helpFolder);
// Removes the version's records and the interface keys that point at this
// library; the library's key goes when no other version is left.
VELK_API HRESULT UnRegisterTypeLib(const TypeLibDescription& library);

} // namespace com
