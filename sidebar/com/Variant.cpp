/*
 * Implements GUID text, task memory, BSTR, SAFEARRAY, VARIANT and date helpers. A BSTR is a
 * malloc'd block whose 32-bit prefix holds the byte count; the pointer handed out points just past
 * that prefix. SAFEARRAYs here are one-dimensional arrays of VARIANT only. VariantClear and
 * VariantCopy switch on vt and recurse into arrays through SafeArrayDestroy and SafeArrayCopy,
 * which clear or copy each element. A DATE counts days from 1899-12-30, with the time of day as
 * the fraction; it is converted through day counts relative to 1970-01-01.
 */
#include "sidebar/com/Variant.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace com {

// ---- Identifiers -----------------------------------------------------------------

std::u16string GuidToString(const GUID& guid)
{
    static const char digits[] = "0123456789ABCDEF";
    std::u16string text;
    text.reserve(38);
    // Writes the low count nibbles of value, most significant first, so Data1 comes out as 8
    // digits in numeric order.
    auto hex = [&](uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            text.push_back(static_cast<char16_t>(digits[(value >> (4 * i)) & 0xF]));
    };
    text.push_back(u'{');
    hex(guid.Data1, 8);
    text.push_back(u'-');
    hex(guid.Data2, 4);
    text.push_back(u'-');
    hex(guid.Data3, 4);
    text.push_back(u'-');
    hex(guid.Data4[0], 2);
    hex(guid.Data4[1], 2);
    text.push_back(u'-');
    for (int i = 2; i < 8; ++i)
        hex(guid.Data4[i], 2);
    text.push_back(u'}');
    return text;
}

bool GuidFromString(std::u16string_view text, GUID* guid)
{
    if (!guid || text.size() != 38 || text.front() != u'{' || text.back() != u'}')
        return false;
    uint8_t bytes[16];
    int count = 0;
    // Walks positions 1 to 36. Dashes must sit at 9, 14, 19 and 24, and every other pair of hex
    // digits becomes one byte, 16 in all. Either letter case is accepted.
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != u'-')
                return false;
            ++i;
            continue;
        }
        int pair = 0;
        for (int k = 0; k < 2; ++k, ++i) {
            char16_t c = text[i];
            int v = c >= u'0' && c <= u'9'   ? c - u'0'
                    : c >= u'a' && c <= u'f' ? c - u'a' + 10
                    : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                             : -1;
            if (v < 0)
                return false;
            pair = pair * 16 + v;
        }
        bytes[count++] = static_cast<uint8_t>(pair);
    }
    // The first 8 bytes are read big-endian into Data1, Data2 and Data3, mirroring GuidToString,
    // so a round trip gives back the same GUID.
    guid->Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    guid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return true;
}

int StringFromGUID2(const GUID& guid, OLECHAR* buffer, int size)
{
    // Needs 39 characters: the 38 of the braced form plus the terminator, which the memcpy copies
    // too. On success it returns that count.
    if (!buffer || size < 39)
        return 0;
    std::u16string text = GuidToString(guid);
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return 39;
}

HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid)
{
    if (!text || !clsid)
        return E_INVALIDARG;
    return GuidFromString(text, clsid) ? S_OK : E_INVALIDARG;
}

// ---- Task memory ------------------------------------------------------------------

void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }
// A size of 0 is raised to 1, so a successful call never returns a null pointer for a zero-byte
// request.
void* CoTaskMemRealloc(void* block, size_t size) { return std::realloc(block, size ? size : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

OLECHAR* CoTaskMemStrDup(std::u16string_view text)
{
    auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (copy) {
        std::memcpy(copy, text.data(), text.size() * sizeof(OLECHAR));
        copy[text.size()] = 0;
    }
    return copy;
}

// ---- BSTR ---------------------------------------------------------------------------

namespace {

// Steps back one uint32_t from the characters to the byte-count prefix that SysAllocStringLen
// stores.
uint32_t* Header(BSTR text) { return reinterpret_cast<uint32_t*>(text) - 1; }

size_t Length(const OLECHAR* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

} // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // The byte count must fit the 32-bit prefix.
    if (length > (0xFFFFFFFFu - 8) / sizeof(OLECHAR))
        return nullptr;
    // The block holds the 4-byte prefix, then length characters, then a terminator. The prefix
    // counts bytes without the terminator, so length 3 stores 6.
    auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (size_t(length) + 1) * sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    block[0] = length * sizeof(OLECHAR);
    auto* chars = reinterpret_cast<OLECHAR*>(block + 1);
    // With null text, the characters are zeroed. The string still has the requested length and can
    // be filled in afterwards.
    if (text)
        std::memcpy(chars, text, size_t(length) * sizeof(OLECHAR));
    else
        std::memset(chars, 0, size_t(length) * sizeof(OLECHAR));
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(Length(text)));
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(Header(text));
}

UINT SysStringByteLen(BSTR text) { return text ? *Header(text) : 0; }
// The length comes from the prefix, not from the terminator, so embedded zero characters count.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

BOOL SysReAllocString(BSTR* text, const OLECHAR* value)
{
    if (!text)
        return 0;
    // The copy is made before the old string is freed, so value may point into *text. A null value
    // gives an empty string.
    BSTR copy = SysAllocString(value ? value : u"");
    if (!copy)
        return 0;
    SysFreeString(*text);
    *text = copy;
    return 1;
}

// ---- SAFEARRAY ---------------------------------------------------------------------

SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds)
{
    // Accepts only VT_VARIANT with one dimension. The count limit keeps count*sizeof(VARIANT)
    // within 0x7FFFFFFF bytes.
    if (type != VT_VARIANT || dims != 1 || !bounds)
        return nullptr;
    ULONG count = bounds[0].cElements;
    if (count > 0x7FFFFFFF / sizeof(VARIANT))
        return nullptr;
    auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!array)
        return nullptr;
    array->cDims = 1;
    array->fFeatures = FADF_VARIANT;
    array->cbElements = sizeof(VARIANT);
    array->rgsabound[0] = bounds[0];
    array->pvData = std::calloc(count ? count : 1, sizeof(VARIANT)); // all VT_EMPTY
    if (!array->pvData) {
        std::free(array);
        return nullptr;
    }
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count)
{
    SAFEARRAYBOUND bound{count, lowerBound};
    return SafeArrayCreate(type, 1, &bound);
}

