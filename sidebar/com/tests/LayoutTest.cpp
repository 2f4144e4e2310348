// The host interfaces' operations sit at the positions display plug-ins call.
#include <gtest/gtest.h>

#include <string>

#include "SlotCall.h"
#include "sidebar/com/HostInterfaces.h"

using namespace com;

namespace {

// Name of the last method a slot call reached; each recording method overwrites it.
std::string g_last;

// Body for each stub: records the given name and returns S_OK, so every reachable method leaves a
// trace in g_last.
#define RECORD(name)  \
    {                 \
        g_last = name; \
        return S_OK;  \
    }


// Fills the first seven slots, 0 to 2 for IUnknown and 3 to 6 for IDispatch. AddRef and Release
// record nothing and return 1, since the stubs live on the stack and need no counting.
#define UNKNOWN_AND_DISPATCH                                                                       \
    HRESULT QueryInterface(REFIID, void**) override RECORD("QueryInterface")                      \
    ULONG AddRef() override { return 1; }                                                          \
    ULONG Release() override { return 1; }                                                         \
    HRESULT GetTypeInfoCount(UINT*) override RECORD("GetTypeInfoCount")                           \
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override RECORD("GetTypeInfo")                   \
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override RECORD("GetIDsOfNames") \
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override RECORD("Invoke")

// Its four operations follow the dispatch block at slots 7 to 10.
struct Registrar final : HostRegistrar {
    UNKNOWN_AND_DISPATCH
    HRESULT StartComponentRegistration(BSTR, VARIANT) override RECORD("Start")
    HRESULT GetRegistrationInterface(BSTR, IUnknown**) override RECORD("GetRegistration")
    HRESULT FinishComponentRegistration() override RECORD("Finish")
    HRESULT UnregisterComponent(BSTR) override RECORD("Unregister")
};

struct Registration final : HostPluginRegistration {
    UNKNOWN_AND_DISPATCH
    HRESULT RegisterPlugin(BSTR, VARIANT_BOOL) override RECORD("RegisterPlugin")
};

// Unused12 holds slot 12 so that RemoveAllTiles lands at 13 after the six earlier entries.
struct Site final : HostDisplaySite {
    UNKNOWN_AND_DISPATCH
    HRESULT SetTitle(BSTR) override RECORD("SetTitle")
    HRESULT SetLayout(LONG, LONG) override RECORD("SetLayout")
    HRESULT SetIcons(IPicture*, IPicture*) override RECORD("SetIcons")
    HRESULT SetAboutText(BSTR) override RECORD("SetAboutText")
    HRESULT AddTile(IUnknown*, LONG) override RECORD("AddTile")
    HRESULT Unused12() override RECORD("12")
    HRESULT RemoveAllTiles() override RECORD("RemoveAllTiles")
};

// The three placeholders fill slots 7 to 9, pushing GetDisplayState to slot 10.
struct State final : HostDisplayState {
    UNKNOWN_AND_DISPATCH
    HRESULT Unused7() override RECORD("7")
    HRESULT Unused8() override RECORD("8")
    HRESULT Unused9() override RECORD("9")
    HRESULT GetDisplayState(LONG*) override RECORD("GetDisplayState")
};

// The numbered placeholders occupy the gaps, so each setter sits at the slot its placeholder
// neighbours imply: SetImage 7, SetTime 11, SetHeading 13, SetSnippet 15, SetDetails 17,
// SetDisplayOption 21, SetFlags 23, SetSourceLine 24.
struct Tile final : HostTileProperties {
    UNKNOWN_AND_DISPATCH
    HRESULT SetImage(IPicture*) override RECORD("SetImage")
    HRESULT Unused8() override RECORD("8")
    HRESULT Unused9() override RECORD("9")
    HRESULT Unused10() override RECORD("10")
    HRESULT SetTime(DATE) override RECORD("SetTime")
    HRESULT Unused12() override RECORD("12")
    HRESULT SetHeading(BSTR) override RECORD("SetHeading")
    HRESULT Unused14() override RECORD("14")
    HRESULT SetSnippet(BSTR) override RECORD("SetSnippet")
    HRESULT Unused16() override RECORD("16")
    HRESULT SetDetails(BSTR) override RECORD("SetDetails")
    HRESULT Unused18() override RECORD("18")
    HRESULT Unused19() override RECORD("19")
    HRESULT Unused20() override RECORD("20")
    HRESULT SetDisplayOption(LONG) override RECORD("SetDisplayOption")
    HRESULT Unused22() override RECORD("22")
    HRESULT SetFlags(LONG) override RECORD("SetFlags")
    HRESULT SetSourceLine(BSTR) override RECORD("SetSourceLine")
};

// This interface derives from IUnknown alone, without the dispatch block, so its own operations
// start at slot 3.
struct Events final : PluginEvents {
    HRESULT QueryInterface(REFIID, void**) override RECORD("QueryInterface")
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT OnCommand(LONG) override RECORD("OnCommand")
    HRESULT OnDisplayStateChange(LONG) override RECORD("OnDisplayStateChange")
};

// Also IUnknown-based: the eight entries from Draw to Unused10 fill slots 3 to 10, with the
// placeholders recording their slot numbers.
struct Callbacks final : TileCallbacks {
    HRESULT QueryInterface(REFIID, void**) override RECORD("QueryInterface")
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Draw(LONG, HDC, const RECT*) override RECORD("Draw")
    HRESULT GetHeight(LONG, HDC, LONG, LONG*) override RECORD("GetHeight")
    HRESULT OpenItem() override RECORD("OpenItem")
    HRESULT Unused6() override RECORD("6")
    HRESULT QueryOption(LONG, LONG, LONG, SHORT*) override RECORD("QueryOption")
    HRESULT Unused8(LONG, LONG, LONG, LONG) override RECORD("8")
    HRESULT HandleAction(LONG) override RECORD("HandleAction")
    HRESULT Unused10(LONG) override RECORD("10")
};

// g_last is cleared first, so a slot that reaches a non-recording method, such as AddRef or
// Release, returns an empty string instead of the previous name.
std::string At(void* object, int slot)
{
    g_last.clear();
    CallSlot(object, slot);
    return g_last;
}

} // namespace

