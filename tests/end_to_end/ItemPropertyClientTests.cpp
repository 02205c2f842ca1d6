// A DA client in its own process asks the runtime program for every item
// property of items at every depth of a configuration whose device is
// simulated in this process, through every interface that answers
// properties: IOPCItemProperties, IOPCBrowse, IOPCItemIO and a group's
// IOPCSyncIO. The program must answer each call as asked and live on, also
// while a reload renames the folder of the items.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CModbusSimulator.h"
#include "CRuntimeClientTest.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/tests/AlarmFixture.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/Opc.h"
#include "platform/opc/OpcError.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/win/WinString.h"

namespace itemprops {

// The runtime's property table: each ID with the name of its property item.
struct CPropertyRow {
    DWORD id;
    const char16_t* name;
};
constexpr CPropertyRow kProperties[] = {
    {1, u"DataType"},       {2, u"Value"},          {3, u"Quality"},           {4, u"Timestamp"},
    {5, u"AccessRights"},   {6, u"ScanRate"},       {7, u"ItemEUType"},        {8, u"ItemEUInfo"},
    {100, u"EUUnits"},      {101, u"Description"},  {102, u"HighEU"},          {103, u"LowEU"},
    {104, u"HighIR"},       {105, u"LowIR"},        {106, u"CloseLabel"},      {107, u"OpenLabel"},
    {108, u"TimeZone"},     {200, u"DefDisplay"},   {201, u"FgColor"},         {202, u"BkColor"},
    {203, u"Blink"},        {204, u"BMPFile"},      {205, u"SoundFile"},       {206, u"HTMLFile"},
    {207, u"AVIFile"},      {300, u"CondStatus"},   {301, u"AlQuickHelp"},     {302, u"AlAreaList"},
    {303, u"AlPrimArea"},   {304, u"CondLogic"},    {305, u"LimExceeded"},     {306, u"Deadband"},
    {307, u"HiHiLimit"},    {308, u"HiLimit"},      {309, u"LoLimit"},         {310, u"LoLoLimit"},
    {311, u"ROCLimit"},     {312, u"DevLimit"},     {5000, u"ItemID"},         {5001, u"Name"},
    {5002, u"UsageCnt"},    {5003, u"DataTypeStr"}, {5006, u"BackgroundPoll"}, {5007, u"BackgroundPollRate"},
    {5008, u"DataExpired"},
};
constexpr DWORD kValue = 2;
constexpr DWORD kItemId = 5000;
constexpr DWORD kName = 5001;

std::string Text(const std::u16string& text)
{
    return win::Utf16ToUtf8(text);
}

// An item's ID is its branch's ID, a dot and its name.
struct CItem {
    std::u16string branch;
    std::u16string name;
    double value = -1; // the value the device or the configuration gives; -1: not checked
    std::u16string Id() const { return branch + u"." + name; }
};

// The configuration, the simulated device and the registered program, once
// for the whole program: COM in this process stays bound to the state
// directory it started with.
//
//   Dev1 (simulated; Template1 "Simple" linked)
//     Top       holding register 1
//     Sim       simulated by signal "Counter"
//     Hand      manual value 42
//     Tanks (folder)
//       Level   holding register 2
//       Inner (folder)
//         Deep  holding register 3
//     Motor (the template's folder)
//       Current holding register 7
struct CInstallation {
    CInstallation()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        db.Insert(u"Template1FoldersRoot", 1, u"ParentID, Name", u"1, 'Simple'");
        db.Insert(u"Template1Folders", 1, u"ParentID, Name", u"1, 'Motor'");
        db.Insert(u"Template1DataItems", 1, u"ParentID, Name, LocationType, StartingAddress, ModbusType",
                  u"1, 'Current', 4, 7, 3");
        db.Insert(u"SimulationSignals", 1, u"ParentID, Name, Type", u"1, 'Counter', 0");
        db.Insert(u"Devices", 1,
                  u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, SuspendPeriod, UseTemplateSimple, "
                  u"TemplateIDSimple",
                  u"1, 'Dev1', '127.0.0.1', " + drvtest::Text(device.Port()) + u", 1, 10, 5000, 0, -1, 1");
        db.Insert(u"Folders", 1, u"ParentID, Name", u"1, 'Tanks'");
        db.Insert(u"Folders", 2, u"ParentID, RecursiveParentID, Name", u"1, 1, 'Inner'");
        const std::u16string item = u"ParentID, Name, LocationType, StartingAddress, ModbusType, Description";
        db.Insert(u"DataItemsRoot", 1, item, u"1, 'Top', 4, 1, 3, 'top'");
        db.Insert(u"DataItemsRoot", 2, item + u", Simulate, SimulationSignal", u"1, 'Sim', 4, 4, 3, 'sim', -1, 1");
        db.Insert(u"DataItemsRoot", 3, item + u", Manual, ManualValue", u"1, 'Hand', 4, 5, 3, 'hand', -1, '42'");
        db.Insert(u"DataItems", 1, item, u"1, 'Level', 4, 2, 3, 'level'");
        db.Insert(u"DataItems", 2, item, u"2, 'Deep', 4, 3, 3, 'deep'");
        for (std::uint16_t address = 0; address < 8; ++address) device.SetHoldingRegister(address, 10 + address);
        drvtest::SetProductString(u"Configuration", u"FileName", db.Path());
        drvtest::SetProductDword(u"", u"ConfigurationUpdateRate", 100);
        registered = RunProgram({SERVICE_PROGRAM, "-RegServer"}).exitCode == 0;
    }
    ~CInstallation() { CoUninitialize(); }

