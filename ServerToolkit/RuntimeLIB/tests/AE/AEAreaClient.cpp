// An AE client in another process browses the runtime's areas and sources
// (the branches and data items that generate alarms) and filters its
// subscription by them.
#include <gtest/gtest.h>

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeClientSupport.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"
#include "platform/service/tests/ServiceTestSupport.h"

namespace {

using clienttest::Names;
using Strings = std::vector<std::u16string>;

// Runs the event server as a local server on a small plant database, so that each test talks to it
// through COM from outside its process.
class AEAreaClient : public ::testing::Test {
protected:
    AEAreaClient()
    {
        // Registration has to precede the CoCreateInstance in SetUp, which finds the server
        // program by its class id.
        EXPECT_EQ(RunProgram({RUNTIME_PROGRAM, "-RegServer"}).exitCode, 0);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    ~AEAreaClient() override
    {
        // Released by hand because the member's own destructor runs only after this body, when
        // CoUninitialize has already been called.
        m_server.Release();
        CoUninitialize();
    }
    void SetUp() override
    {
        // The data is written before the server is created. The tests rely on the area Plant with
        // the alarm item Level and the sub-area Plant.Area with Temp.
        clienttest::AddPlant(m_db, 1);
        ASSERT_EQ(m_server.CoCreateInstance(CLSID_VelmoraRuntimeEventServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    }

    // A failed call is recorded without ending the test and leaves a null pointer, so callers
    // assert the result before using it.
    CComPtr<IOPCEventAreaBrowser> NewBrowser()
    {
        CComPtr<IUnknown> unknown;
        EXPECT_EQ(m_server->CreateAreaBrowser(IID_IOPCEventAreaBrowser, &unknown), S_OK);
        return CComQIPtr<IOPCEventAreaBrowser>(unknown);
    }
    // The result code is compared exactly, since an empty listing answers S_FALSE, which also
    // counts as success.
    static Strings List(IOPCEventAreaBrowser* browser, OPCAEBROWSETYPE type, LPCWSTR filter, HRESULT expected = S_OK)
    {
        CComPtr<IEnumString> names;
        EXPECT_EQ(browser->BrowseOPCAreas(type, filter, &names), expected);
        return Names(names);
    }
    // A failure comes back as a text that no expected name equals, so the caller's comparison
    // reports it. The text is copied before it is freed, and CoTaskMemFree accepts null.
    static std::u16string Qualified(IOPCEventAreaBrowser* browser, LPCWSTR name, bool source)
    {
        LPWSTR text = nullptr;
        const HRESULT hr =
            source ? browser->GetQualifiedSourceName(name, &text) : browser->GetQualifiedAreaName(name, &text);
        std::u16string result = SUCCEEDED(hr) && text ? text : u"(failed)";
        CoTaskMemFree(text);
        return result;
    }

    // The order matters: m_db is built from the path of m_stateDir, and members are destroyed in
    // reverse, so the directory object outlives the database.
    CServiceTestDir m_stateDir;
    clienttest::CRuntimeDatabase m_db{m_stateDir.Path()};
    CComPtr<IOPCEventServer> m_server;
};

// Lists what lies directly below the browser's position, at the root, in Plant and in Plant.Area.
// Listed names are short, and the qualified ones carry the path from the root. An empty filter
// lists the same as a star.
TEST_F(AEAreaClient, AreasAndSourcesBearAlarms)
{
    CComPtr<IOPCEventAreaBrowser> browser = NewBrowser();
    ASSERT_TRUE(browser);
    // Spare has no item that generates alarms; Pump and Flow do not either.
    EXPECT_EQ(List(browser, OPC_AREA, u"*"), (Strings{u"Plant"}));
    EXPECT_EQ(List(browser, OPC_AREA, u""), (Strings{u"Plant"}));
    EXPECT_EQ(List(browser, OPC_SOURCE, u"*", S_FALSE), Strings{});
    CComPtr<IEnumString> names;
    // OPC_AREA is 1 and OPC_SOURCE is 2, so 3 is the first value past the valid types.
    EXPECT_EQ(browser->BrowseOPCAreas(OPCAEBROWSETYPE(3), u"*", &names), E_INVALIDARG);

    ASSERT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_DOWN, u"Plant"), S_OK);
    EXPECT_EQ(List(browser, OPC_AREA, u"*"), (Strings{u"Area"}));
    EXPECT_EQ(List(browser, OPC_SOURCE, u"*"), (Strings{u"Level"}));
    EXPECT_EQ(List(browser, OPC_SOURCE, u"P*", S_FALSE), Strings{});
    EXPECT_EQ(Qualified(browser, u"Level", true), u"Plant.Level");
    EXPECT_EQ(Qualified(browser, u"Area", false), u"Plant.Area");

    // A move with OPCAE_BROWSE_TO takes the full path from the root, although the browser already
    // stands in Plant.
    ASSERT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_TO, u"Plant.Area"), S_OK);
    EXPECT_EQ(List(browser, OPC_SOURCE, u""), (Strings{u"Temp"}));
    // An empty path leads back to the root, and from there a step up has to fail.
    EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_TO, u""), S_OK);
    EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_UP, u""), E_FAIL);
}

