/*
 * Checks the text and memory helpers: GUIDs to and from their braced form, length-prefixed BSTRs,
 * VARIANT and SAFEARRAY copying and clearing, and DATE conversion. The VARIANT test uses a
 * reference-counted object to follow who holds references as values move between a variant, an
 * array and a copy. The DATE tests pin known days and check that six printed decimals still land
 * on the same second.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "sidebar/com/Object.h"
#include "sidebar/com/Variant.h"

using namespace com;

namespace {

// Counts its references, to see what VARIANTs and arrays do with them.
class Counted final : public ComObject<Counted, IPersist> {
public:
    // alive is incremented here and decremented in the destructor, so *alive is the number of
    // Counted objects still living.
    explicit Counted(IUnknown* outer, int* alive) : ComObject(outer), m_alive(alive) { ++*m_alive; }
    ~Counted() override { --*m_alive; }
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }

private:
    // Points into the test's stack frame, which must outlive the object.
    int* m_alive;
};

} // namespace

TEST(Guid, FormatsAndParsesTheRegistryForm)
{
    const GUID g{0x5B1C0E72, 0x6A3D, 0x4F18, {0x8C, 0x27, 0x93, 0xE4, 0x1D, 0x0A, 0x6B, 0x55}};
    // Formatting gives upper-case hex inside braces.
    EXPECT_EQ(GuidToString(g), u"{5B1C0E72-6A3D-4F18-8C27-93E41D0A6B55}");
    GUID back{};
    // Parsing also accepts lower-case hex.
    ASSERT_TRUE(GuidFromString(u"{5b1c0e72-6a3d-4f18-8c27-93e41d0a6b55}", &back));
    EXPECT_EQ(back, g);
    OLECHAR buffer[39];
    // 38 characters plus the terminator need 39 slots. The return value counts the terminator, and
    // a 38-slot buffer gives 0.
    EXPECT_EQ(StringFromGUID2(g, buffer, 39), 39);
    EXPECT_EQ(std::u16string(buffer), GuidToString(g));
    EXPECT_EQ(StringFromGUID2(g, buffer, 38), 0);

    // Rejected forms are empty, missing braces, one digit short, missing closing brace, a wrong
    // separator, a non-hex digit, and a hyphen in the wrong place.
    for (const char16_t* bad : {u"", u"5B1C0E72-6A3D-4F18-8C27-93E41D0A6B55", u"{5B1C0E72-6A3D-4F18-8C27-93E41D0A6B5}",
                                u"{5B1C0E72-6A3D-4F18-8C27-93E41D0A6B55", u"{5B1C0E72+6A3D-4F18-8C27-93E41D0A6B55}",
                                u"{5B1C0E72-6A3D-4F18-8C27-93E41D0A6BG5}", u"{5B1C0E726-A3D-4F18-8C27-93E41D0A6B55}"})
        EXPECT_FALSE(GuidFromString(bad, &back)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
}

TEST(Bstr, CarriesItsLengthAndKeepsEmbeddedNulls)
{
    const OLECHAR text[] = {u'a', 0, u'b'};
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    // The prefix just before the characters holds the byte count: 3 characters × 2 bytes = 6.
    EXPECT_EQ(reinterpret_cast<uint32_t*>(s)[-1], 6u);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[3], 0); // terminated
    // The string is reallocated through the pointer, so s now refers to the new text.
    EXPECT_TRUE(SysReAllocString(&s, u"longer text"));
    EXPECT_EQ(SysStringLen(s), 11u);
    SysFreeString(s);

    // A null source gives a null BSTR, and both length and free accept null.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    Bstr owned(u"x");
    EXPECT_EQ(owned.View(), u"x");
    // A null source with a length still allocates that many characters.
    BSTR blank = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(blank[0], 0);
    EXPECT_EQ(SysStringLen(blank), 2u);
    SysFreeString(blank);
}

TEST(Variant, CopyAndClearOwnWhatTheyHold)
{
    int alive = 0;
    ComPtr<IPersist> object;
    // After this alive is 1.
    ASSERT_EQ(CreateObject<Counted>(nullptr, IPersist::iid, object.OutVoid(), &alive), S_OK);

    // An array of a string, a number, a flag, a date and an object.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 5);
    ASSERT_NE(array, nullptr);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"Title");
    LONG i = 0;
    // The array stores its own copy, which is why v can be cleared right after.
    EXPECT_EQ(SafeArrayPutElement(array, &i, &v), S_OK);
    VariantClear(&v);
    v.vt = VT_I4;
    v.lVal = -7;
    i = 1;
    EXPECT_EQ(SafeArrayPutElement(array, &i, &v), S_OK);
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    i = 2;
    EXPECT_EQ(SafeArrayPutElement(array, &i, &v), S_OK);
    v.vt = VT_DATE;
    v.date = 39000.5;
    i = 3;
    EXPECT_EQ(SafeArrayPutElement(array, &i, &v), S_OK);
    v.vt = VT_UNKNOWN;
    v.punkVal = object.Get();
    i = 4;
    EXPECT_EQ(SafeArrayPutElement(array, &i, &v), S_OK); // the array took its own reference
    i = 5;
    // A vector of 5 from lower bound 0 accepts indices 0 through 4 only.
    EXPECT_EQ(SafeArrayPutElement(array, &i, &v), DISP_E_BADINDEX);
    i = -1;
    EXPECT_EQ(SafeArrayPutElement(array, &i, &v), DISP_E_BADINDEX);

    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_VARIANT;
    holder.parray = array;
    VARIANT copy;
    VariantInit(&copy);
    // The copy gets its own array rather than sharing the original.
    ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
    ASSERT_NE(copy.parray, array);
    // Clearing the holder frees the original array and its references. The object stays alive
    // through the copy.
    EXPECT_EQ(VariantClear(&holder), S_OK);
    EXPECT_EQ(holder.vt, VT_EMPTY);

    LONG lower = -1, upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(copy.parray, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(copy.parray, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 4);
    // A vector has one dimension, so dimension 2 is a bad index.
    EXPECT_EQ(SafeArrayGetUBound(copy.parray, 2, &upper), DISP_E_BADINDEX);
    VARIANT got;
    i = 0;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &i, &got), S_OK);
    EXPECT_EQ(got.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(got.bstrVal), u"Title");
    VariantClear(&got);
    i = 2;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &i, &got), S_OK);
    // VARIANT_TRUE is stored as -1.
    EXPECT_EQ(got.boolVal, -1);

    // The copy's element keeps the object alive after our own reference goes.
    object.Reset();
    EXPECT_EQ(alive, 1);
    void* data = nullptr;
    // Accessing the data locks the array until SafeArrayUnaccessData.
    ASSERT_EQ(SafeArrayAccessData(copy.parray, &data), S_OK);
    EXPECT_EQ(static_cast<VARIANT*>(data)[1].lVal, -7);
    EXPECT_EQ(VariantClear(&copy), DISP_E_ARRAYISLOCKED); // locked arrays are not freed
    EXPECT_EQ(SafeArrayUnaccessData(copy.parray), S_OK);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    // Clearing the unlocked copy drops the last reference, destroying the object.
    EXPECT_EQ(alive, 0);

    VARIANT odd;
    VariantInit(&odd);
    odd.vt = 0x4003; // a by-reference type, which this layer has not
    EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
    // This layer returns null for a VT_I4 vector.
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 2), nullptr);
}

TEST(Dates, ConvertKnownDays)
{
    // A DATE counts days from 1899-12-30, with the time as a fraction of a day. Before that day
    // the fraction adds to the magnitude: 1899-12-29 06:00 is day -1 plus 0.25, giving -1.25.
    struct Case {
        SYSTEMTIME time;
        DATE date;
    } cases[] = {
        {{1899, 12, 0, 30, 0, 0, 0, 0}, 0.0},
        {{1900, 1, 0, 1, 0, 0, 0, 0}, 2.0},
        {{1899, 12, 0, 29, 6, 0, 0, 0}, -1.25},
        {{1970, 1, 0, 1, 0, 0, 0, 0}, 25569.0},
        {{2007, 1, 0, 1, 12, 0, 0, 0}, 39083.5},
        {{2024, 2, 0, 29, 18, 0, 0, 0}, 45351.75},
    };
    for (const auto& c : cases) {
        DATE date = -99;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &date));
        EXPECT_DOUBLE_EQ(date, c.date) << c.time.wYear;
        SYSTEMTIME back{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
        EXPECT_EQ(back.wYear, c.time.wYear);
        EXPECT_EQ(back.wMonth, c.time.wMonth);
        EXPECT_EQ(back.wDay, c.time.wDay);
        EXPECT_EQ(back.wHour, c.time.wHour);
    }
    SYSTEMTIME weekday{};
    ASSERT_TRUE(VariantTimeToSystemTime(25569.0, &weekday));
    EXPECT_EQ(weekday.wDayOfWeek, 4); // a Thursday

    DATE date;
    // Rejected: February 29 in a non-leap year, month 13, year 99, and hour 24.
    for (SYSTEMTIME bad : {SYSTEMTIME{2023, 2, 0, 29, 0, 0, 0, 0}, SYSTEMTIME{2023, 13, 0, 1, 0, 0, 0, 0},
                           SYSTEMTIME{99, 1, 0, 1, 0, 0, 0, 0}, SYSTEMTIME{2023, 1, 0, 1, 24, 0, 0, 0}})
        EXPECT_FALSE(SystemTimeToVariantTime(&bad, &date));
    SYSTEMTIME out;
    // Days far outside the supported range cannot convert.
    EXPECT_FALSE(VariantTimeToSystemTime(3e6, &out));
    EXPECT_FALSE(VariantTimeToSystemTime(-7e5, &out));
}

TEST(Dates, SixDecimalsComeBackAsTheSameSecond)
{
    // Every few hundred seconds over several days either side of the epoch.
    for (int64_t s = -3 * 86400; s < 3 * 86400; s += 373) {
        // Floor division, so negative seconds fall on the earlier day: s = -1 gives day -1 with
        // second 86399, and s = -86400 gives day -1 with second 0.
        int64_t day = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
        int64_t secondOfDay = s - day * 86400;
        SYSTEMTIME t{};
        ASSERT_TRUE(VariantTimeToSystemTime(double(day), &t));
        t.wHour = WORD(secondOfDay / 3600);
        t.wMinute = WORD(secondOfDay / 60 % 60);
        t.wSecond = WORD(secondOfDay % 60);
        DATE date;
        ASSERT_TRUE(SystemTimeToVariantTime(&t, &date));
        char text[64];
        // %f keeps six decimals, about 0.0864 seconds of a day, so the reread value must still
        // round to the same second.
        std::snprintf(text, sizeof text, "%f", date);
        SYSTEMTIME back{};
        ASSERT_TRUE(VariantTimeToSystemTime(std::strtod(text, nullptr), &back));
        EXPECT_EQ(back.wDay, t.wDay) << text;
        EXPECT_EQ(back.wHour * 3600 + back.wMinute * 60 + back.wSecond, secondOfDay) << text;
    }
    // 23:59:59.9 rounds into the next day.
    SYSTEMTIME t{};
    // 1.0 is 1899-12-31, and 0.05 seconds before it rounds up to midnight of the 31st.
    ASSERT_TRUE(VariantTimeToSystemTime(1.0 - 0.05 / 86400, &t));
    EXPECT_EQ(t.wDay, 31);
    EXPECT_EQ(t.wHour, 0);
}

TEST(TaskMemory, DuplicatesText)
{
    // The copy lives in task memory and is released with CoTaskMemFree, which also accepts null.
    OLECHAR* copy = CoTaskMemStrDup(u"title");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), u"title");
    CoTaskMemFree(copy);
    CoTaskMemFree(nullptr);
}
