// A client in another process browses the runtime program's address space
// built from a configuration database: browse positions, item-ID listings
// with their filters, the group enumerator, item properties and reads and
// writes by item ID against a simulated device.
#include <gtest/gtest.h>

#include <algorithm>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"
#include "platform/service/tests/ServiceTestSupport.h"

namespace {

using clienttest::Names;
using Strings = std::vector<std::u16string>;

// Gives each test its own state directory, configuration database, simulated device and runtime
// program. The order is fixed: the constructor registers the program and initializes COM, then
// SetUp fills the device, the database and the settings, and only then starts the server, which
// therefore finds all of them in place. Tests talk to it through m_server and m_browse, two
// interfaces of one server object, so a browse position set through m_browse lasts for the rest of
// the test.
class DABrowseClient : public ::testing::Test {
protected:
    DABrowseClient()
    {
        // Registration comes before CoCreateInstance, which finds the program by its class. The
        // members are already built when this body runs, so the state directory exists by then.
        EXPECT_EQ(RunProgram({RUNTIME_PROGRAM, "-RegServer"}).exitCode, 0);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    ~DABrowseClient() override
    {
        // Members are destroyed only after this body, which would be too late: the interface
        // pointers have to go while COM is still initialized.
        m_browse.Release();
        m_server.Release();
        CoUninitialize();
    }

    void SetUp() override
    {
        // The tests below expect these values when they read the items from the device.
        m_device.SetHoldingRegister(0, 1234); // Plant.Level
        m_device.SetInputRegister(2, 55);     // Plant.Area.Flow
        clienttest::AddPlant(m_db, m_device.Port());
        // Called from SetUp and not from the constructor, where a virtual call would not reach the
        // override of a derived fixture.
        WriteSettings();
        // CLSCTX_LOCAL_SERVER asks for a server in a process of its own, so every call in these
        // tests crosses a process boundary.
        ASSERT_EQ(m_server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
        ASSERT_EQ(m_server.QueryInterface(&m_browse), S_OK);
    }

    // The runtime's settings, written before it starts.
    virtual void WriteSettings() {}

    // The listing of BrowseOPCItemIDs and its result.
    Strings List(OPCBROWSETYPE type, LPCWSTR filter = u"", VARTYPE dataType = VT_EMPTY, DWORD rights = 0,
                 HRESULT expected = S_OK)
    {
        CComPtr<IEnumString> names;
        EXPECT_EQ(m_browse->BrowseOPCItemIDs(type, filter, dataType, rights, &names), expected);
        // An enumerator is expected even when the result is S_FALSE; an empty listing is not a
        // null pointer.
        EXPECT_TRUE(names);
        return Names(names);
    }
    // Returns "(null)" when no ID came back, so that a failure cannot be mistaken for the empty ID
    // of the root.
    std::u16string ItemID(LPCWSTR name, HRESULT expected = S_OK)
    {
        LPWSTR id = nullptr;
        EXPECT_EQ(m_browse->GetItemID(const_cast<LPWSTR>(name), &id), expected) << win::Utf16ToUtf8(name);
        std::u16string text = id ? id : u"(null)";
        CoTaskMemFree(id);
        return text;
    }

    DWORD GroupCount()
    {
        OPCSERVERSTATUS* status = nullptr;
        EXPECT_EQ(m_server->GetStatus(&status), S_OK);
        // A failed call gives the largest number, so a test expecting 0 groups cannot pass by
        // accident.
        if (status == nullptr) return ~0u;
        const DWORD count = status->dwGroupCount;
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
        return count;
    }

    modbussim::CModbusSimulator m_device;
    CServiceTestDir m_stateDir;
    // Members are built in the order of declaration, and this one needs the path of m_stateDir, so
    // it has to stay below it.
    clienttest::CRuntimeDatabase m_db{m_stateDir.Path()};
    CComPtr<IOPCServer> m_server;
    CComPtr<IOPCBrowseServerAddressSpace> m_browse;
};

TEST_F(DABrowseClient, BrowsePositionMoves)
{
    OPCNAMESPACETYPE organization{};
    EXPECT_EQ(m_browse->QueryOrganization(&organization), S_OK);
    EXPECT_EQ(organization, OPC_NS_HIERARCHIAL);

    // The root has nothing above it: going up answers E_FAIL, while a bad name or direction
    // answers E_INVALIDARG.
    EXPECT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_UP, u""), E_FAIL);
    // An empty name asks for the ID of the position itself, which is how these tests see where
    // they are. At the root it is empty.
    EXPECT_EQ(ItemID(u""), u"");
    EXPECT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_TO, u""), S_OK);
    EXPECT_EQ(ItemID(u""), u"");

    EXPECT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"Plant"), S_OK);
    // A leaf or an unknown name is no place to go; the position stays.
    for (LPCWSTR name : {u"Level", u"Nowhere", u""})
        EXPECT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, name), E_INVALIDARG) << win::Utf16ToUtf8(name);
    EXPECT_EQ(ItemID(u""), u"Plant");
    // A name is looked up below the current position first, so Level becomes Plant.Level and a
    // branch works like a leaf.
    EXPECT_EQ(ItemID(u"Level"), u"Plant.Level");
    EXPECT_EQ(ItemID(u"Area"), u"Plant.Area");
    EXPECT_EQ(ItemID(u"Spare.Count"), u"Spare.Count"); // fully qualified elsewhere: unchanged
    EXPECT_EQ(ItemID(u"Nowhere", E_INVALIDARG), u"(null)");

    EXPECT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_TO, u"Plant.Area"), S_OK);
    EXPECT_EQ(ItemID(u""), u"Plant.Area");
    EXPECT_EQ(ItemID(u"Temp"), u"Plant.Area.Temp");
    // The three refusals are a branch that does not exist, a path that goes on below a leaf, and
    // an undefined direction. None of them, nor the null path after them, moves the position from
    // Plant.Area.
    for (const auto& [direction, path] :
         {std::pair{OPC_BROWSE_TO, u"Plant.Nowhere"}, std::pair{OPC_BROWSE_TO, u"Spare.Count.X"},
          std::pair{OPCBROWSEDIRECTION(9), u"Plant"}})
        EXPECT_EQ(m_browse->ChangeBrowsePosition(direction, path), E_INVALIDARG) << win::Utf16ToUtf8(path);
    EXPECT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_TO, nullptr), E_INVALIDARG);
    EXPECT_EQ(ItemID(u""), u"Plant.Area");
    // From Plant.Area the first step leads to Plant, the second to the root, and the third has
    // nowhere to go.
    EXPECT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_UP, u""), S_OK);
    EXPECT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_UP, u""), S_OK);
    EXPECT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_UP, u""), E_FAIL);
    EXPECT_EQ(ItemID(u""), u"");

    // Up and down many times: the positions left are given back at once.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"Plant"), S_OK);
        ASSERT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_UP, u""), S_OK);
    }
    CComPtr<IEnumString> paths;
    EXPECT_EQ(m_browse->BrowseAccessPaths(u"Plant.Level", &paths), E_NOTIMPL);
}