// Each refused move must leave the browser where it was, which the last check reads back.
TEST_F(AEAreaClient, ChangeBrowsePositionErrors)
{
    CComPtr<IOPCEventAreaBrowser> browser = NewBrowser();
    ASSERT_TRUE(browser);
    // The valid directions are 1 to 3 (up, down, to); these two lie just outside them.
    for (int direction : {0, 4})
        EXPECT_EQ(browser->ChangeBrowsePosition(OPCAEBROWSEDIRECTION(direction), u"Plant"), E_INVALIDARG);
    EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_DOWN, u"Nowhere"), OPC_E_INVALIDBRANCHNAME);
    EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_TO, u"Plant.Nowhere"), OPC_E_INVALIDBRANCHNAME);
    ASSERT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_DOWN, u"Plant"), S_OK);
    // Level exists below Plant, but as a source, and only areas can be entered.
    EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_DOWN, u"Level"), OPC_E_INVALIDBRANCHNAME);
    // An empty name asks for the path of the position itself.
    EXPECT_EQ(Qualified(browser, u"", false), u"Plant"); // the position stayed
}

// The position belongs to the browser object and not to the server: moving one browser to
// Plant.Area leaves the other at the root, and moving the second afterwards does not disturb the
// first.
TEST_F(AEAreaClient, TwoBrowsersKeepTheirOwnPositions)
{
    CComPtr<IOPCEventAreaBrowser> first = NewBrowser();
    CComPtr<IOPCEventAreaBrowser> second = NewBrowser();
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->ChangeBrowsePosition(OPCAE_BROWSE_TO, u"Plant.Area"), S_OK);
    EXPECT_EQ(List(second, OPC_AREA, u"*"), (Strings{u"Plant"}));
    EXPECT_EQ(List(first, OPC_SOURCE, u"*"), (Strings{u"Temp"}));
    ASSERT_EQ(second->ChangeBrowsePosition(OPCAE_BROWSE_DOWN, u"Plant"), S_OK);
    EXPECT_EQ(Qualified(first, u"", false), u"Plant.Area");
    EXPECT_EQ(Qualified(second, u"", false), u"Plant");
}

// Areas and sources of a filter must exist in the area space; a refused
// filter leaves the one before in place.
TEST_F(AEAreaClient, SubscriptionFilterByAreasAndSources)
{
    CComPtr<IUnknown> unknown;
    DWORD bufferTime = 0, maxSize = 0;
    // Tested with SUCCEEDED because a server may answer with another success code when it revises
    // the buffer time or the maximum size.
    ASSERT_TRUE(SUCCEEDED(m_server->CreateEventSubscription(TRUE, 100, 10, 1, IID_IOPCEventSubscriptionMgt, &unknown,
                                                            &bufferTime, &maxSize)));
    CComQIPtr<IOPCEventSubscriptionMgt> subscription(unknown);
    ASSERT_TRUE(subscription);
    // The lists are taken by value, since the interface wants writable strings; the pointers in a
    // and s stay valid because these copies live until the call returns.
    const auto set = [&](Strings areas, Strings sources) {
        std::vector<LPWSTR> a, s;
        for (auto& text : areas) a.push_back(text.data());
        for (auto& text : sources) s.push_back(text.data());
        return subscription->SetFilter(OPC_ALL_EVENTS, 0, nullptr, 1, 1000, DWORD(a.size()), a.data(), DWORD(s.size()),
                                       s.data());
    };
    // All rows act on the same subscription, so each accepted one replaces the filter before it.
    // The last row must be an accepted one with both lists filled, as it is the filter read back
    // below.
    const struct {
        Strings areas, sources;
        HRESULT hr;
    } cases[] = {
        {{u"Plant"}, {}, S_OK},
        {{u"plant"}, {}, S_OK},         // names compare in upper case
        {{u"Plant.Ar*"}, {}, S_OK},     // an existing path, then a pattern
        {{u"Spare"}, {}, E_INVALIDARG}, // no alarms below it: no area
        {{u"Nowhere.Area"}, {}, E_INVALIDARG},
        {{}, {u"Plant.Level"}, S_OK},
        {{}, {u"Plant.Area.T*"}, S_OK},
        {{}, {u"Plant.Area"}, S_OK},         // a sub-area named as a source
        {{}, {u"Plant.Pump"}, E_INVALIDARG}, // generates no alarms
        {{u"Plant"}, {u"Plant.Level", u"Plant.Area.Temp"}, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.areas) + " " + ::testing::PrintToString(c.sources));
        EXPECT_EQ(set(c.areas, c.sources), c.hr);
    }

    // The last accepted filter stays after a refused one.
    EXPECT_EQ(set({u"Nowhere"}, {}), E_INVALIDARG);
    DWORD types = 0, categories = 0, low = 0, high = 0, areaCount = 0, sourceCount = 0;
    DWORD* ids = nullptr;
    LPWSTR* areas = nullptr;
    LPWSTR* sources = nullptr;
    ASSERT_EQ(
        subscription->GetFilter(&types, &categories, &ids, &low, &high, &areaCount, &areas, &sourceCount, &sources),
        S_OK);
    // The caller owns what GetFilter returns: each string is freed once it is copied, and then the
    // array that held them.
    const auto take = [](DWORD count, LPWSTR* texts) {
        Strings result;
        for (DWORD i = 0; i < count; ++i) {
            result.push_back(texts[i]);
            CoTaskMemFree(texts[i]);
        }
        CoTaskMemFree(texts);
        return result;
    };
    EXPECT_EQ(take(areaCount, areas), (Strings{u"Plant"}));
    // Sources come back in name order and not as they were given: Plant.Level was set first but is
    // returned second.
    EXPECT_EQ(take(sourceCount, sources), (Strings{u"Plant.Area.Temp", u"Plant.Level"}));
    CoTaskMemFree(ids);
}

} // namespace
