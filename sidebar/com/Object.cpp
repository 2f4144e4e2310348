/*
 * Implements the two linear lookups of Object.h: an interface table searched by identifier, and a
 * class map searched by class id that hands off to the matching row's factory maker.
 */
#include "sidebar/com/Object.h"

namespace com {

HRESULT QueryFromTable(void* object, const InterfaceEntry* table, size_t count, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (*table[i].iid == iid) {
            // The offset locates the interface's table pointer, so object base plus offset is the
            // interface pointer; the first matching row wins.
            auto* found = reinterpret_cast<IUnknown*>(static_cast<char*>(object) + table[i].offset);
            found->AddRef();
            *out = found;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

HRESULT GetClassObjectFromMap(const ClassEntry* map, size_t count, REFCLSID clsid, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (*map[i].clsid == clsid)
            return map[i].createFactory(iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace com