TEST_F(DABrowseClient, ListingsAndFilters)
{
    EXPECT_EQ(List(OPC_BRANCH), (Strings{u"Plant", u"Spare"}));
    // A flat listing goes through all levels below the position and gives full item IDs, while a
    // branch or leaf listing gives short names of one level.
    EXPECT_EQ(List(OPC_FLAT),
              (Strings{u"Plant.Level", u"Plant.Pump", u"Plant.Area.Flow", u"Plant.Area.Temp", u"Spare.Count"}));
    EXPECT_EQ(List(OPC_FLAT, u"*.Area.*"), (Strings{u"Plant.Area.Flow", u"Plant.Area.Temp"}));
    // VT_EMPTY accepts every type, as rights of 0 accept all rights. Asking for VT_I4 leaves only
    // Spare.Count.
    EXPECT_EQ(List(OPC_FLAT, u"", VT_I4), (Strings{u"Spare.Count"}));
    // Both rights are required together, so Plant.Area.Flow drops out. It lies on an input
    // register, and writing it is refused with OPC_E_BADRIGHTS in ItemIOByItemID.
    EXPECT_EQ(List(OPC_FLAT, u"", VT_EMPTY, OPC_READABLE | OPC_WRITEABLE),
              (Strings{u"Plant.Level", u"Plant.Pump", u"Plant.Area.Temp", u"Spare.Count"}));
    // Alarm-bearing items only, and the branches above them.
    EXPECT_EQ(List(OPC_FLAT, u"$$ALARM:*"), (Strings{u"Plant.Level", u"Plant.Area.Temp"}));
    // The prefix without a pattern selects the same items as the prefix with a star.
    EXPECT_EQ(List(OPC_FLAT, u"$$ALARM:"), (Strings{u"Plant.Level", u"Plant.Area.Temp"}));
    // Plant stays because Plant.Level and Plant.Area.Temp lie below it; nothing below Spare has an
    // alarm.
    EXPECT_EQ(List(OPC_BRANCH, u"$$ALARM:"), (Strings{u"Plant"}));
    EXPECT_EQ(List(OPC_BRANCH, u"S*"), (Strings{u"Spare"}));

    ASSERT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"Plant"), S_OK);
    EXPECT_EQ(List(OPC_LEAF), (Strings{u"Level", u"Pump"}));
    EXPECT_EQ(List(OPC_BRANCH), (Strings{u"Area"}));
    EXPECT_EQ(List(OPC_BRANCH, u"Plant.A*"), (Strings{u"Area"})); // branches match by item ID
    EXPECT_EQ(List(OPC_LEAF, u"P*"), (Strings{u"Pump"}));         // leaves by name
    // Full IDs are given from a lower position too, but only for what lies below it, so
    // Spare.Count is gone.
    EXPECT_EQ(List(OPC_FLAT), (Strings{u"Plant.Level", u"Plant.Pump", u"Plant.Area.Flow", u"Plant.Area.Temp"}));

    // Nothing to list: S_FALSE with an enumerator that lists nothing.
    EXPECT_EQ(List(OPC_LEAF, u"x*", VT_EMPTY, 0, S_FALSE), Strings{});
    CComPtr<IEnumString> names;
    // An undefined browse type is an error and yields no enumerator at all, unlike an empty
    // listing.
    EXPECT_EQ(m_browse->BrowseOPCItemIDs(OPCBROWSETYPE(7), u"", VT_EMPTY, 0, &names), E_INVALIDARG);
    EXPECT_FALSE(names);
}

