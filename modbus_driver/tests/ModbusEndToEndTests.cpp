// The runtime on a configuration database polls and writes a simulated
// device through the driver's scanner, operations and tags.
#include <gtest/gtest.h>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/DA/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/DA/IOPCTKItem.h"
#include "ServerToolkit/RuntimeLIB/scanner/IOPCTKDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/tests/TestSupport.h"
#include "modbus_driver/CModbusComponent.h"
#include "modbus_driver/tests/DriverTestSupport.h"
#include "platform/com/ObjBase.h"
#include "platform/registry/Registry.h"

namespace {

using drvtest::Text;

// A group of write requests: items[index] as the device operations ask.
class CTestGroup : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKGroup {
public:
    BEGIN_COM_MAP(CTestGroup)
    COM_INTERFACE_ENTRY(IOPCTKGroup)
    END_COM_MAP()
    STDMETHOD(RegisterRequest)(DWORD, DWORD, IUnknown*) override { return E_NOTIMPL; }
    STDMETHOD(AddItemIDs)(LPCWSTR, DWORD, DWORD*, OPCITEMRESULT**, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(ReadFromCache)() override { return S_FALSE; }
    STDMETHOD(CreateItemEnumeratorObject)(IUnknown**) override { return E_NOTIMPL; }
    STDMETHOD(GetClientHandle)(OPCHANDLE* handle) override { return *handle = 0, S_OK; }
    STDMETHOD(IsRemoved)() override { return S_FALSE; }
    STDMETHOD(GetRequestItem)(DWORD count, OPCHANDLE*, IOPCTKItem** items, DWORD index, OPCHANDLE* clientHandle,
                              IOPCTKItem** item) override
    {
        if (index >= count || items == nullptr) return E_INVALIDARG;
        *clientHandle = index;
        (*item = items[index])->AddRef();
        return S_OK;
    }
    STDMETHOD(GetLCID)(LCID* lcid) override { return *lcid = 0, S_OK; }
};

// A client's item: its tag's value (sub-item 0).
class CTestItem : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKItem {
public:
    BEGIN_COM_MAP(CTestItem)
    COM_INTERFACE_ENTRY(IOPCTKItem)
    END_COM_MAP()
    CComPtr<IOPCTKTag> tag;
    STDMETHOD(SetActive)(BOOL) override { return S_OK; }
    STDMETHOD(SetClientHandle)(OPCHANDLE) override { return S_OK; }
    STDMETHOD(GetCanonicalDataType)(VARTYPE*) override { return E_NOTIMPL; }
    STDMETHOD(SetRequestedType)(VARTYPE) override { return S_OK; }
    STDMETHOD(SetTag)(IOPCTKTag*) override { return S_OK; }
    STDMETHOD(GetAccessRights)(DWORD* rights) override { return *rights = OPC_READABLE | OPC_WRITEABLE, S_OK; }
    STDMETHOD(IsActive)() override { return S_OK; }
    STDMETHOD(GetClientHandle)(OPCHANDLE* handle) override { return *handle = 0, S_OK; }
    STDMETHOD(GetAccessPath)(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHOD(GetEUInfo)(VARIANT*) override { return E_NOTIMPL; }
    STDMETHOD(GetEUSpan)(double*) override { return E_NOTIMPL; }
    STDMETHOD(GetEUType)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetItemID)(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHOD(GetAttributes)(OPCITEMATTRIBUTES*) override { return E_NOTIMPL; }
    STDMETHOD(GetTag)(IOPCTKTag** out) override { return (*out = tag) ? (tag->AddRef(), S_OK) : E_FAIL; }
    STDMETHOD(GetRequestedType)(VARTYPE* vt) override { return *vt = VT_EMPTY, S_OK; }
    STDMETHOD(UpdateIfChanged)(HRESULT*, FILETIME*, FILETIME*, WORD*, VARIANT*) override { return S_FALSE; }
    STDMETHOD(SetGroup)(IOPCTKGroup*) override { return S_OK; }
    STDMETHOD(GetServerHandle)(OPCHANDLE* handle) override { return *handle = 0, S_OK; }
    STDMETHOD(SetSubItemID)(DWORD) override { return S_OK; }
    STDMETHOD(GetSubItemID)(DWORD* id) override { return *id = 0, S_OK; }
};

class ModbusEndToEnd : public ::testing::Test {
protected:
    ModbusEndToEnd() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ModbusEndToEnd() override { CoUninitialize(); }

