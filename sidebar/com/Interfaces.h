/*
 * Declares the records and abstract interfaces through which components and the host talk.
 * IUnknown supplies identity and reference counting, and every other interface derives from it and
 * appends its own slots. A caller reaches another interface of the same object only through
 * QueryInterface with that interface's iid. VARIANT carries one typed value whose tag vt chooses
 * the live union member. The destructors are protected, so code that holds an interface pointer
 * cannot delete the object; objects end only through their own Release.
 */
#pragma once
// The standard interfaces of the component layer. Each is an abstract class
// whose virtual functions are declared in slot order (position 0 is
// QueryInterface); there are no virtual destructors, which would add slots.
// Each carries its identifier as `iid`.

#include "sidebar/com/Platform.h"

namespace com {

struct SAFEARRAY;
struct ITypeInfo; // type information is never handed out here
struct IDispatch;
struct IUnknown;

// A tagged value: vt names the union member that is meaningful. For example, vt == VT_I4 means
// read lVal and vt == VT_BSTR means read bstrVal; with VT_EMPTY or VT_NULL no member is read.
struct VARIANT {
    VARTYPE vt;
    // The three reserved words together with vt take 8 bytes, which places the union at offset 8
    // as the assertion below requires.
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        VARIANT_BOOL boolVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        int64_t llVal;
    };
};
static_assert(sizeof(VARIANT) == 16 && offsetof(VARIANT, lVal) == 8);
using VARIANTARG = VARIANT;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I4 = 3,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    // VT_ARRAY is a flag combined with an element tag rather than a tag of its own: VT_ARRAY |
    // VT_BSTR is 0x2008, and the value is then in parray.
    VT_ARRAY = 0x2000,
};

// Positions 0-2.
struct IUnknown {
    static constexpr IID iid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // On success *object receives an interface that already carries a new reference, which the
    // caller must Release; the table lookup in Object.cpp clears *object and returns E_NOINTERFACE
    // for an unknown identifier.
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0; // 0
    virtual ULONG AddRef() = 0;                                    // 1
    virtual ULONG Release() = 0;                                   // 2
protected:
    // Protected so that delete through an interface pointer does not compile; lifetime runs
    // through Release alone.
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    static constexpr IID iid{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // A non-null outer asks for an aggregated instance; the factories of Object.h then accept only
    // IUnknown as iid and otherwise return CLASS_E_NOAGGREGATION.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0; // 3
    // In Object.h's ClassFactory each TRUE call adds one module lock and each FALSE call removes
    // one, so calls must be paired for the module to become unloadable.
    virtual HRESULT LockServer(BOOL lock) = 0;                                     // 4
protected:
    ~IClassFactory() = default;
};

// For a call f(a, b), cArgs is 2, rgvarg[0] holds b and rgvarg[1] holds a; a property put passes
// the new value with one named argument whose id is DISPID_PROPERTYPUT.
struct DISPPARAMS {
    VARIANTARG* rgvarg; // arguments in reverse order
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    HRESULT scode;
};
// These are bits and may be combined, e.g. DISPATCH_METHOD | DISPATCH_PROPERTYGET (3) when a
// caller cannot tell a method from a property.
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_AMBIENT_FONT = -703;
constexpr DISPID DISPID_AMBIENT_FORECOLOR = -704;

// Positions 3-6; the host interfaces that count from 7 derive from it.
struct IDispatch : IUnknown {
    // Calls by number: GetIDsOfNames turns names into DISPIDs, and Invoke runs the member with
    // that id, with flags choosing method, get or put.
    static constexpr IID iid{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;                                   // 3
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;            // 4
    virtual HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids) = 0; // 5
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* argError) = 0; // 6
protected:
    ~IDispatch() = default;
};