TEST_F(DABrowseClient, ItemIDEnumeratorReplaysAndClones)
{
    ASSERT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_TO, u"Plant"), S_OK);
    CComPtr<IEnumString> names;
    ASSERT_EQ(m_browse->BrowseOPCItemIDs(OPC_FLAT, u"", VT_EMPTY, 0, &names), S_OK);
    LPOLESTR texts[5] = {};
    ULONG fetched = 0;
    // Five names are asked for and four exist: S_FALSE with a count of 4. The next call stands at
    // the end and gives S_FALSE with 0.
    EXPECT_EQ(names->Next(5, texts, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 4u);
    Strings first;
    for (ULONG i = 0; i < fetched; ++i) {
        first.push_back(texts[i]);
        CoTaskMemFree(texts[i]);
    }
    EXPECT_EQ(names->Next(5, texts, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(names->Reset(), S_OK);
    EXPECT_EQ(names->Skip(1), S_OK);
    // Reset goes back to the first name and Skip passes it, so the last three are left. Listing
    // them moves the cursor to the end, which is why the next Skip answers S_FALSE.
    EXPECT_EQ(Names(names), Strings(first.begin() + 1, first.end()));
    EXPECT_EQ(names->Skip(1), S_FALSE);

    CComPtr<IEnumString> clone;
    ASSERT_EQ(names->Clone(&clone), S_OK);
    EXPECT_EQ(Names(clone, 1), first); // a clone starts at the first name
}

// An enumerator keeps its own positions: its server moving, going away or
// taking another position does not disturb it.
TEST_F(DABrowseClient, EnumeratorOutlivesItsServer)
{
    CComPtr<IOPCServer> other; // keeps the runtime running
    ASSERT_EQ(other.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    ASSERT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_TO, u"Plant.Area"), S_OK);
    CComPtr<IEnumString> leaves;
    ASSERT_EQ(m_browse->BrowseOPCItemIDs(OPC_LEAF, u"", VT_EMPTY, 0, &leaves), S_OK);
    LPOLESTR text = nullptr;
    // Takes Flow before the position changes, so the enumerator is in the middle of its list when
    // its server goes away.
    ASSERT_EQ(leaves->Next(1, &text, nullptr), S_OK);
    EXPECT_EQ(std::u16string(text), u"Flow");
    CoTaskMemFree(text);
    EXPECT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_UP, u""), S_OK);
    EXPECT_EQ(m_browse->ChangeBrowsePosition(OPC_BROWSE_UP, u""), S_OK);
    // Both pointers belong to the same server, so both have to be released before it can go away.
    m_browse.Release();
    m_server.Release();

    // Only Temp is left after Flow. The clone below begins at Flow again, although the original
    // has reached its end by then.
    EXPECT_EQ(Names(leaves), (Strings{u"Temp"}));
    CComPtr<IEnumString> clone;
    ASSERT_EQ(leaves->Clone(&clone), S_OK);
    EXPECT_EQ(Names(clone), (Strings{u"Flow", u"Temp"}));
}

