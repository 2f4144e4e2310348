/*
 * Declares the binary-interface types of the component layer. Integer aliases have fixed widths,
 * so LONG is always 32 bits. Result codes are signed 32-bit values, and SUCCEEDED and FAILED test
 * only the sign, so any negative code is a failure. GUID is a 16-byte record compared field by
 * field, and CLSID and IID are aliases of it. The class-context flags are bits that
 * CoCreateInstance callers combine.
 */
#pragma once
// The basic types of the component layer and of the platform calls the sidebar
// plug-ins make: fixed-width integers as the binary interface has them (a
// "long" of the interfaces is 32 bits here, whatever the compiler's long is),
// identifiers, result codes, and the window, drawing and time records.

#include <cstddef>
#include <cstdint>

#include "platform/Export.h"

namespace com {

using HRESULT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using UINT = uint32_t;
using BOOL = int32_t;
using BYTE = uint8_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using LCID = uint32_t;
using DISPID = int32_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using VARIANT_BOOL = int16_t;
using VARTYPE = uint16_t;
using DATE = double;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// True is all bits set (-1), not 1. Code comparing a VARIANT_BOOL with 1 would see true as false.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// ---- Result codes -----------------------------------------------------------

constexpr HRESULT S_OK = 0;
// S_FALSE is positive, so SUCCEEDED counts it as success. Callers must compare with S_OK to tell
// the two apart.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
constexpr HRESULT STG_E_SEEKERROR = static_cast<HRESULT>(0x80030019);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070);
constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801C);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801D);

// Only the sign bit decides: every code with the top bit set, such as 0x80004005, casts to a
// negative int32_t.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// A Win32 status as a result code (0 stays S_OK).
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t status)
{
    // Keeps the low 16 bits and adds the Win32 facility and failure bit. For example, status 5
    // becomes 0x80070005, which equals E_ACCESSDENIED, and 0x57 becomes E_INVALIDARG.
    return status == 0 ? S_OK : static_cast<HRESULT>((status & 0xFFFFu) | 0x80070000u);
}

// ---- Identifiers --------------------------------------------------------------

struct GUID {
    // The field widths 4+2+2+8 add up to exactly 16 bytes; the static_assert below holds the
    // record to that layout with no padding, since GUIDs cross the binary interface by pointer.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Class contexts of CoCreateInstance; only in-process servers exist here.
constexpr DWORD CLSCTX_INPROC_SERVER = 1;
// CLSCTX_ALL is the three bits 1|2|4 together.
constexpr DWORD CLSCTX_INPROC_HANDLER = 2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 4;
constexpr DWORD CLSCTX_ALL = 7;

} // namespace com
