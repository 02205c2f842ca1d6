// Background polling on the driver's data items: every data item carries
// the background flag and reads property 5006 true and 5007 0, so with
// BackgroundPoll on they are all kept subscribed, in the one group of the
// BackgroundPollRate setting, and the device is polled without any client
// group.
#include <gtest/gtest.h>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/DA/public/DAComponentManager.h"
#include "ServerToolkit/RuntimeLIB/DA/public/GroupDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/component/CModbusServerApplication.h"
#include "modbus_driver/tests/DriverTestSupport.h"
#include "platform/com/ObjBase.h"
#include "platform/registry/Registry.h"

namespace {

constexpr char16_t kRuntimeKey[] = u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE";

void WriteValue(const std::u16string& path, LPCWSTR name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

class BackgroundPoll : public ::testing::Test {
protected:
    BackgroundPoll() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~BackgroundPoll() override { CoUninitialize(); }

    //   Plant: Level (holding register 1), Pump (coil 5);  Area: Temp (holding register 2)
    void SetUp() override
    {
        m_db.Insert(u"Devices", 1, u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, WriteTimeout",
                    u"1, 'Plant', '127.0.0.1', " + drvtest::Text(m_device.Port()) + u", 1, 10, 2000, 2000");
        m_db.Insert(u"Folders", 1, u"ParentID, Name", u"1, 'Area'");
        const std::u16string item = u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion";
        m_db.Insert(u"DataItemsRoot", 1, item, u"1, 'Level', 4, 1, 3, 0");
        m_db.Insert(u"DataItemsRoot", 2, item, u"1, 'Pump', 0, 5, 1, 0");
        m_db.Insert(u"DataItems", 3, item, u"1, 'Temp', 4, 2, 3, 0");
        const std::u16string& path = m_db.Path();
        WriteValue(std::u16string(kRuntimeKey) + u"\\Configuration", u"FileName", REG_SZ, path.c_str(),
                   DWORD((path.size() + 1) * sizeof(char16_t)));
    }
    void Start(DWORD poll, DWORD rate)
    {
        WriteValue(kRuntimeKey, u"BackgroundPoll", REG_DWORD, &poll, sizeof poll);
        WriteValue(kRuntimeKey, u"BackgroundPollRate", REG_DWORD, &rate, sizeof rate);
        // The product's application: the background groups live on an
        // internal server, which finds the component through it.
        ASSERT_TRUE(SUCCEEDED(m_application.ConnectComponent(0, &m_component, kConnectionTypeDA, &m_manager)));
        ASSERT_EQ(m_component->GetScanner(&m_scanner), S_OK);
        m_daComponent = m_manager;
        ASSERT_TRUE(m_daComponent);
    }
    void TearDown() override
    {
        if (!m_component) return;
        m_scanner.Release();
        m_daComponent.Release();
        EXPECT_EQ(m_application.DisconnectComponent(0, m_component, kConnectionTypeDA, m_manager), S_OK);
    }
    LONG BackgroundOnlyTags()
    {
        LONG count = -1;
        m_scanner->GetBackgroundOnlyTagCount(&count);
        return count;
    }
    // The update rate of the named group definition; 0 when there is none.
    DWORD DefinedRate(LPCWSTR name)
    {
        CComPtr<INamedEntry> entry;
        if (FAILED(m_daComponent->FindNamedEntry(name, &entry))) return 0;
        CComQIPtr<IGroupDefinition> definition(entry);
        DWORD rate = 0;
        if (definition) definition->GetUpdateRate(&rate);
        return rate;
    }

    test::CTestStateDir m_stateDir;
    modbussim::CModbusSimulator m_device;
    test::CTempDir m_dir;
    drvtest::CFixtureDatabase m_db{m_dir, "velmora.mdb"};
    CModbusServerApplication m_application;
    CComPtr<IOPCComponentInternal> m_component;
    CComPtr<IOPCComponentManagerInternal> m_manager;
    CComQIPtr<IDAComponent> m_daComponent;
    CComPtr<IOPCTKScanner> m_scanner;
};

TEST_F(BackgroundPoll, EveryDataItemInTheGroupOfTheConfiguredRate)
{
    Start(1, 500);
    ASSERT_TRUE(test::WaitUntil([&] { return BackgroundOnlyTags() == 3; }));
    EXPECT_EQ(DAComponentManager::BackgroundGroupName(500), u"$BackgroundPoll_0000000500");
    EXPECT_EQ(DefinedRate(u"$BackgroundPoll_0000000500"), 500u); // the configured rate, not 1000 ms
    EXPECT_EQ(DefinedRate(u"$BackgroundPoll_0000001000"), 0u);
    // The device is polled with no client group at all.
    m_device.ClearRequests();
    EXPECT_TRUE(m_device.WaitForRequests(4, std::chrono::seconds(10)));

    // Stopping drops the groups; the definitions go with the named entries.
    auto* manager = static_cast<DAComponentManager*>(m_daComponent.p);
    EXPECT_EQ(manager->StopBackgroundPoll(), S_OK);
    EXPECT_EQ(BackgroundOnlyTags(), 0);
}

TEST_F(BackgroundPoll, OffByDefault)
{
    Start(0, 500);
    auto* manager = static_cast<DAComponentManager*>(m_daComponent.p);
    EXPECT_EQ(manager->StartBackgroundPoll(), S_FALSE);
    EXPECT_EQ(manager->StopBackgroundPoll(), S_FALSE);
    EXPECT_EQ(DefinedRate(u"$BackgroundPoll_0000000500"), 0u);
    EXPECT_EQ(BackgroundOnlyTags(), 0);
}

} // namespace