TEST_F(DABrowseClient, GroupEnumerator)
{
    std::map<std::u16string, da::CAddedGroup> groups;
    // The names are added out of order to show that the listing sorts them. The group $$Hidden is
    // created like the others, but the enumerators do not list it.
    for (LPCWSTR name : {u"B", u"A", u"C", u"$$Hidden"}) {
        groups[name] = da::AddGroup(m_server, name, 100);
        ASSERT_EQ(groups[name].hr, S_OK);
    }
    IUnknown* unknown = nullptr;
    ASSERT_EQ(m_server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumString, &unknown), S_OK);
    CComPtr<IEnumString> names;
    names.Attach(static_cast<IEnumString*>(unknown));
    LPOLESTR texts[3] = {};
    ULONG fetched = 0;
    // Copies and frees the texts of the last Next call. Only the first count entries are valid,
    // and the array is used again by the next call, so it has to run once after each call that
    // fetched something.
    const auto take = [&](ULONG count) {
        Strings taken;
        for (ULONG i = 0; i < count; ++i) {
            taken.push_back(texts[i]);
            CoTaskMemFree(texts[i]);
        }
        return taken;
    };
    // S_OK means that as many names came as were asked for. With three names, the first two calls
    // give A and B, then C with S_FALSE.
    EXPECT_EQ(names->Next(2, texts, &fetched), S_OK);
    EXPECT_EQ(take(fetched), (Strings{u"A", u"B"}));
    EXPECT_EQ(names->Next(2, texts, &fetched), S_FALSE);
    EXPECT_EQ(take(fetched), (Strings{u"C"}));
    EXPECT_EQ(names->Next(1, texts, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(names->Skip(5), S_FALSE);
    EXPECT_EQ(names->Reset(), S_OK);
    EXPECT_EQ(names->Next(1, texts, &fetched), S_OK);
    EXPECT_EQ(take(fetched), (Strings{u"A"}));
    CComPtr<IEnumString> clone;
    ASSERT_EQ(names->Clone(&clone), S_OK);
    // One name was read after the Reset, so B and C remain. This differs from the item-ID
    // enumerator, whose clone starts from the beginning.
    EXPECT_EQ(Names(clone), (Strings{u"B", u"C"})); // the clone goes on from the cursor

    // Names are read when listed; removed groups stay in the snapshot.
    CComQIPtr<IOPCGroupStateMgt> state(groups[u"B"].group);
    // The renamed group keeps the second place it had as B, although its new name would sort after
    // C: the order is fixed when the enumerator is made.
    ASSERT_EQ(state->SetName(u"Renamed"), S_OK);
    EXPECT_EQ(names->Reset(), S_OK);
    EXPECT_EQ(Names(names), (Strings{u"A", u"Renamed", u"C"}));
    ASSERT_EQ(m_server->CreateGroupEnumerator(OPC_ENUM_PRIVATE, IID_IEnumUnknown, &unknown), S_OK);
    CComPtr<IEnumUnknown> faces;
    faces.Attach(static_cast<IEnumUnknown*>(unknown));
    // The groups are removed after the enumerator was made and before it is read. Every success
    // code is accepted, since the map still holds a reference to each group.
    for (auto& [name, added] : groups) EXPECT_TRUE(SUCCEEDED(m_server->RemoveGroup(added.handle, TRUE)));
    IUnknown* listed[4] = {};
    // Four are asked for and three come: $$Hidden is left out here as well.
    EXPECT_EQ(faces->Next(4, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) {
        // A listed object must still answer for a group's interface after its removal. The smart
        // pointer has its own reference, so the listed one is released separately.
        CComQIPtr<IOPCItemMgt> items(listed[i]);
        EXPECT_TRUE(items);
        listed[i]->Release();
    }
}

TEST_F(DABrowseClient, ErrorTextsOfTheCodesTheServerReturns)
{
    for (HRESULT code : {OPC_E_INVALIDCONTINUATIONPOINT, OPC_E_DEADBANDNOTSET, OPC_E_DEADBANDNOTSUPPORTED,
                         OPC_E_NOTSUPPORTED, OPC_E_UNKNOWNITEMID, OPC_E_INVALID_PID}) {
        LPWSTR text = nullptr;
        EXPECT_EQ(m_server->GetErrorString(code, 0, &text), S_OK) << std::hex << code;
        // Only the presence of a text is checked, not its wording.
        EXPECT_TRUE(text && *text);
        CoTaskMemFree(text);
    }
}

TEST_F(DABrowseClient, ItemPropertiesWithValues)
{
    CComQIPtr<IOPCItemProperties> properties(m_server);
    ASSERT_TRUE(properties);
    DWORD count = 0;
    DWORD* ids = nullptr;
    LPWSTR* descriptions = nullptr;
    VARTYPE* types = nullptr;
    ASSERT_EQ(
        properties->QueryAvailableProperties(const_cast<LPWSTR>(u"Plant.Level"), &count, &ids, &descriptions, &types),
        S_OK);
    // find gives the end of the range when the property is missing.
    EXPECT_NE(std::find(ids, ids + count, 5007u), ids + count);
    // Each description is an allocation of its own and has to be freed before the array that holds
    // the pointers.
    for (DWORD i = 0; i < count; ++i) CoTaskMemFree(descriptions[i]);
    CoTaskMemFree(ids);
    CoTaskMemFree(descriptions);
    CoTaskMemFree(types);

    VARIANT* values = nullptr;
    HRESULT* errors = nullptr;
    // Calls use the first n entries, and results come back at the same index: errors[4] belongs to
    // 9999, a property the item does not have.
    DWORD wanted[] = {OPC_PROPERTY_VALUE, OPC_PROPERTY_DATATYPE, 5006, 5007, 9999};
    const auto get = [&](LPCWSTR item, DWORD n) {
        return properties->GetItemProperties(const_cast<LPWSTR>(item), n, wanted, &values, &errors);
    };
    EXPECT_EQ(get(u"Plant.Level", 0), E_INVALIDARG);
    EXPECT_EQ(get(u"", 1), OPC_E_INVALIDITEMID);
    EXPECT_EQ(get(u"Plant.Nowhere", 1), OPC_E_UNKNOWNITEMID);
    // A call refused as a whole leaves both arrays null, so there is nothing to free after these
    // three.
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(errors, nullptr);

    // S_FALSE because one of the five properties fails. The other four are still filled in, so
    // each error has to be looked at.
    ASSERT_EQ(get(u"Plant.Level", 5), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(CComVariant(values[0]), CComVariant(short(1234))); // read from the device
    EXPECT_EQ(errors[1], S_OK);
    EXPECT_EQ(values[1].vt, VT_I2);
    EXPECT_EQ(CComVariant(values[2]), CComVariant(true));
    EXPECT_EQ(CComVariant(values[3]), CComVariant(LONG(0)));
    EXPECT_TRUE(FAILED(errors[4]));
    EXPECT_EQ(values[4].vt, VT_EMPTY);
    // A value may own memory outside the array, so each is cleared before the array is freed.
    for (int i = 0; i < 5; ++i) VariantClear(&values[i]);
    CoTaskMemFree(values);
    CoTaskMemFree(errors);

    // The same through IOPCBrowse, with values read and without.
    CComQIPtr<IOPCBrowse> browse(m_server);
    ASSERT_TRUE(browse);
    LPWSTR items[] = {const_cast<LPWSTR>(u"Plant.Level"), const_cast<LPWSTR>(u"Plant.Nowhere")};
    OPCITEMPROPERTIES* found = nullptr;
    // The first 2 counts the items, the second the properties taken from wanted. Plant.Nowhere
    // fails on its own in found[1] and turns the result into S_FALSE, while Plant.Level keeps its
    // values.
    ASSERT_EQ(browse->GetProperties(2, items, TRUE, 2, wanted, &found), S_FALSE);
    EXPECT_EQ(found[0].hrErrorID, S_OK);
    ASSERT_EQ(found[0].dwNumProperties, 2u);
    EXPECT_EQ(CComVariant(found[0].pItemProperties[0].vValue), CComVariant(short(1234)));
    EXPECT_EQ(found[0].pItemProperties[1].vValue.vt, VT_I2);
    EXPECT_TRUE(FAILED(found[1].hrErrorID));
    // Memory is freed from the inside out: texts and values, then the property array of the item,
    // and last the array of items.
    for (int i = 0; i < 2; ++i) {
        for (DWORD j = 0; j < found[i].dwNumProperties; ++j) {
            CoTaskMemFree(found[i].pItemProperties[j].szItemID);
            CoTaskMemFree(found[i].pItemProperties[j].szDescription);
            VariantClear(&found[i].pItemProperties[j].vValue);
        }
        CoTaskMemFree(found[i].pItemProperties);
    }
    CoTaskMemFree(found);

    // Without values nothing is read from the device.
    m_device.ClearRequests();
    // The requests were cleared just before, so the count below covers this call alone. The
    // properties are still returned, only with empty values.
    ASSERT_EQ(browse->GetProperties(1, items, FALSE, 2, wanted, &found), S_OK);
    EXPECT_EQ(found[0].pItemProperties[0].vValue.vt, VT_EMPTY);
    EXPECT_EQ(m_device.RequestCount(), 0u);
    for (DWORD j = 0; j < found[0].dwNumProperties; ++j) {
        CoTaskMemFree(found[0].pItemProperties[j].szItemID);
        CoTaskMemFree(found[0].pItemProperties[j].szDescription);
    }
    CoTaskMemFree(found[0].pItemProperties);
    CoTaskMemFree(found);

    LPWSTR continuation = nullptr;
    BOOL more = TRUE;
    OPCBROWSEELEMENT* elements = nullptr;
    // The filter asks for items only, so the branch Area is left out and Level and Pump make two.
    // Of wanted only the first property, the value, is requested, and TRUE before the 1 has it
    // read.
    ASSERT_EQ(browse->Browse(const_cast<LPWSTR>(u"Plant"), &continuation, 0, OPC_BROWSE_FILTER_ITEMS,
                             const_cast<LPWSTR>(u""), const_cast<LPWSTR>(u""), FALSE, TRUE, 1, wanted, &more, &count,
                             &elements),
              S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::u16string(elements[0].szItemID), u"Plant.Level");
    ASSERT_EQ(elements[0].ItemProperties.dwNumProperties, 1u);
    EXPECT_EQ(CComVariant(elements[0].ItemProperties.pItemProperties[0].vValue), CComVariant(short(1234)));
    for (DWORD i = 0; i < count; ++i) {
        CoTaskMemFree(elements[i].szName);
        CoTaskMemFree(elements[i].szItemID);
        for (DWORD j = 0; j < elements[i].ItemProperties.dwNumProperties; ++j) {
            CoTaskMemFree(elements[i].ItemProperties.pItemProperties[j].szItemID);
            CoTaskMemFree(elements[i].ItemProperties.pItemProperties[j].szDescription);
            VariantClear(&elements[i].ItemProperties.pItemProperties[j].vValue);
        }
        CoTaskMemFree(elements[i].ItemProperties.pItemProperties);
    }
    CoTaskMemFree(elements);
    CoTaskMemFree(continuation);

    EXPECT_EQ(GroupCount(), 0u); // no temporary group is left behind
}

// Reads and writes by item ID keep each entry's real error; no group stays.
TEST_F(DABrowseClient, ItemIOByItemID)
{
    CComQIPtr<IOPCItemIO> io(m_server);
    ASSERT_TRUE(io);
    // One batch mixes a good item, an empty ID, an unknown ID and a known item whose read does not
    // succeed, so that one kind of error cannot hide another.
    LPCWSTR ids[] = {u"Plant.Level", u"", u"Plant.Nowhere", u"Spare.Count"};
    // A maximum age of 0 accepts no cached value, so the items are read from the device.
    DWORD maxAge[] = {0, 0, 0, 0};
    VARIANT* values = nullptr;
    WORD* qualities = nullptr;
    FILETIME* times = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Read(4, ids, maxAge, &values, &qualities, &times, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(CComVariant(values[0]), CComVariant(short(1234)));
    EXPECT_EQ(qualities[0], OPC_QUALITY_GOOD);
    EXPECT_EQ(errors[1], OPC_E_INVALIDITEMID);
    EXPECT_EQ(errors[2], OPC_E_UNKNOWNITEMID);
    EXPECT_NE(errors[3], OPC_E_UNKNOWNITEMID); // the device's own answer
    // The failed read shows in the quality as well as in the error.
    EXPECT_NE(qualities[3], OPC_QUALITY_GOOD);
    for (int i = 0; i < 4; ++i) VariantClear(&values[i]);
    CoTaskMemFree(values);
    CoTaskMemFree(qualities);
    CoTaskMemFree(times);
    CoTaskMemFree(errors);

    LPCWSTR targets[] = {u"Plant.Level", u"Plant.Area.Flow", u"Spare.Count", u"Plant.Nowhere"};
    OPCITEMVQT vqts[4] = {};
    for (OPCITEMVQT& vqt : vqts) {
        // The value is given as VT_I4 although Plant.Level is a VT_I2 item, so the write includes
        // a conversion.
        vqt.vDataValue.vt = VT_I4;
        vqt.vDataValue.lVal = 77;
    }
    ASSERT_EQ(io->WriteVQT(4, targets, vqts, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    // The register is read in the simulator itself, which proves that the value reached the
    // device.
    EXPECT_EQ(m_device.GetHoldingRegister(0), 77);
    EXPECT_EQ(errors[1], OPC_E_BADRIGHTS);
    EXPECT_TRUE(FAILED(errors[2]));
    // Spare.Count is a known item, so its failure must not be reported as an unknown name.
    EXPECT_NE(errors[2], OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(errors[3], OPC_E_UNKNOWNITEMID);
    CoTaskMemFree(errors);

    EXPECT_EQ(GroupCount(), 0u);
    IUnknown* unknown = nullptr;
    // S_FALSE means no group is left to list, which confirms the count from GetStatus by a second
    // way.
    EXPECT_EQ(m_server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumString, &unknown), S_FALSE);
}

// With BackgroundPoll on, the runtime polls the device for every data item
// while the client has no group at all.
class DABackgroundPollClient : public DABrowseClient {
protected:
    // SetUp calls this before it creates the server, so the runtime starts with background polling
    // on.
    void WriteSettings() override
    {
        clienttest::WriteSetting(u"BackgroundPoll", 1);
        clienttest::WriteSetting(u"BackgroundPollRate", 500);
    }
};

TEST_F(DABackgroundPollClient, DevicePolledWithoutClientGroups)
{
    // Requests made so far do not count; the six awaited below have to arrive from here on. The
    // wait allows up to 20 seconds, far longer than the 500 set as the poll rate, so a slow
    // machine does not fail the test.
    m_device.ClearRequests();
    EXPECT_TRUE(m_device.WaitForRequests(6, std::chrono::seconds(20)));
    // No group exists, so the polling cannot have come from a client's subscription.
    EXPECT_EQ(GroupCount(), 0u);
}

} // namespace