    CServiceTestDir stateDir;
    modbussim::CModbusSimulator device;
    test::CTempDir dir;
    drvtest::CFixtureDatabase db{dir, "properties.mdb"};
    bool registered = false;
};

void FreeProperties(OPCITEMPROPERTIES& properties)
{
    for (DWORD j = 0; j < properties.dwNumProperties; ++j) {
        OPCITEMPROPERTY& property = properties.pItemProperties[j];
        CoTaskMemFree(property.szItemID);
        CoTaskMemFree(property.szDescription);
        VariantClear(&property.vValue);
    }
    CoTaskMemFree(properties.pItemProperties);
}

// What a call may answer while a reload renames the item's folder: the
// item ID does not resolve (now), or the tag the call made for the item
// was shut down because the reload replaced a node of its path.
bool Reloaded(HRESULT hr)
{
    return hr == OPC_E_UNKNOWNITEMID || hr == OPC_E_INVALIDITEMID || hr == E_ABORT;
}

class ItemPropertiesAcrossProcesses : public CRuntimeClientTest<CInstallation> {
protected:
    // The device's items answer once the configuration is loaded.
    bool Loaded() override { return Available(kTop).count(kValue) != 0; }

    // The item's data type, read as a property: S_OK once it resolves and
    // its tag lives.
    bool Answers(const CItem& item)
    {
        DWORD id = 1;
        VARIANT* values = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr =
            m_properties->GetItemProperties(const_cast<LPWSTR>(item.Id().c_str()), 1, &id, &values, &errors);
        if (values) VariantClear(&values[0]);
        CoTaskMemFree(values);
        CoTaskMemFree(errors);
        return hr == S_OK;
    }

    // The server answers a call after each call of the table.
    void ExpectAlive(const std::string& call)
    {
        OPCSERVERSTATUS* status = nullptr;
        const HRESULT hr = m_server->GetStatus(&status);
        if (status) {
            CoTaskMemFree(status->szVendorInfo);
            CoTaskMemFree(status);
        }
        ASSERT_EQ(hr, S_OK) << "the server is gone after " << call;
    }