namespace {

VARIANT* Elements(SAFEARRAY* array) { return static_cast<VARIANT*>(array->pvData); }

bool Slot(SAFEARRAY* array, const LONG* index, VARIANT** slot)
{
    // Computed in 64 bits so that index minus lower bound cannot overflow. For example, with
    // lLbound 1 and 3 elements, index 3 gives offset 2 and is accepted, while index 4 gives 3 and
    // is rejected.
    int64_t offset = int64_t(*index) - array->rgsabound[0].lLbound;
    if (offset < 0 || offset >= int64_t(array->rgsabound[0].cElements))
        return false;
    *slot = Elements(array) + offset;
    return true;
}

} // namespace

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (!array)
        return S_OK;
    // An array still accessed through SafeArrayAccessData is refused and left intact.
    if (array->cLocks)
        return DISP_E_ARRAYISLOCKED;
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i)
        VariantClear(Elements(array) + i);
    std::free(array->pvData);
    std::free(array);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy)
{
    if (!copy)
        return E_INVALIDARG;
    *copy = nullptr;
    if (!array)
        return S_OK;
    // The copy keeps the source's lower bound and count. If any element copy fails, the partial
    // result is destroyed and *copy stays null.
    SAFEARRAY* result = SafeArrayCreate(VT_VARIANT, 1, array->rgsabound);
    if (!result)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
        HRESULT hr = VariantCopy(Elements(result) + i, Elements(array) + i);
        if (FAILED(hr)) {
            SafeArrayDestroy(result);
            return hr;
        }
    }
    *copy = result;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type)
{
    if (!array || !type)
        return E_INVALIDARG;
    *type = VT_VARIANT;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = static_cast<LONG>(int64_t(array->rgsabound[0].lLbound) + array->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* index, void* value)
{
    if (!array || !index || !value)
        return E_INVALIDARG;
    VARIANT* slot;
    if (!Slot(array, index, &slot))
        return DISP_E_BADINDEX;
    // The value is copied into a temporary first, so a failed copy leaves the slot untouched. Only
    // then is the old content cleared.
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopy(&copy, static_cast<VARIANT*>(value));
    if (FAILED(hr))
        return hr;
    VariantClear(slot);
    *slot = copy;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* index, void* value)
{
    if (!array || !index || !value)
        return E_INVALIDARG;
    VARIANT* slot;
    if (!Slot(array, index, &slot))
        return DISP_E_BADINDEX;
    auto* out = static_cast<VARIANT*>(value);
    // The caller's VARIANT is reset without being cleared, so whatever it held before is not
    // released.
    VariantInit(out);
    return VariantCopy(out, slot);
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (!array || !data)
        return E_INVALIDARG;
    // Each access raises the lock count. Every access needs a matching SafeArrayUnaccessData, or
    // destroying the array fails.
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    if (array->cLocks == 0)
        return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

// ---- VARIANT --------------------------------------------------------------------------

void VariantInit(VARIANT* value)
{
    if (value) {
        std::memset(value, 0, sizeof(VARIANT));
        value->vt = VT_EMPTY;
    }
}

HRESULT VariantClear(VARIANT* value)
{
    if (!value)
        return E_INVALIDARG;
    switch (value->vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I4:
    case VT_BOOL:
    case VT_DATE:
        break;
    case VT_BSTR:
        SysFreeString(value->bstrVal);
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        if (value->punkVal)
            value->punkVal->Release();
        break;
    case VT_ARRAY | VT_VARIANT: {
        HRESULT hr = SafeArrayDestroy(value->parray);
        if (FAILED(hr))
            return hr;
        break;
    }
    // An unsupported vt returns DISP_E_BADVARTYPE and leaves the value as it was. The same happens
    // when a locked array cannot be destroyed.
    default:
        return DISP_E_BADVARTYPE;
    }
    VariantInit(value);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source)
{
    if (!destination || !source)
        return E_INVALIDARG;
    // Copying a value onto itself must return early, because clearing the destination would free
    // the source.
    if (destination == source)
        return S_OK;
    VARIANT copy;
    VariantInit(&copy);
    copy.vt = source->vt;
    switch (source->vt) {
    case VT_EMPTY:
    case VT_NULL:
        break;
    case VT_I4:
        copy.lVal = source->lVal;
        break;
    case VT_BOOL:
        copy.boolVal = source->boolVal;
        break;
    case VT_DATE:
        copy.date = source->date;
        break;
    case VT_BSTR:
        if (source->bstrVal) {
            // The length is taken from the prefix, so characters after an embedded zero are copied
            // too. A null BSTR stays null.
            copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        }
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        copy.punkVal = source->punkVal;
        if (copy.punkVal)
            copy.punkVal->AddRef();
        break;
    case VT_ARRAY | VT_VARIANT: {
        HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
        if (FAILED(hr))
            return hr;
        break;
    }
    default:
        return DISP_E_BADVARTYPE;
    }
    // The destination is cleared only after the copy is complete. If that clear fails, the new
    // copy is released and the destination keeps its value.
    HRESULT hr = VariantClear(destination);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *destination = copy;
    return S_OK;
}

// ---- Dates ------------------------------------------------------------------------------

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Shifts the year to begin in March, so that a leap day falls at the end of the year. Each
    // 400-year era has 146097 days.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// The day count of the DATE epoch 1899-12-30, relative to 1970-01-01. Adding or subtracting it
// converts between the two counts.
const int64_t kEpochDay = DaysFromCivil(1899, 12, 30);
constexpr double kMinDate = -657434.0;          // 0100-01-01
constexpr double kMaxDate = 2958465.99999999;   // 9999-12-31 23:59:59

} // namespace

BOOL SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date)
{
    if (!time || !date)
        return 0;
    const SYSTEMTIME& t = *time;
    // The year is limited to 100–9999 and each field to its calendar range. Milliseconds are not
    // checked and do not enter the result.
    if (t.wYear < 100 || t.wYear > 9999 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59)
        return 0;
    int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) - kEpochDay;
    double fraction = (t.wHour * 3600.0 + t.wMinute * 60.0 + t.wSecond) / 86400.0;
    *date = days >= 0 ? double(days) + fraction : double(days) - fraction;
    return 1;
}