TEST(Layout, HostInterfacesKeepTheirPositions)
{
    Registrar registrar;
    // Slots 3 and 6 landing on GetTypeInfoCount and Invoke confirm that the IDispatch block
    // precedes the interface's own operations.
    EXPECT_EQ(At(&registrar, 3), "GetTypeInfoCount");
    EXPECT_EQ(At(&registrar, 6), "Invoke");
    EXPECT_EQ(At(&registrar, 7), "Start");
    EXPECT_EQ(At(&registrar, 8), "GetRegistration");
    EXPECT_EQ(At(&registrar, 9), "Finish");
    EXPECT_EQ(At(&registrar, 10), "Unregister");
    Registration registration;
    EXPECT_EQ(At(&registration, 7), "RegisterPlugin");

    Site site;
    const char* siteSlots[] = {"SetTitle", "SetLayout", "SetIcons", "SetAboutText", "AddTile", "12", "RemoveAllTiles"};
    // Checks every site slot from 7 to 13 in order, including the placeholder at 12.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(At(&site, 7 + i), siteSlots[i]);
    State state;
    EXPECT_EQ(At(&state, 10), "GetDisplayState");

    Tile tile;
    EXPECT_EQ(At(&tile, 7), "SetImage");
    EXPECT_EQ(At(&tile, 11), "SetTime");
    EXPECT_EQ(At(&tile, 13), "SetHeading");
    EXPECT_EQ(At(&tile, 15), "SetSnippet");
    EXPECT_EQ(At(&tile, 17), "SetDetails");
    EXPECT_EQ(At(&tile, 21), "SetDisplayOption");
    EXPECT_EQ(At(&tile, 23), "SetFlags");
    EXPECT_EQ(At(&tile, 24), "SetSourceLine");

    Events events;
    EXPECT_EQ(At(&events, 3), "OnCommand");
    EXPECT_EQ(At(&events, 4), "OnDisplayStateChange");
    Callbacks callbacks;
    const char* tileSlots[] = {"Draw", "GetHeight", "OpenItem", "6", "QueryOption", "8", "HandleAction", "10"};
    // Checks every callback slot from 3 to 10, so a shift anywhere in the list fails.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(At(&callbacks, 3 + i), tileSlots[i]);
}