    // The properties the item has, with their types, as the server lists
    // them; empty when the item does not resolve.
    std::map<DWORD, VARTYPE> Available(const CItem& item)
    {
        DWORD count = 0;
        DWORD* ids = nullptr;
        LPWSTR* descriptions = nullptr;
        VARTYPE* types = nullptr;
        std::map<DWORD, VARTYPE> available;
        if (m_properties->QueryAvailableProperties(const_cast<LPWSTR>(item.Id().c_str()), &count, &ids, &descriptions,
                                                   &types) == S_OK)
            for (DWORD i = 0; i < count; ++i) {
                available[ids[i]] = types[i];
                CoTaskMemFree(descriptions[i]);
            }
        CoTaskMemFree(ids);
        CoTaskMemFree(descriptions);
        CoTaskMemFree(types);
        return available;
    }

    // A property's value as the item gives it: its type, and for the item's
    // type, ID and name their texts.
    static void ExpectValue(const CItem& item, const std::map<DWORD, VARTYPE>& available, DWORD id,
                            const VARIANT& value, const std::string& call)
    {
        SCOPED_TRACE(call + " property " + std::to_string(id));
        EXPECT_EQ(value.vt, available.at(id));
        if (id == kItemId && value.vt == VT_BSTR) { EXPECT_EQ(std::u16string(value.bstrVal), item.Id()); }
        if (id == kName && value.vt == VT_BSTR) { EXPECT_EQ(std::u16string(value.bstrVal), item.name); }
        if (id == 1 && value.vt == VT_I2) { EXPECT_EQ(value.iVal, SHORT(available.at(kValue))); }
        CComVariant number;
        if (id == kValue && item.value >= 0 && SUCCEEDED(number.ChangeType(VT_R8, &value))) {
            EXPECT_EQ(number.dblVal, item.value);
        }
    }

