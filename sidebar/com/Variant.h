#pragma once
// Identifiers in registry form, task memory, BSTR, VARIANT, SAFEARRAY and
// automation dates. The functions keep the platform's names and contracts, so
// that plug-in code reads as it would against the real thing.

#include <string>
#include <string_view>

#include "sidebar/com/Interfaces.h"

namespace com {

// "{5B1C0E72-6A3D-4F18-8C27-93E41D0A6B55}": upper-case hex digits in braces.
VELK_API std::u16string GuidToString(const GUID& guid);
// Accepts the registry form, either case, with braces; false for anything else.
VELK_API bool GuidFromString(std::u16string_view text, GUID* guid);
VELK_API int StringFromGUID2(const GUID& guid, OLECHAR* buffer, int size);
VELK_API HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid);

VELK_API void* CoTaskMemAlloc(size_t size);
VELK_API void* CoTaskMemRealloc(void* block, size_t size);
VELK_API void CoTaskMemFree(void* block);
// A CoTaskMemAlloc copy of the text with its terminator (for PROPPAGEINFO).
VELK_API OLECHAR* CoTaskMemStrDup(std::u16string_view text);

// BSTR: the characters are preceded by their length in bytes (32 bits) and
// followed by a terminator; a null BSTR is the empty string.
VELK_API BSTR SysAllocString(const OLECHAR* text);
VELK_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
VELK_API void SysFreeString(BSTR text);
VELK_API UINT SysStringLen(BSTR text);
VELK_API UINT SysStringByteLen(BSTR text);
VELK_API BOOL SysReAllocString(BSTR* text, const OLECHAR* value);

// Owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text) : m_text(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& other) noexcept : m_text(other.Detach()) {}
    Bstr& operator=(Bstr&& other) noexcept
    {
        if (this != &other) {
            SysFreeString(m_text);
            m_text = other.Detach();
        }
        return *this;
    }
    BSTR Get() const noexcept { return m_text; }
    BSTR* Out() noexcept
    {
        SysFreeString(m_text);
        m_text = nullptr;
        return &m_text;
    }
    BSTR Detach() noexcept
    {
        BSTR text = m_text;
        m_text = nullptr;
        return text;
    }
    std::u16string_view View() const noexcept { return {m_text ? m_text : u"", SysStringLen(m_text)}; }

private:
    BSTR m_text = nullptr;
};

// ---- SAFEARRAY: one dimension, elements of VARIANT ---------------------------

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
constexpr USHORT FADF_VARIANT = 0x0800;

// Only VT_VARIANT elements and one dimension exist here; other requests give null.
VELK_API SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds);
VELK_API SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count);
VELK_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
VELK_API HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
VELK_API UINT SafeArrayGetDim(SAFEARRAY* array);
VELK_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type);
VELK_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
VELK_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// Copies in and out (VariantCopy); the array keeps its own element.
VELK_API HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* index, void* value);
VELK_API HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* index, void* value);
VELK_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
VELK_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

// ---- VARIANT -------------------------------------------------------------------

VELK_API void VariantInit(VARIANT* value);
// Frees what the variant owns (BSTR, array, reference) and leaves it VT_EMPTY.
VELK_API HRESULT VariantClear(VARIANT* value);
// Deep copy: a new BSTR, a copied array, an added reference.
VELK_API HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);

// ---- Automation dates ------------------------------------------------------------
// Days since 1899-12-30 00:00; the fraction is the time of day, counted away
// from zero for dates before that day (-1.25 is 1899-12-29 06:00).

// Milliseconds are ignored; FALSE for a field out of range (years 100-9999).
VELK_API BOOL SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date);
// Rounds to the nearest second, so a date printed with six decimals comes back
// as the second it was made from.
VELK_API BOOL VariantTimeToSystemTime(DATE date, SYSTEMTIME* time);

} // namespace com