struct ISequentialStream : IUnknown {
    static constexpr IID iid{0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
    // Fewer bytes than asked: S_FALSE, and *read says how many came.
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;               // 3
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;     // 4
protected:
    ~ISequentialStream() = default;
};

// Origins for Seek: from the start, from the current position, or from the end; e.g. Seek(-4,
// STREAM_SEEK_END, &p) puts p four bytes before the end.
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
struct STATSTG {
    OLECHAR* pwcsName;
    DWORD type;
    uint64_t cbSize;
};

struct IStream : ISequentialStream {
    static constexpr IID iid{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // move is signed and relative to origin; *position receives the resulting offset from the
    // start.
    virtual HRESULT Seek(int64_t move, DWORD origin, uint64_t* position) = 0;                       // 5
    virtual HRESULT SetSize(uint64_t size) = 0;                                                      // 6
    virtual HRESULT CopyTo(IStream* to, uint64_t size, uint64_t* read, uint64_t* written) = 0;      // 7
    virtual HRESULT Commit(DWORD flags) = 0;                                                         // 8
    virtual HRESULT Revert() = 0;                                                                    // 9
    virtual HRESULT LockRegion(uint64_t offset, uint64_t size, DWORD type) = 0;                      // 10
    virtual HRESULT UnlockRegion(uint64_t offset, uint64_t size, DWORD type) = 0;                    // 11
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;                                            // 12
    virtual HRESULT Clone(IStream** copy) = 0;                                                       // 13
protected:
    ~IStream() = default;
};

struct IPersist : IUnknown {
    static constexpr IID iid{0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT GetClassID(CLSID* clsid) = 0; // 3
protected:
    ~IPersist() = default;
};

struct IPersistStreamInit : IPersist {
    static constexpr IID iid{0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
    // S_OK means there are unsaved changes and S_FALSE means none.
    virtual HRESULT IsDirty() = 0;                              // 4
    virtual HRESULT Load(IStream* stream) = 0;                  // 5
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0; // 6
    virtual HRESULT GetSizeMax(uint64_t* size) = 0;             // 7
    // An object is started with either InitNew or Load, one of them and once, before anything else
    // is asked of it.
    virtual HRESULT InitNew() = 0;                              // 8
protected:
    ~IPersistStreamInit() = default;
};

struct IObjectWithSite : IUnknown {
    static constexpr IID iid{0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};
    virtual HRESULT SetSite(IUnknown* site) = 0;           // 3
    virtual HRESULT GetSite(REFIID iid, void** site) = 0;  // 4
protected:
    ~IObjectWithSite() = default;
};

// Counted array of identifiers; pElems comes from CoTaskMemAlloc and the
// caller frees it.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
    static constexpr IID iid{0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    // Fills pages with the class ids of the property pages to show for this object.
    virtual HRESULT GetPages(CAUUID* pages) = 0; // 3
protected:
    ~ISpecifyPropertyPages() = default;
};

// The strings come from CoTaskMemAlloc; the caller frees them.
struct PROPPAGEINFO {
    ULONG cb;
    OLECHAR* pszTitle;
    SIZE size;
    OLECHAR* pszDocString;
    OLECHAR* pszHelpFile;
    DWORD dwHelpContext;
};

// Flags that a page passes to its site's OnStatusChange; they are bits, so PROPPAGESTATUS_DIRTY |
// PROPPAGESTATUS_VALIDATE is 3.
constexpr DWORD PROPPAGESTATUS_DIRTY = 1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 4;

// The frame's side of a property page: the page reports changes through OnStatusChange and may
// pass keystrokes it does not handle to TranslateAccelerator.
struct IPropertyPageSite : IUnknown {
    static constexpr IID iid{0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT OnStatusChange(DWORD flags) = 0;          // 3
    virtual HRESULT GetLocaleID(LCID* lcid) = 0;              // 4
    virtual HRESULT GetPageContainer(IUnknown** container) = 0; // 5
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;   // 6
protected:
    ~IPropertyPageSite() = default;
};

// A page is driven in order: SetPageSite, then SetObjects with the objects to edit, then Activate
// to create its window under parent. While shown it gets Show and Move, and Apply writes its
// values to the objects. Deactivate destroys the window, then SetObjects(0, nullptr) and
// SetPageSite(nullptr) let go.
struct IPropertyPage : IUnknown {
    static constexpr IID iid{0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;                   // 3
    virtual HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) = 0;    // 4
    virtual HRESULT Deactivate() = 0;                                           // 5
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;                        // 6
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;            // 7
    virtual HRESULT Show(UINT command) = 0;                                     // 8
    virtual HRESULT Move(const RECT* rect) = 0;                                 // 9
    // S_OK when values changed since the last Apply, S_FALSE otherwise.
    virtual HRESULT IsPageDirty() = 0;                                          // 10
    virtual HRESULT Apply() = 0;                                                // 11
    virtual HRESULT Help(const OLECHAR* helpFolder) = 0;                        // 12
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;                     // 13
protected:
    ~IPropertyPage() = default;
};
constexpr UINT SW_HIDE = 0;
constexpr UINT SW_SHOWNORMAL = 1;
constexpr UINT SW_SHOW = 5;

// The type get_Type reports for an icon picture; get_Handle then yields the icon.
constexpr SHORT PICTYPE_ICON = 3;
// Sizes of pictures are in hundredths of a millimetre, as for the platform's
// pictures; at 96 pixels per inch one pixel is 2540 / 96 of them.
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;

struct IPicture : IUnknown {
    static constexpr IID iid{0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
    virtual HRESULT get_Handle(HICON* handle) = 0;                 // 3
    virtual HRESULT get_hPal(HPALETTE* palette) = 0;               // 4
    virtual HRESULT get_Type(SHORT* type) = 0;                     // 5
    // For a 32-pixel icon at 96 pixels per inch, 32 * 2540 / 96 is about 847.
    virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) = 0;      // 6
    virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) = 0;    // 7
    virtual HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, LONG xSrc, LONG ySrc, LONG cxSrc, LONG cySrc,
                           const RECT* bounds) = 0;                // 8
    virtual HRESULT set_hPal(HPALETTE palette) = 0;                // 9
    virtual HRESULT get_CurDC(HDC* dc) = 0;                        // 10
    virtual HRESULT SelectPicture(HDC in, HDC* out, HICON* handle) = 0; // 11
    virtual HRESULT get_KeepOriginalFormat(BOOL* keep) = 0;        // 12
    virtual HRESULT put_KeepOriginalFormat(BOOL keep) = 0;         // 13
    virtual HRESULT PictureChanged() = 0;                          // 14
    virtual HRESULT SaveAsFile(IStream* stream, BOOL saveMemCopy, LONG* size) = 0; // 15
    virtual HRESULT get_Attributes(DWORD* attributes) = 0;         // 16
protected:
    ~IPicture() = default;
};

// Point sizes in units of 1/10000 point.
using CY = int64_t;

// Font sizes are CY values: a 9-point font has size 90000 and a 12-point font 120000.
struct IFont : IUnknown {
    static constexpr IID iid{0xBEF6E002, 0xA874, 0x101A, {0x8B, 0xBA, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
    virtual HRESULT get_Name(BSTR* name) = 0;             // 3
    virtual HRESULT put_Name(BSTR name) = 0;              // 4
    virtual HRESULT get_Size(CY* size) = 0;               // 5
    virtual HRESULT put_Size(CY size) = 0;                // 6
    virtual HRESULT get_Bold(BOOL* bold) = 0;             // 7
    virtual HRESULT put_Bold(BOOL bold) = 0;              // 8
    virtual HRESULT get_Italic(BOOL* italic) = 0;         // 9
    virtual HRESULT put_Italic(BOOL italic) = 0;          // 10
    virtual HRESULT get_Underline(BOOL* underline) = 0;   // 11
    virtual HRESULT put_Underline(BOOL underline) = 0;    // 12
    virtual HRESULT get_Strikethrough(BOOL* strike) = 0;  // 13
    virtual HRESULT put_Strikethrough(BOOL strike) = 0;   // 14
    virtual HRESULT get_Weight(SHORT* weight) = 0;        // 15
    virtual HRESULT put_Weight(SHORT weight) = 0;         // 16
    virtual HRESULT get_Charset(SHORT* charset) = 0;      // 17
    virtual HRESULT put_Charset(SHORT charset) = 0;       // 18
    // The font stays owned by the IFont and valid while it lives.
    virtual HRESULT get_hFont(HFONT* font) = 0;           // 19
    virtual HRESULT Clone(IFont** copy) = 0;              // 20
    virtual HRESULT IsEqual(IFont* other) = 0;            // 21
    virtual HRESULT SetRatio(LONG logical, LONG himetric) = 0; // 22
    virtual HRESULT QueryTextMetrics(void* metrics) = 0;  // 23
    virtual HRESULT AddRefHfont(HFONT font) = 0;          // 24
    virtual HRESULT ReleaseHfont(HFONT font) = 0;         // 25
    virtual HRESULT SetHdc(HDC dc) = 0;                   // 26
protected:
    ~IFont() = default;
};

} // namespace com