    // IOPCItemProperties::GetItemProperties of the IDs: each an item's own
    // answer, or OPC_E_INVALID_PID for a property it does not have.
    void GetItemProperties(const CItem& item, const std::map<DWORD, VARTYPE>& available, std::vector<DWORD> ids,
                           bool racing)
    {
        const std::string call = "GetItemProperties(" + Text(item.Id()) + ", " + std::to_string(ids.back()) +
                                 (ids.size() > 1 ? " with 2)" : ")");
        VARIANT* values = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr = m_properties->GetItemProperties(const_cast<LPWSTR>(item.Id().c_str()), DWORD(ids.size()),
                                                           ids.data(), &values, &errors);
        ExpectAlive(call);
        bool disturbed = racing && Reloaded(hr);
        for (size_t i = 0; errors != nullptr && i < ids.size(); ++i)
            disturbed = disturbed || (racing && Reloaded(errors[i]));
        bool all = true;
        for (DWORD id : ids) all = all && available.count(id) != 0;
        if (!disturbed) { EXPECT_EQ(hr, all ? S_OK : S_FALSE) << call; }
        if (values == nullptr || errors == nullptr) return;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (disturbed) {
                VariantClear(&values[i]);
                continue;
            }
            if (available.count(ids[i]) != 0) {
                EXPECT_EQ(errors[i], S_OK) << call << " property " << ids[i];
                ExpectValue(item, available, ids[i], values[i], call);
            } else {
                EXPECT_EQ(errors[i], OPC_E_INVALID_PID) << call << " property " << ids[i];
                EXPECT_EQ(values[i].vt, VT_EMPTY) << call;
            }
            VariantClear(&values[i]);
        }
        CoTaskMemFree(values);
        CoTaskMemFree(errors);
    }

    // IOPCBrowse::GetProperties of the IDs, with or without values.
    void GetProperties(const CItem& item, const std::map<DWORD, VARTYPE>& available, std::vector<DWORD> ids,
                       BOOL withValues, bool racing)
    {
        const std::string call = "GetProperties(" + Text(item.Id()) + ", " + std::to_string(ids.back()) +
                                 (ids.size() > 1 ? " with 2" : "") + (withValues ? ", values)" : ")");
        const std::u16string itemId = item.Id();
        LPWSTR itemIds[] = {const_cast<LPWSTR>(itemId.c_str())};
        OPCITEMPROPERTIES* result = nullptr;
        const HRESULT hr = m_browse->GetProperties(1, itemIds, withValues, DWORD(ids.size()), ids.data(), &result);
        ExpectAlive(call);
        if (result == nullptr) {
            ADD_FAILURE() << call << " answered " << hr << " and no properties";
            return;
        }
        OPCITEMPROPERTIES& properties = result[0];
        // A value the reload kept from being read leaves its property
        // unknown.
        bool disturbed = Reloaded(hr) || Reloaded(properties.hrErrorID);
        for (DWORD j = 0; j < properties.dwNumProperties; ++j)
            disturbed = disturbed || (available.count(properties.pItemProperties[j].dwPropertyID) != 0 &&
                                      FAILED(properties.pItemProperties[j].hrErrorID));
        if (racing && disturbed) {
            FreeProperties(properties);
            CoTaskMemFree(result);
            return;
        }
        bool all = true;
        for (DWORD id : ids) all = all && available.count(id) != 0;
        EXPECT_EQ(hr, all ? S_OK : S_FALSE) << call;
        EXPECT_TRUE(SUCCEEDED(properties.hrErrorID)) << call << ": " << properties.hrErrorID;
        EXPECT_EQ(properties.dwNumProperties, ids.size()) << call;
        for (DWORD j = 0; j < properties.dwNumProperties && j < ids.size(); ++j) {
            const OPCITEMPROPERTY& property = properties.pItemProperties[j];
            EXPECT_EQ(property.dwPropertyID, ids[j]) << call;
            if (available.count(ids[j]) == 0) {
                EXPECT_EQ(property.hrErrorID, OPC_E_INVALID_PID) << call << " property " << ids[j];
                continue;
            }
            EXPECT_EQ(property.hrErrorID, S_OK) << call << " property " << ids[j];
            EXPECT_EQ(property.vtDataType, available.at(ids[j])) << call << " property " << ids[j];
            std::u16string name;
            for (const CPropertyRow& row : kProperties)
                if (row.id == ids[j]) name = row.name;
            EXPECT_EQ(std::u16string(property.szItemID ? property.szItemID : u""), item.Id() + u"." + name) << call;
            if (withValues)
                ExpectValue(item, available, ids[j], property.vValue, call);
            else
                EXPECT_EQ(property.vValue.vt, VT_EMPTY) << call;
        }
        FreeProperties(properties);
        CoTaskMemFree(result);
    }

    // IOPCItemIO::Read of the item IDs given, expected as the item's
    // properties: an ID of a property the item does not have keeps the
    // error its group gave it.
    void ReadByItemIDs(const CItem& item, const std::map<DWORD, VARTYPE>& available,
                       const std::vector<std::pair<std::u16string, DWORD>>& reads, bool racing)
    {
        std::string call = "IOPCItemIO::Read(";
        std::vector<LPCWSTR> ids;
        std::vector<DWORD> maxAge;
        for (const auto& [id, property] : reads) {
            call += Text(id) + " ";
            ids.push_back(id.c_str());
            maxAge.push_back(0);
        }
        call += ")";
        VARIANT* values = nullptr;
        WORD* qualities = nullptr;
        FILETIME* times = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr =
            m_io->Read(DWORD(ids.size()), ids.data(), maxAge.data(), &values, &qualities, &times, &errors);
        ExpectAlive(call);
        EXPECT_TRUE(SUCCEEDED(hr)) << call << ": " << hr;
        if (errors != nullptr && values != nullptr)
            for (size_t i = 0; i < reads.size(); ++i) {
                const DWORD property = reads[i].second;
                if (racing && Reloaded(errors[i])) {
                } else if (property != 0 && available.count(property) == 0) {
                    EXPECT_EQ(errors[i], OPC_E_INVALID_PID) << call << " entry " << i;
                } else {
                    EXPECT_EQ(errors[i], S_OK) << call << " entry " << i;
                    // The item itself reads as its value.
                    ExpectValue(item, available, property != 0 ? property : kValue, values[i], call);
                }
                VariantClear(&values[i]);
            }
        for (void* block : {static_cast<void*>(values), static_cast<void*>(qualities), static_cast<void*>(times),
                            static_cast<void*>(errors)})
            CoTaskMemFree(block);
    }

    // IOPCBrowse::Browse of the item's branch with all properties and their
    // values: the item's element has every property it has, each answered.
    void BrowseAll(const CItem& item, const std::map<DWORD, VARTYPE>& available, bool racing)
    {
        const std::string call = "Browse(" + Text(item.branch) + ", all properties with values)";
        LPWSTR continuation = nullptr;
        BOOL more = FALSE;
        DWORD count = 0;
        OPCBROWSEELEMENT* elements = nullptr;
        const HRESULT hr = m_browse->Browse(const_cast<LPWSTR>(item.branch.c_str()), &continuation, 0,
                                            OPC_BROWSE_FILTER_ITEMS, const_cast<LPWSTR>(u""), const_cast<LPWSTR>(u""),
                                            TRUE, TRUE, 0, nullptr, &more, &count, &elements);
        ExpectAlive(call);
        CoTaskMemFree(continuation);
        bool disturbed = Reloaded(hr) || count == 0;
        for (DWORD e = 0; e < count; ++e)
            for (DWORD j = 0; j < elements[e].ItemProperties.dwNumProperties; ++j)
                disturbed = disturbed || FAILED(elements[e].ItemProperties.pItemProperties[j].hrErrorID);
        if (!(racing && disturbed)) {
            EXPECT_EQ(hr, S_OK) << call;
            bool found = false;
            for (DWORD e = 0; e < count; ++e) {
                const OPCBROWSEELEMENT& element = elements[e];
                if (std::u16string(element.szName) != item.name) continue;
                found = true;
                EXPECT_EQ(std::u16string(element.szItemID), item.Id()) << call;
                EXPECT_EQ(element.ItemProperties.hrErrorID, S_OK) << call;
                std::map<DWORD, VARTYPE> listed;
                for (DWORD j = 0; j < element.ItemProperties.dwNumProperties; ++j) {
                    const OPCITEMPROPERTY& property = element.ItemProperties.pItemProperties[j];
                    listed[property.dwPropertyID] = property.vtDataType;
                    EXPECT_EQ(property.hrErrorID, S_OK) << call << " property " << property.dwPropertyID;
                    if (available.count(property.dwPropertyID) != 0)
                        ExpectValue(item, available, property.dwPropertyID, property.vValue, call);
                }
                EXPECT_EQ(listed, available) << call;
            }
            EXPECT_TRUE(found) << call;
        }
        for (DWORD e = 0; e < count; ++e) {
            CoTaskMemFree(elements[e].szName);
            CoTaskMemFree(elements[e].szItemID);
            FreeProperties(elements[e].ItemProperties);
        }
        CoTaskMemFree(elements);
    }

    // A group of the item and one item per property of the table, read with
    // IOPCSyncIO from the device: the properties the item has are added and
    // read, the others refused.
    void ReadInGroup(const CItem& item, const std::map<DWORD, VARTYPE>& available, bool racing)
    {
        const std::string call = "IOPCSyncIO::Read(" + Text(item.Id()) + " and its property items)";
        OPCHANDLE group = 0;
        DWORD rate = 0;
        CComPtr<IUnknown> unknown;
        ASSERT_EQ(
            m_server->AddGroup(u"", FALSE, 1000, 0, nullptr, nullptr, 0, &group, &rate, IID_IOPCItemMgt, &unknown),
            S_OK);
        CComQIPtr<IOPCItemMgt> items(unknown);
        CComQIPtr<IOPCSyncIO> io(unknown);
        ASSERT_TRUE(items && io);
        std::vector<std::u16string> ids{item.Id()};
        std::vector<DWORD> properties{0};
        for (const CPropertyRow& row : kProperties) {
            ids.push_back(item.Id() + u"." + row.name);
            properties.push_back(row.id);
        }
        std::vector<OPCITEMDEF> defs(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            defs[i].szAccessPath = const_cast<LPWSTR>(u"");
            defs[i].szItemID = const_cast<LPWSTR>(ids[i].c_str());
            defs[i].hClient = OPCHANDLE(i);
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* addErrors = nullptr;
        const HRESULT added = items->AddItems(DWORD(defs.size()), defs.data(), &results, &addErrors);
        ExpectAlive(call + " AddItems");
        std::vector<OPCHANDLE> handles;
        std::vector<size_t> read;
        if (results && addErrors)
            for (size_t i = 0; i < ids.size(); ++i) {
                if (racing && Reloaded(addErrors[i])) continue;
                const bool has = properties[i] == 0 || available.count(properties[i]) != 0;
                EXPECT_EQ(SUCCEEDED(addErrors[i]), has) << call << " " << Text(ids[i]) << ": " << addErrors[i];
                if (SUCCEEDED(addErrors[i])) {
                    handles.push_back(results[i].hServer);
                    read.push_back(i);
                }
            }
        if (!racing) {
            EXPECT_EQ(added, S_FALSE) << call; // the table has properties no item has
        }
        CoTaskMemFree(results);
        CoTaskMemFree(addErrors);
        if (!handles.empty()) {
            OPCITEMSTATE* states = nullptr;
            HRESULT* errors = nullptr;
            EXPECT_EQ(io->Read(OPC_DS_DEVICE, DWORD(handles.size()), handles.data(), &states, &errors), S_OK) << call;
            ExpectAlive(call);
            for (size_t k = 0; states && errors && k < handles.size(); ++k) {
                const size_t i = read[k];
                if (!(racing && Reloaded(errors[k]))) {
                    EXPECT_EQ(errors[k], S_OK) << call << " " << Text(ids[i]);
                    ExpectValue(item, available, properties[i] != 0 ? properties[i] : kValue, states[k].vDataValue,
                                call);
                }
                VariantClear(&states[k].vDataValue);
            }
            CoTaskMemFree(states);
            CoTaskMemFree(errors);
        }
        unknown.Release();
        items.Release();
        io.Release();
        EXPECT_EQ(m_server->RemoveGroup(group, FALSE), S_OK) << call;
    }

    // The whole table for one item: every property alone and with 2, through
    // every interface. While racing a reload, an item ID that does not
    // resolve at the moment of a call is no failure; any other answer is
    // the one the item gives.
    void RunTable(const CItem& item, bool racing = false)
    {
        SCOPED_TRACE(Text(item.Id()));
        const std::map<DWORD, VARTYPE> available = Available(item);
        ExpectAlive("QueryAvailableProperties(" + Text(item.Id()) + ")");
        if (available.empty()) {
            EXPECT_TRUE(racing) << Text(item.Id()) << " has no properties";
            return;
        }
        // What every item has.
        for (DWORD id : {1u, 2u, 3u, 4u, 5u, 6u, 5000u, 5001u, 5002u, 5003u, 5008u})
            EXPECT_EQ(available.count(id), 1u) << id;
        for (const CPropertyRow& row : kProperties) {
            for (const std::vector<DWORD>& ids : {std::vector<DWORD>{row.id}, std::vector<DWORD>{kValue, row.id}}) {
                if (ids.size() > 1 && row.id == kValue) continue;
                GetItemProperties(item, available, ids, racing);
                GetProperties(item, available, ids, TRUE, racing);
                if (HasFatalFailure()) return;
            }
            GetProperties(item, available, {row.id}, FALSE, racing);
            ReadByItemIDs(item, available, {{item.Id() + u"." + row.name, row.id}}, racing);
            ReadByItemIDs(item, available, {{item.Id(), 0}, {item.Id() + u"." + row.name, row.id}}, racing);
            if (HasFatalFailure()) return;
        }
        BrowseAll(item, available, racing);
        ReadInGroup(item, available, racing);
    }

    // A property's item ID is no item with properties of its own; read, it
    // is the property's value.
    void RunPropertyItem(const CItem& owner, bool racing = false)
    {
        const CItem property{owner.Id(), u"ItemID"};
        const std::string call = "property item " + Text(property.Id());
        DWORD ids[] = {kValue, kItemId};
        VARIANT* values = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr =
            m_properties->GetItemProperties(const_cast<LPWSTR>(property.Id().c_str()), 2, ids, &values, &errors);
        ExpectAlive("GetItemProperties of the " + call);
        if (!(racing && Reloaded(hr))) { EXPECT_EQ(hr, E_NOTIMPL) << call; }
        EXPECT_EQ(values, nullptr);
        EXPECT_EQ(errors, nullptr);

        for (BOOL withValues : {FALSE, TRUE}) {
            const std::u16string itemId = property.Id();
            LPWSTR itemIds[] = {const_cast<LPWSTR>(itemId.c_str())};
            OPCITEMPROPERTIES* result = nullptr;
            const HRESULT got = m_browse->GetProperties(1, itemIds, withValues, 2, ids, &result);
            ExpectAlive("GetProperties of the " + call);
            ASSERT_NE(result, nullptr) << call << ": " << got;
            if (!(racing && Reloaded(result[0].hrErrorID))) {
                EXPECT_EQ(got, S_FALSE) << call;
                ASSERT_EQ(result[0].dwNumProperties, 2u) << call;
                for (DWORD j = 0; j < 2; ++j)
                    EXPECT_EQ(result[0].pItemProperties[j].hrErrorID, OPC_E_INVALID_PID) << call;
            }
            FreeProperties(result[0]);
            CoTaskMemFree(result);
        }
        ReadByItemIDs(owner, {{kItemId, VT_BSTR}}, {{property.Id(), kItemId}}, racing);
    }

    static inline const CItem kTop{u"Dev1", u"Top", 10};
};

