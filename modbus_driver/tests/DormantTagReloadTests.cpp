// An item read and removed, so that its tag lies unused, then moved to
// another register by a reload: a client that adds the ID again reads and
// writes the register the configuration names now, from its first call on.
#include <gtest/gtest.h>

#include <string>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/component/CModbusServerApplication.h"
#include "modbus_driver/tests/AlarmFixture.h"
#include "modbus_driver/tests/COneItemGroup.h"

namespace {

using drvtest::COneItemGroup;
using drvtest::Text;

class DormantTags : public ::testing::Test {
protected:
    DormantTags() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~DormantTags() override { CoUninitialize(); }

    void SetUp() override
    {
        m_db.Insert(u"Devices", 1, u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, SuspendPeriod",
                    u"1, 'Dev', '127.0.0.1', " + Text(m_device.Port()) + u", 1, 10, 5000, 0");
        drvtest::SetProductString(u"Configuration", u"FileName", m_db.Path());
        drvtest::SetProductDword(u"", u"ConfigurationUpdateRate", 100);
    }
    void TearDown() override { m_server.Release(); }

    // Item k (Dev.Item<k>), an INT at holding register address (one-based).
    void AddItem(LONG k, LONG address)
    {
        m_db.Insert(u"DataItemsRoot", k, u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion",
                    u"1, 'Item" + Text(k) + u"', 4, " + Text(address) + u", 3, 0");
    }
    // The ID names an item of the address space as the runtime holds it now.
    bool Resolves(const std::u16string& id)
    {
        CComQIPtr<IOPCItemProperties> properties(m_server);
        DWORD count = 0;
        DWORD* ids = nullptr;
        LPWSTR* descriptions = nullptr;
        VARTYPE* types = nullptr;
        const HRESULT hr =
            properties->QueryAvailableProperties(const_cast<LPWSTR>(id.c_str()), &count, &ids, &descriptions, &types);
        for (DWORD i = 0; i < count; ++i) CoTaskMemFree(descriptions[i]);
        CoTaskMemFree(ids);
        CoTaskMemFree(descriptions);
        CoTaskMemFree(types);
        return hr == S_OK;
    }

    test::CTestStateDir m_stateDir;
    modbussim::CModbusSimulator m_device;
    test::CTempDir m_dir;
    drvtest::CFixtureDatabase m_db{m_dir, "velmora.mdb"};
    CModbusServerApplication m_application;
    CComPtr<IOPCServer> m_server;
};

} // namespace

TEST_F(DormantTags, ReadAndWriteTheRegisterAReloadMovedThemTo)
{
    const struct {
        const char* name;
        BOOL active; // of the group that adds the ID again
        bool write;
    } cases[] = {
        {"read by an inactive group", FALSE, false},
        {"read by an active group", TRUE, false},
        {"written by an inactive group", FALSE, true},
    };
    constexpr LONG kCases = LONG(std::size(cases));
    for (LONG k = 1; k <= kCases; ++k) AddItem(k, 10 + k);
    ASSERT_EQ(COPCServer::CreateInstance(&m_server), S_OK);
    LONG k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++k;
        const std::u16string id = u"Dev.Item" + Text(k);
        const WORD before = WORD(9 + k), after = WORD(19 + k); // PDU addresses
        m_device.SetHoldingRegister(before, WORD(100 + k));
        m_device.SetHoldingRegister(after, WORD(200 + k));
        {
            COneItemGroup first(m_server, id);
            const da::CReadOne read = first.Read();
            ASSERT_EQ(read.error, S_OK);
            ASSERT_EQ(read.value, 100 + k);
        }
        // The move, then an item that shows when the runtime has loaded it.
        m_db.Update(u"DataItemsRoot", k, u"StartingAddress = " + Text(20 + k));
        AddItem(100 + k, 90);
        ASSERT_TRUE(test::WaitUntil([&] { return Resolves(u"Dev.Item" + Text(100 + k)); }));

        COneItemGroup again(m_server, id, c.active);
        if (c.write) {
            EXPECT_EQ(again.Write(300 + k), S_OK);
            EXPECT_EQ(m_device.GetHoldingRegister(after), 300 + k);
            EXPECT_EQ(m_device.GetHoldingRegister(before), 100 + k);
        } else {
            const da::CReadOne read = again.Read();
            EXPECT_EQ(read.error, S_OK);
            EXPECT_EQ(read.quality, OPC_QUALITY_GOOD);
            EXPECT_EQ(read.value, 200 + k);
        }
    }
}