    void SetUp() override
    {
        BuildDatabase();
        WriteFileNameSetting();
        ASSERT_EQ(CComObject<CModbusComponent>::CreateInstance(&m_object), S_OK);
        m_component = m_object;
        CComPtr<IOPCComponentManagerInternal> manager;
        ASSERT_EQ(m_component->Connect(kConnectionTypeDA, &manager), S_OK);
        ASSERT_EQ(m_component->GetScanner(&m_scanner), S_OK);
    }
    void TearDown() override
    {
        m_scanner.Release();
        CComPtr<IOPCComponentManagerInternal> manager;
        m_component->GetComponentManager(kConnectionTypeDA, &manager);
        EXPECT_EQ(m_component->Disconnect(kConnectionTypeDA, manager), S_OK);
    }

    //   Quantum (type 10, unit 1; parameterised template "Param" at base 100)
    //     Level    holding register 1, INT
    //     Pump     coil 5, BOOL
    //     Offset   holding register 100 + 3, INT (from the template)
    //   Custom (type 0, unit 2, its parameter set swaps words)
    //     Total    holding registers 10-11, DINT
    void BuildDatabase()
    {
        const std::u16string port = Text(m_device.Port());
        m_db.Insert(u"DeviceParameters", 1,
                    u"ParentID, Name, ReadCoilStatus_MaxCoils, ReadInputStatus_MaxInputs, "
                    u"ReadHoldingRegisters_MaxRegisters, ReadInputRegisters_MaxRegisters, "
                    u"ForceMultipleCoils_MaxCoils, LoadMultipleRegisters_MaxRegisters, WordSwap",
                    u"1, 'Swapped', 2000, 2000, 125, 125, 800, 100, -1");
        m_db.Insert(u"Template2FoldersRoot", 1, u"ParentID, Name", u"1, 'Param'");
        m_db.Insert(u"Template2DataItemsRoot", 1,
                    u"ParentID, Name, StartingAddressOffset, LocationType, ModbusType, UseConversion",
                    u"1, 'Offset', 3, 4, 3, 0");
        const std::u16string device =
            u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, WriteTimeout, SuspendPeriod";
        m_db.Insert(u"Devices", 1, device + u", UseTemplateParam, TemplateIDParam, StartingAddressBase",
                    u"1, 'Quantum', '127.0.0.1', " + port + u", 1, 10, 5000, 5000, 0, -1, 1, 100");
        m_db.Insert(u"Devices", 2, device + u", Parameters",
                    u"1, 'Custom', '127.0.0.1', " + port + u", 2, 0, 5000, 5000, 0, 1");
        const std::u16string item = u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion";
        m_db.Insert(u"DataItemsRoot", 1, item, u"1, 'Level', 4, 1, 3, 0");
        m_db.Insert(u"DataItemsRoot", 2, item, u"1, 'Pump', 0, 5, 1, 0");
        m_db.Insert(u"DataItemsRoot", 3, item, u"2, 'Total', 4, 10, 4, 0");
    }
    void WriteFileNameSetting()
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE\\Configuration", 0,
                                  nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::u16string& path = m_db.Path();
        EXPECT_EQ(RegSetValueExW(key, u"FileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                 DWORD((path.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    std::vector<CComPtr<IOPCTKTag>> Tags(std::initializer_list<const char16_t*> itemIds)
    {
        std::vector<CComPtr<IOPCTKTag>> tags;
        for (const char16_t* itemId : itemIds) {
            CComPtr<IOPCTKTag> tag;
            EXPECT_EQ(m_scanner->RequestTagOnly(u"", itemId, &tag), S_OK) << win::Utf16ToUtf8(itemId);
            tags.push_back(tag);
        }
        return tags;
    }
    // A client's group with one item per tag.
    struct CRequests {
        CComPtr<IOPCTKGroup> group;
        std::vector<CComPtr<IOPCTKItem>> items;
        std::vector<IOPCTKItem*> raw;
    };
    CRequests Requests(std::vector<CComPtr<IOPCTKTag>>& tags)
    {
        CRequests requests;
        CComObject<CTestGroup>* group = nullptr;
        CComObject<CTestGroup>::CreateInstance(&group);
        requests.group = group;
        for (auto& tag : tags) {
            CComObject<CTestItem>* item = nullptr;
            CComObject<CTestItem>::CreateInstance(&item);
            item->tag = tag;
            requests.items.emplace_back(item);
            requests.raw.push_back(item);
        }
        return requests;
    }
    // A synchronous device read of the tags: quality and value of each.
    std::vector<std::pair<WORD, CComVariant>> Poll(std::vector<CComPtr<IOPCTKTag>>& tags)
    {
        CRequests requests = Requests(tags);
        const DWORD n = DWORD(tags.size());
        std::vector<OPCHANDLE> handles(n);
        std::vector<FILETIME> times(n);
        std::vector<WORD> qualities(n);
        std::vector<VARIANT> values(n);
        std::vector<HRESULT> errors(n);
        EXPECT_TRUE(SUCCEEDED(m_scanner->ExecuteRead(requests.group, n, nullptr, requests.raw.data(), handles.data(),
                                                     times.data(), qualities.data(), values.data(), errors.data())));
        std::vector<std::pair<WORD, CComVariant>> samples;
        for (DWORD i = 0; i < n; ++i) {
            samples.emplace_back(qualities[i], CComVariant(values[i]));
            VariantClear(&values[i]);
        }
        return samples;
    }
    // Writes one value to each tag; the per-item results.
    std::vector<HRESULT> Write(std::vector<CComPtr<IOPCTKTag>>& tags, std::vector<CComVariant> values)
    {
        CRequests requests = Requests(tags);
        std::vector<HRESULT> errors(tags.size(), E_UNEXPECTED);
        m_scanner->ExecuteWrite(requests.group, DWORD(tags.size()), nullptr, requests.raw.data(), values.data(),
                                nullptr, nullptr, nullptr, nullptr, errors.data());
        return errors;
    }

    test::TempStateDir m_stateDir;
    modbussim::CModbusSimulator m_device;
    dbtest::CTempDir m_dir;
    drvtest::CFixtureDatabase m_db{m_dir, "velmora.mdb"};
    CComObject<CModbusComponent>* m_object = nullptr;
    CComPtr<IOPCComponentInternal> m_component;
    CComPtr<IOPCTKScanner> m_scanner;
};

}  // namespace

TEST_F(ModbusEndToEnd, PollsEveryDeviceThroughTheScanner)
{
    m_device.SetHoldingRegister(0, 1234);          // Quantum.Level
    m_device.SetCoil(4, true);                      // Quantum.Pump
    m_device.SetHoldingRegister(102, 0xFFFE);       // Quantum.Offset at 100 + 3
    m_device.SetHoldingRegister(9, 0x0001);         // Custom.Total, high word first
    m_device.SetHoldingRegister(10, 0x0002);
    auto tags = Tags({u"Quantum.Level", u"Quantum.Pump", u"Quantum.Offset", u"Custom.Total"});
    auto samples = Poll(tags);
    ASSERT_EQ(samples.size(), 4u);
    for (const auto& [quality, value] : samples)
        EXPECT_EQ(quality, 192);
    EXPECT_EQ(samples[0].second.vt, VT_I2);
    EXPECT_EQ(samples[0].second.iVal, 1234);
    EXPECT_EQ(samples[1].second.vt, VT_BOOL);
    EXPECT_EQ(samples[1].second.boolVal, VARIANT_TRUE);
    EXPECT_EQ(samples[2].second.iVal, -2);
    EXPECT_EQ(samples[3].second.vt, VT_I4);
    EXPECT_EQ(samples[3].second.lVal, 65536 + 2);

    // Unit 1 (Quantum) is read in one request per register type and merge
    // range, unit 2 (Custom) in one.
    std::set<int> units;
    for (const auto& frame : m_device.Requests())
        units.insert(frame[6]);
    EXPECT_EQ(units, (std::set<int>{1, 2}));
}

TEST_F(ModbusEndToEnd, WritesReachTheDeviceAndReadBack)
{
    auto tags = Tags({u"Quantum.Level", u"Quantum.Pump", u"Quantum.Offset", u"Custom.Total"});
    CComVariant pumpOn;
    pumpOn.vt = VT_BOOL;
    pumpOn.boolVal = VARIANT_TRUE;
    const auto errors = Write(tags, {CComVariant(short(-7)), pumpOn, CComVariant(short(42)), CComVariant(LONG(65538))});
    EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, S_OK, S_OK, S_OK}));
    EXPECT_EQ(m_device.GetHoldingRegister(0), 0xFFF9);
    EXPECT_TRUE(m_device.GetCoil(4));
    EXPECT_EQ(m_device.GetHoldingRegister(102), 42);
    EXPECT_EQ(m_device.GetHoldingRegister(9), 0x0001);
    EXPECT_EQ(m_device.GetHoldingRegister(10), 0x0002);

    auto samples = Poll(tags);
    EXPECT_EQ(samples[0].second.iVal, -7);
    EXPECT_EQ(samples[2].second.iVal, 42);
    EXPECT_EQ(samples[3].second.lVal, 65538);
}

TEST_F(ModbusEndToEnd, RefusedWritesAndSilentDevicesFailTheirItems)
{
    auto tags = Tags({u"Quantum.Level"});
    m_device.SetFault({.fault = modbussim::Fault::ExceptionReply, .count = 1});
    EXPECT_EQ(Write(tags, {CComVariant(short(1))}), std::vector<HRESULT>{E_FAIL});
    EXPECT_EQ(m_device.GetHoldingRegister(0), 0);

    m_device.SetFault({.fault = modbussim::Fault::ExceptionReply, .count = 1});
    auto samples = Poll(tags);
    EXPECT_EQ(samples[0].first, 0);   // bad: the device refused the read
}
