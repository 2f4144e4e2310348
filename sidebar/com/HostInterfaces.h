#pragma once
// The sidebar host's interfaces as display plug-ins see them. Positions are
// slot indexes counting QueryInterface as 0 and are part of the contract:
// the interfaces used from position 7 derive from IDispatch (positions 3-6);
// PluginEvents and TileCallbacks, which a plug-in implements, list their
// operations from position 3. A position no one uses still has a slot, and
// answers E_NOTIMPL.

#include "sidebar/com/Interfaces.h"

namespace com {

// ---- Registration ------------------------------------------------------------

// Class and interface of the host's component registrar.
inline constexpr CLSID CLSID_HostRegistrar{0xAC129136, 0xEB1C, 0x4FFF, {0xB0, 0xA2, 0x6D, 0x67, 0x61, 0xBE, 0x41, 0x38}};

struct HostRegistrar : IDispatch {
    static constexpr IID iid{0xB7BC8A9B, 0xDC73, 0x42D4, {0xAB, 0x7D, 0x17, 0x17, 0x86, 0x19, 0xC8, 0xE4}};
    // `description`: VT_ARRAY|VT_VARIANT of BSTR name/value pairs
    // ("Title", t, "Description", d, "Icon", i).
    virtual HRESULT StartComponentRegistration(BSTR clsid, VARIANT description) = 0; // 7
    virtual HRESULT GetRegistrationInterface(BSTR progid, IUnknown** object) = 0;    // 8
    virtual HRESULT FinishComponentRegistration() = 0;                               // 9
    virtual HRESULT UnregisterComponent(BSTR clsid) = 0;                             // 10
protected:
    ~HostRegistrar() = default;
};

// The registration object the registrar hands out for this name.
inline constexpr char16_t kDisplayPluginRegistration[] = u"GoogleDesktop.DisplayPluginRegistration";

struct HostPluginRegistration : IDispatch {
    static constexpr IID iid{0x3C1E6A5D, 0x7F20, 0x4B8E, {0x9A, 0x61, 0x2D, 0x55, 0xE0, 0x7C, 0x14, 0xB3}};
    virtual HRESULT RegisterPlugin(BSTR clsid, VARIANT_BOOL flag) = 0; // 7
protected:
    ~HostPluginRegistration() = default;
};

// ---- Display --------------------------------------------------------------------

// The host's helper objects, aggregated by a plug-in and by each of its tiles.
inline constexpr CLSID CLSID_HostPluginHelper{0x77679773, 0xB804, 0x400F, {0x9C, 0x88, 0x59, 0x8C, 0xDD, 0x09, 0x9E, 0x2F}};
inline constexpr CLSID CLSID_HostTileHelper{0xE622966D, 0x28A0, 0x43C2, {0xA5, 0xB8, 0x0C, 0xAF, 0x62, 0x2A, 0x67, 0x11}};

struct HostDisplaySite : IDispatch {
    static constexpr IID iid{0x5E72293F, 0x05C2, 0x4C1A, {0x8E, 0x4E, 0x31, 0x58, 0xEC, 0x3D, 0x85, 0x74}};
    virtual HRESULT SetTitle(BSTR title) = 0;                           // 7
    virtual HRESULT SetLayout(LONG first, LONG second) = 0;             // 8 (0, 1)
    virtual HRESULT SetIcons(IPicture* small, IPicture* large) = 0;     // 9
    virtual HRESULT SetAboutText(BSTR text) = 0;                        // 10
    virtual HRESULT AddTile(IUnknown* tileHandle, LONG position) = 0;  // 11 (handle, 9)
    virtual HRESULT Unused12() = 0;                                     // 12
    virtual HRESULT RemoveAllTiles() = 0;                               // 13
protected:
    ~HostDisplaySite() = default;
};

constexpr LONG kDisplayStateNormal = 1;
constexpr LONG kDisplayStateCollapsed = 2;

// Answered by the site a plug-in is given.
struct HostDisplayState : IDispatch {
    static constexpr IID iid{0xE7C0BEB7, 0x446B, 0x43BF, {0x83, 0xE3, 0x5E, 0xC3, 0x7A, 0x9D, 0xBC, 0xC8}};
    virtual HRESULT Unused7() = 0;                        // 7
    virtual HRESULT Unused8() = 0;                        // 8
    virtual HRESULT Unused9() = 0;                        // 9
    virtual HRESULT GetDisplayState(LONG* state) = 0;     // 10
protected:
    ~HostDisplayState() = default;
};

struct HostTileProperties : IDispatch {
    static constexpr IID iid{0x666677EB, 0x2C7A, 0x4393, {0xAB, 0xB1, 0xA5, 0x99, 0x4E, 0x8D, 0x09, 0xCB}};
    virtual HRESULT SetImage(IPicture* image) = 0;       // 7
    virtual HRESULT Unused8() = 0;                       // 8
    virtual HRESULT Unused9() = 0;                       // 9
    virtual HRESULT Unused10() = 0;                      // 10
    virtual HRESULT SetTime(DATE time) = 0;              // 11
    virtual HRESULT Unused12() = 0;                      // 12
    virtual HRESULT SetHeading(BSTR heading) = 0;        // 13
    virtual HRESULT Unused14() = 0;                      // 14
    virtual HRESULT SetSnippet(BSTR snippet) = 0;        // 15
    virtual HRESULT Unused16() = 0;                      // 16
    virtual HRESULT SetDetails(BSTR details) = 0;        // 17
    virtual HRESULT Unused18() = 0;                      // 18
    virtual HRESULT Unused19() = 0;                      // 19
    virtual HRESULT Unused20() = 0;                      // 20
    virtual HRESULT SetDisplayOption(LONG value) = 0;    // 21 (1)
    virtual HRESULT Unused22() = 0;                      // 22
    virtual HRESULT SetFlags(LONG flags) = 0;            // 23 (0x40)
    virtual HRESULT SetSourceLine(BSTR line) = 0;        // 24
protected:
    ~HostTileProperties() = default;
};

// A tile's identity for the host; it has no operations of its own.
struct HostTileHandle : IUnknown {
    static constexpr IID iid{0x0F561F9B, 0x1706, 0x43DE, {0xA9, 0xBB, 0x4D, 0xC5, 0xD0, 0x47, 0xA1, 0x00}};
protected:
    ~HostTileHandle() = default;
};

// ---- Implemented by plug-ins, called by the host -----------------------------------

struct PluginEvents : IUnknown {
    static constexpr IID iid{0x047ED090, 0x1514, 0x4731, {0x94, 0x52, 0xC1, 0x14, 0x7C, 0xF8, 0xFC, 0x15}};
    virtual HRESULT OnCommand(LONG command) = 0;            // 3
    virtual HRESULT OnDisplayStateChange(LONG state) = 0;   // 4
protected:
    ~PluginEvents() = default;
};

struct TileCallbacks : IUnknown {
    static constexpr IID iid{0x2BF1B7EE, 0xDC5C, 0x4F05, {0x8D, 0xFA, 0x27, 0x3D, 0x6C, 0x19, 0x95, 0x67}};
    virtual HRESULT Draw(LONG unused, HDC dc, const RECT* bounds) = 0;                         // 3
    virtual HRESULT GetHeight(LONG unused, HDC dc, LONG width, LONG* height) = 0;              // 4
    virtual HRESULT OpenItem() = 0;                                                            // 5
    virtual HRESULT Unused6() = 0;                                                             // 6
    virtual HRESULT QueryOption(LONG a, LONG b, LONG c, SHORT* value) = 0;                     // 7
    virtual HRESULT Unused8(LONG a, LONG b, LONG c, LONG d) = 0;                               // 8
    virtual HRESULT HandleAction(LONG flags) = 0;                                              // 9 (1: open)
    virtual HRESULT Unused10(LONG a) = 0;                                                      // 10
protected:
    ~TileCallbacks() = default;
};
constexpr LONG kTileActionOpen = 1;

} // namespace com