BOOL VariantTimeToSystemTime(DATE date, SYSTEMTIME* time)
{
    // Written as a negated range test so that NaN is rejected as well.
    if (!time || !(date >= kMinDate && date <= kMaxDate))
        return 0;
    double whole = std::trunc(date);
    int64_t days = static_cast<int64_t>(whole);
    // The time is rounded to whole seconds from the fraction's magnitude. For example, -1.25 gives
    // days -1 and 21600 seconds, that is 1899-12-29 06:00.
    int64_t seconds = std::llround(std::fabs(date - whole) * 86400.0);
    if (seconds >= 86400) { // rounded up to the next midnight
        seconds -= 86400;
        days += 1;
    }
    // -0.x is a time on day 0 as well as 0.x is; the fraction's sign only
    // tells which side of the epoch the whole days lie.
    int64_t year;
    unsigned month, day;
    CivilFromDays(days + kEpochDay, &year, &month, &day);
    // Rounding can carry past the end of the range: kMaxDate's fraction rounds to 86400 seconds,
    // which moves the date to 10000-01-01, and it is rejected here.
    if (year > 9999)
        return 0;
    time->wYear = static_cast<WORD>(year);
    time->wMonth = static_cast<WORD>(month);
    time->wDay = static_cast<WORD>(day);
    // Sunday is 0, so day 0 (1970-01-01) gives 4. The modulo can be negative for dates before
    // 1970, which the next line corrects.
    int64_t weekday = (days + kEpochDay + 4) % 7; // 1970-01-01 was a Thursday
    time->wDayOfWeek = static_cast<WORD>(weekday < 0 ? weekday + 7 : weekday);
    time->wHour = static_cast<WORD>(seconds / 3600);
    time->wMinute = static_cast<WORD>(seconds / 60 % 60);
    time->wSecond = static_cast<WORD>(seconds % 60);
    time->wMilliseconds = 0;
    return 1;
}

} // namespace com
