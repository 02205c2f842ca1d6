// The live monitor end to end: the document connects through the monitor's
// connection to the runtime's DA server, started by COM in a state
// directory of the test's own, on a database whose device is a Modbus/TCP
// simulator in this process; register changes arrive as values.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CModbusSimulator.h"
#include "configurator/document/tests/DocumentTestSupport.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/monitor/COPCServerConnect.h"
#include "platform/com/ObjBase.h"
#include "platform/opc/OpcDa.h"
#include "platform/service/tests/ServiceTestSupport.h"

using namespace configdb;

namespace {

constexpr UINT kDeviceType = 201;
constexpr UINT kDataItemType = 203;

// True once condition() holds; false after a patience that only a failing
// test reaches.
template <class Condition> bool WaitUntil(Condition condition)
{
    // The steady clock keeps the 30 seconds unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before the deadline, so one that already holds returns at once. It
    // runs on the calling thread and again on each pass, so it may have side effects such as
    // taking values out of the document.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

class MonitorRuntime : public configdoctest::DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        // COM has to be up on this thread before the document connects, because the connection
        // reaches the server through it.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        OpenDocument(false);
        m_device = Insert(RootLevel("AddressSpaceRoot"), kDeviceType,
                          {{"Name", CComVariant("Plant")},
                           {"IPAddress", CComVariant("127.0.0.1")},
                           {"TCPPort", CComVariant(LONG(m_simulator.Port()))},
                           {"SuspendPeriod", CComVariant(1000)}});
        ASSERT_NE(m_device, nullptr) << m_doc.GetLastErrorText();
        // Holding register 1, unsigned.
        m_counter = Insert(m_device, kDataItemType,
                           {{"Name", CComVariant("Counter")},
                            {"LocationType", CComVariant(4)},
                            {"StartingAddress", CComVariant(1)},
                            {"ModbusType", CComVariant(7)},
                            {"UseConversion", CComVariant(false)}});
        ASSERT_NE(m_counter, nullptr) << m_doc.GetLastErrorText();
        // The server runs as a program of its own and can't see this process's memory, so the
        // database path has to be saved under the profile name before the server is started.
        SetServerProfileName(kServerProfileName);
        GetServerConfiguration().m_strFileName = m_path;
        GetServerConfiguration().m_strDataLinkName.clear();
        ASSERT_TRUE(GetServerConfiguration().Save());
        // Registration has to come before Connect(), since COM can only start a server it finds
        // registered.
        ASSERT_EQ(RunProgram({SERVICE_PROGRAM, "-RegServer"}).exitCode, 0);
        m_doc.SetMonitorConnectionFactory([] { return std::make_unique<configmonitor::COPCServerConnect>(); });
    }
    void TearDown() override
    {
        // The connection has to go while COM is still initialised. The fixture's members are
        // destroyed only after TearDown(), which would be too late to release it.
        m_doc.Disconnect();
        CoUninitialize();
    }

    struct CColumn {
        const char* name;
        CComVariant value;
    };
    // Sets the columns first and saves last, giving null at the first step that fails. A null
    // parent is accepted too, so a missing level shows up in the caller's ASSERT_NE.
    CTagItem* Insert(CTagItem* parent, UINT type, std::initializer_list<CColumn> columns)
    {
        CTagItem* item = parent ? m_doc.InsertItem(parent, type) : nullptr;
        if (item == nullptr) return nullptr;
        for (const CColumn& column : columns)
            if (!m_doc.SetItemValue(item, column.name, column.value, true)) return nullptr;
        return m_doc.SaveItem(item) ? item : nullptr;
    }
    // Waits for a good value of the counter equal to wanted.
    bool CounterArrives(LONG wanted)
    {
        // Each pass empties the store and drops what doesn't match: a leftover 41 read while
        // waiting for 42 is skipped. A value passed over can't be waited for later. ChangeType()
        // makes the value a VT_I4 in place, so the comparison doesn't depend on the type the
        // server delivers.
        return WaitUntil([&] {
            DWORD handle = 0;
            CComVariant value;
            WORD quality = 0;
            FILETIME time{};
            while (m_doc.GetMonitorValue(handle, value, quality, time, false))
                if (handle == m_counter->GetHandle() && quality == OPC_QUALITY_GOOD &&
                    SUCCEEDED(value.ChangeType(VT_I4)) && value.lVal == wanted)
                    return true;
            return false;
        });
    }

    modbussim::CModbusSimulator m_simulator;
    CTagItem* m_device = nullptr;
    CTagItem* m_counter = nullptr;
};

TEST_F(MonitorRuntime, ValuesOfTheDeviceArriveInTheStore)
{
    // The simulator counts registers from 0, the item's StartingAddress from 1: index 0 here is
    // the counter's address 1.
    m_simulator.SetHoldingRegister(0, 41);
    ASSERT_TRUE(m_doc.Connect()) << (m_ui.boxes.empty() ? "" : m_ui.boxes[0].text);
    EXPECT_EQ(m_doc.GetOPCItemID(m_device), "");
    EXPECT_EQ(m_doc.GetOPCItemID(m_counter), "Plant.Counter");
    ASSERT_TRUE(m_doc.AddMonitoredItems({m_counter}));
    EXPECT_TRUE(CounterArrives(41));
    // Changed only after 41 has arrived, so 42 proves that a later change gets through and not
    // just the first reading.
    m_simulator.SetHoldingRegister(0, 42);
    EXPECT_TRUE(CounterArrives(42));
    EXPECT_TRUE(m_doc.RemoveMonitoredItems({m_counter->GetHandle()}));
}