TEST_F(ItemPropertiesAcrossProcesses, EveryPropertyOfItemsAtEveryDepth)
{
    for (const CItem& item :
         {kTop, CItem{u"Dev1.Tanks", u"Level", 11}, CItem{u"Dev1.Tanks.Inner", u"Deep", 12}, CItem{u"Dev1", u"Sim"},
          CItem{u"Dev1", u"Hand", 42}, CItem{u"Dev1.Motor", u"Current", 16}}) {
        RunTable(item);
        if (HasFatalFailure()) return;
    }
    RunPropertyItem(CItem{u"Dev1.Tanks", u"Level"});
}

// The configurator renames the items' folder back and forth; the table runs
// while the runtime reloads, and again once the reload is seen.
TEST_F(ItemPropertiesAcrossProcesses, EveryPropertyWhileAReloadRenamesTheFolder)
{
    drvtest::CFixtureDatabase& db = s_installation->db;
    std::u16string folder = u"Dev1.Tanks";
    for (const char16_t* name : {u"Vessels", u"Tanks", u"Vessels"}) {
        const std::u16string before = folder;
        folder = u"Dev1." + std::u16string(name);
        db.Update(u"Folders", 1, u"Name = '" + std::u16string(name) + u"'");
        for (const std::u16string& branch : {before, folder}) {
            RunTable(CItem{branch, u"Level", 11}, true);
            RunTable(CItem{branch + u".Inner", u"Deep", 12}, true);
            RunPropertyItem(CItem{branch, u"Level"}, true);
            if (HasFatalFailure()) return;
        }
        // Once the reload is seen the items answer: a tag left from an
        // earlier round under the same item ID (its folder was replaced) is
        // not handed out again.
        const CItem level{folder, u"Level", 11}, deep{folder + u".Inner", u"Deep", 12};
        for (const CItem& item : {level, deep})
            ASSERT_TRUE(test::WaitUntil([&] { return Answers(item); })) << Text(item.Id());
        RunTable(level);
        RunTable(deep);
        RunPropertyItem(level);
        if (HasFatalFailure()) return;
    }
}

} // namespace itemprops
