// Planning, merging and executing the requests of an operation against
// simulated devices.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CModbusSimulator.h"
#include "ModbusTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/scanning/CModbusRequestPlanner.h"

using namespace modbus;
using namespace modbustest;
using modbussim::CModbusSimulator;
using modbussim::Fault;
using namespace std::chrono_literals;
using Frame = std::vector<std::uint8_t>;

namespace {

// gtest creates a new fixture object for each test, so every test starts with its own scanner and
// no devices left from another.
class ModbusRequestPlanner : public testing::Test {
protected:
    HRESULT Run(CModbusRequestPlanner& plan, std::unique_ptr<CModbusTransactionTable>& table)
    {
        // Execute returns when the operation is over. Its result speaks for the operation as a
        // whole; how each item fared has to be asked from the table.
        return plan.Execute(m_scanner, table);
    }

    // Function code, PDU address and quantity of every logged request.
    static std::vector<std::array<int, 3>> Summary(const CModbusSimulator& simulator)
    {
        // The function code is at byte 7, behind the six header bytes and the unit. For functions
        // 5 and 6 the third number is the value written, not a quantity.
        std::vector<std::array<int, 3>> summary;
        for (const Frame& frame : simulator.Requests())
            summary.push_back({frame[7], frame[8] << 8 | frame[9], frame[10] << 8 | frame[11]});
        return summary;
    }

    CComPtr<CComObject<CTestScanner>> m_scanner = MakeScanner();
};

} // namespace

TEST_F(ModbusRequestPlanner, ReadOrderPerDevice)
{
    CModbusSimulator simulator;
    auto device = MakeDevice(simulator.Port());
    DeviceAddressSets coils, inputs, inputRegisters, holding;
    coils.Add(device, 10, 2);
    inputs.Add(device, 20, 1);
    inputRegisters.Add(device, 30, 3);
    holding.Add(device, 40, 2);
    CModbusRequestPlanner plan(kReadKind);
    for (auto [type, sets] : {std::pair{kDiscreteInputs, &inputs},
                              {kInputRegisters, &inputRegisters},
                              {kCoils, &coils},
                              {kHoldingRegisters, &holding}})
        ASSERT_EQ(plan.BuildRequests(type, *sets), S_OK);
    std::unique_ptr<CModbusTransactionTable> table;
    ASSERT_EQ(Run(plan, table), S_OK);
    // The requests reach the device in the order in which the types were built: functions 2, 4, 1
    // and 3. The addresses are one lower than those added.
    EXPECT_EQ(Summary(simulator), (std::vector<std::array<int, 3>>{{2, 19, 1}, {4, 29, 3}, {1, 9, 2}, {3, 39, 2}}));
}

TEST_F(ModbusRequestPlanner, MergesWithinTheDeviceAndProtocolLimits)
{
    CModbusSimulator simulator;
    auto device = MakeDevice(simulator.Port());
    // Only address 124 is missing between the two ranges, so they are close enough to be merged.
    device->mergeWords = 5;
    device->maxRegisters = 254; // as a "484" claims: more than a request can carry
    // The simulator counts registers from 0, so 124 and 125 are the registers that the driver
    // addresses as 125 and 126.
    simulator.SetHoldingRegister(124, 0x0001);
    simulator.SetHoldingRegister(125, 0x0002);
    DeviceAddressSets holding;
    ASSERT_EQ(holding.Add(device, 1, 123), S_OK);
    ASSERT_EQ(holding.Add(device, 125, 2), S_OK); // a DINT at 125-126
    CModbusRequestPlanner plan(kReadKind);
    ASSERT_EQ(plan.BuildRequests(kHoldingRegisters, holding), S_OK);
    std::unique_ptr<CModbusTransactionTable> table;
    ASSERT_EQ(Run(plan, table), S_OK);
    // The 254 of the device is cut to the protocol's 125. The first request therefore covers 1-125
    // and the second has just 126, which splits the DINT.
    EXPECT_EQ(Summary(simulator), (std::vector<std::array<int, 3>>{{3, 0, 125}, {3, 125, 1}}));

    // The DINT comes from both transactions.
    FILETIME time{};
    WORD quality = 0;
    WORD words[2] = {};
    // One lookup has to collect word 125 from the end of the first answer and word 126 from the
    // second.
    ASSERT_EQ(table->GetRegisterValues(device, kHoldingRegisters, 125, 2, FALSE, &time, &quality, words), S_OK);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[1], 2);
    EXPECT_EQ(quality, 192);
    EXPECT_NE(time.dwHighDateTime, 0u);
    // No input registers were planned, so there is no transaction to take them from.
    EXPECT_EQ(table->GetRegisterValues(device, kInputRegisters, 1, 1, FALSE, &time, &quality, words), E_FAIL);
}

TEST_F(ModbusRequestPlanner, RangesOutsideTheAddressSpaceAreRefused)
{
    // No plan is executed here, so nothing connects to this port.
    auto device = MakeDevice(1);
    DeviceAddressSets sets;
    EXPECT_EQ(sets.Add(device, 65535, 2), E_INVALIDARG); // would wrap to 0
    EXPECT_EQ(sets.Add(device, 0, 1), E_INVALIDARG);
    EXPECT_EQ(sets.Add(device, 65535, 1), S_OK);
    // The two refused ranges left nothing behind, not even the valid address 65535 of the first
    // one before its own successful Add.
    EXPECT_EQ(sets.Entries().at(device).addresses, (std::vector<WORD>{65535}));
}

// Ranges added in any order, overlapping or not, leave each address once in
// ascending order.
TEST_F(ModbusRequestPlanner, AddressesStayAscendingAndUniqueWhateverTheOrderOfAdding)
{
    auto device = MakeDevice(1);
    // The third row overlaps in several ways: 4-7, 2-5, 7-8 and 4 again together leave 2-8 once
    // each. The last row touches both ends of the address space.
    const struct {
        std::vector<std::pair<WORD, WORD>> ranges; // start, count
        std::vector<WORD> addresses;
    } cases[] = {
        {{{1, 2}, {5, 1}, {9, 3}}, {1, 2, 5, 9, 10, 11}},
        {{{9, 3}, {1, 2}, {5, 1}}, {1, 2, 5, 9, 10, 11}},
        {{{4, 4}, {2, 4}, {7, 2}, {4, 1}}, {2, 3, 4, 5, 6, 7, 8}},
        {{{65535, 1}, {1, 1}, {65534, 2}}, {1, 65534, 65535}},
    };
    for (const auto& c : cases) {
        // The difference of the pointers is the index of the row, which names the failing case.
        SCOPED_TRACE(&c - cases);
        DeviceAddressSets sets;
        for (const auto& [start, count] : c.ranges) EXPECT_EQ(sets.Add(device, start, count), S_OK);
        EXPECT_EQ(sets.Entries().at(device).addresses, c.addresses);
    }
}

TEST_F(ModbusRequestPlanner, ThreeDevicesArePolledInParallel)
{
    CModbusSimulator simulators[3];
    std::vector<CComPtr<CComObject<CTestDeviceSettings>>> devices;
    DeviceAddressSets holding;
    for (int i = 0; i < 3; ++i) {
        devices.push_back(MakeDevice(simulators[i].Port()));
        // A different value per device shows later that no answer was stored under another device.
        simulators[i].SetHoldingRegister(0, WORD(100 + i));
        // Every device holds its answer until all three have their request:
        // one device after another would never get there.
        simulators[i].SetFault({.fault = Fault::LateAnswer, .count = 1, .hold = true});
        holding.Add(devices.back(), 1, 1);
    }
    CModbusRequestPlanner plan(kReadKind);
    ASSERT_EQ(plan.BuildRequests(kHoldingRegisters, holding), S_OK);
    std::unique_ptr<CModbusTransactionTable> table;
    HRESULT hr = E_FAIL;
    // Execute waits for the answers, and these are released by this thread, so the poll needs a
    // thread of its own.
    std::thread poll([&] { hr = Run(plan, table); });
    bool allAsked = true;
    // The wait stands to the left of the && so that every simulator is waited for even after one
    // has failed.
    for (auto& simulator : simulators) allAsked = simulator.WaitForRequests(1, 20s) && allAsked;
    // The answers are released and the poll joined before anything is asserted. An early return
    // would destroy a joinable thread, which ends the program.
    for (auto& simulator : simulators) simulator.ReleaseHeldAnswers();
    poll.join();
    EXPECT_TRUE(allAsked);
    ASSERT_EQ(hr, S_OK);
    for (int i = 0; i < 3; ++i) {
        FILETIME time{};
        WORD quality = 0, value = 0;
        ASSERT_EQ(table->GetRegisterValues(devices[i], kHoldingRegisters, 1, 1, FALSE, &time, &quality, &value), S_OK);
        EXPECT_EQ(value, 100 + i);
    }
}

TEST_F(ModbusRequestPlanner, TheHundredAndFirstDeviceFails)
{
    CModbusSimulator simulator;
    // Coil 0 of the simulator is coil 1 of the driver. Setting it makes a bit that was really read
    // differ from the initial 0.
    simulator.SetCoil(0, true);
    std::vector<CComPtr<CComObject<CTestDeviceSettings>>> devices;
    DeviceAddressSets coils;
    for (int i = 0; i < 101; ++i) {
        devices.push_back(MakeDevice(simulator.Port()));
        // One simulator serves a hundred connections at once: on a loaded
        // machine (or a sanitizer's build) it may take longer than a
        // device's usual time-outs, which would count as no answer.
        devices.back()->readTimeoutMs = devices.back()->writeTimeoutMs = 60000;
        coils.Add(devices.back(), 1, 1);
    }
    CModbusRequestPlanner plan(kReadKind);
    ASSERT_EQ(plan.BuildRequests(kCoils, coils), S_OK);
    std::unique_ptr<CModbusTransactionTable> table;
    // A device that can't be served does not fail the operation; it shows up as E_FAIL when its
    // item is looked up.
    ASSERT_EQ(Run(plan, table), S_OK);
    int read = 0, failed = 0;
    for (auto& device : devices) {
        FILETIME time{};
        WORD quality = 0;
        DWORD bit = 0;
        const HRESULT hr = table->GetBitValues(device, kCoils, 1, 1, &time, &quality, &bit);
        // An S_OK with a bit of 0 counts neither as read nor as failed, so the totals below would
        // expose it.
        if (hr == S_OK && bit == 1)
            ++read;
        else if (hr == E_FAIL)
            ++failed;
    }
    EXPECT_EQ(read, 100);
    EXPECT_EQ(failed, 1);
    // The device that failed must not have sent a request either. Which of the 101 it is stays
    // open here.
    EXPECT_EQ(simulator.RequestCount(), 100u);
}

TEST_F(ModbusRequestPlanner, WritesMergeContiguousAddressesAndSendOnlyGivenValues)
{
    CModbusSimulator simulator;
    auto device = MakeDevice(simulator.Port());
    DeviceAddressSets coils, holding;
    // Registers 10 and 11 are contiguous and become one write. 20 and 22 stay separate, because
    // bridging 21 would write a register that nobody gave a value for.
    holding.Add(device, 10, 1);
    holding.Add(device, 11, 1);
    holding.Add(device, 20, 1);
    holding.Add(device, 22, 1);
    holding.Add(device, 30, 2); // its value never arrives
    coils.Add(device, 5, 1);
    CModbusRequestPlanner plan(kWriteKind);
    ASSERT_EQ(plan.BuildRequests(kCoils, coils), S_OK);
    ASSERT_EQ(plan.BuildRequests(kHoldingRegisters, holding), S_OK);
    const WORD a = 0x0A0A, b = 0x0B0B;
    const DWORD on = 1;
    ASSERT_EQ(plan.SetRegisterValues(device, kHoldingRegisters, 10, 1, &a), S_OK);
    ASSERT_EQ(plan.SetRegisterValues(device, kHoldingRegisters, 11, 1, &b), S_OK);
    ASSERT_EQ(plan.SetRegisterValues(device, kHoldingRegisters, 20, 1, &a), S_OK);
    ASSERT_EQ(plan.SetRegisterValues(device, kHoldingRegisters, 22, 1, &b), S_OK);
    ASSERT_EQ(plan.SetCoilValues(device, kCoils, 5, 1, &on), S_OK);
    // Register 40 is in no planned request, so its value is refused and not silently dropped.
    EXPECT_EQ(plan.SetRegisterValues(device, kHoldingRegisters, 40, 1, &a), E_FAIL);
    std::unique_ptr<CModbusTransactionTable> table;
    ASSERT_EQ(Run(plan, table), S_OK);
    // The coil goes first because it was built first, with 0xFF00 for on. Registers 10-11 follow
    // as one function 16 write, 20 and 22 as function 6 writes, and nothing is sent for 30-31.
    EXPECT_EQ(Summary(simulator),
              (std::vector<std::array<int, 3>>{{5, 4, 0xFF00}, {16, 9, 2}, {6, 19, 0x0A0A}, {6, 21, 0x0B0B}}));
    EXPECT_EQ(simulator.GetHoldingRegister(9), 0x0A0A);
    EXPECT_EQ(simulator.GetHoldingRegister(29), 0);
    // The result is asked for both registers together, although they were added and given values
    // one by one.
    EXPECT_EQ(table->GetWriteResult(device, kHoldingRegisters, 10, 2), S_OK);
    EXPECT_EQ(table->GetWriteResult(device, kCoils, 5, 1), S_OK);
    // A write that was never sent must not be reported as done.
    EXPECT_EQ(table->GetWriteResult(device, kHoldingRegisters, 30, 2), E_FAIL);
}

TEST_F(ModbusRequestPlanner, FailedWritesAreReportedPerItem)
{
    for (Fault fault : {Fault::ExceptionReply, Fault::NoAnswer, Fault::CloseConnection}) {
        SCOPED_TRACE(int(fault));
        // A fresh simulator for each fault keeps registers and logged requests of one round out of
        // the next.
        CModbusSimulator simulator;
        auto device = MakeDevice(simulator.Port());
        // With NoAnswer the write ends by this time-out, so a short one keeps the test quick.
        device->readTimeoutMs = 300;
        DeviceAddressSets holding;
        holding.Add(device, 10, 1);
        // Register 20 is not next to 10, so the plan has two requests and the fault can hit one
        // without the other.
        holding.Add(device, 20, 1);
        CModbusRequestPlanner plan(kWriteKind);
        ASSERT_EQ(plan.BuildRequests(kHoldingRegisters, holding), S_OK);
        const WORD value = 1;
        ASSERT_EQ(plan.SetRegisterValues(device, kHoldingRegisters, 10, 1, &value), S_OK);
        ASSERT_EQ(plan.SetRegisterValues(device, kHoldingRegisters, 20, 1, &value), S_OK);
        simulator.SetFault({.fault = fault, .count = 1}); // the first write only
        std::unique_ptr<CModbusTransactionTable> table;
        ASSERT_EQ(Run(plan, table), S_OK);
        EXPECT_EQ(table->GetWriteResult(device, kHoldingRegisters, 10, 1), E_FAIL);
        // The second write must get through whatever happened to the first. After CloseConnection
        // this takes a new connection.
        EXPECT_EQ(table->GetWriteResult(device, kHoldingRegisters, 20, 1), S_OK);
        EXPECT_EQ(simulator.GetHoldingRegister(19), 1);
    }
}

TEST_F(ModbusRequestPlanner, APollReturnsWhenItsDeviceGoesBeforeRunningItsRequests)
{
    CModbusSimulator simulator;
    auto first = MakeDevice(simulator.Port());
    auto second = MakeDevice(simulator.Port(), 2);
    // The first device's thread is busy, so the poll's job for it waits.
    CComPtr<IModbusDevice> state;
    ASSERT_EQ(m_scanner->GetDevice(first, &state), S_OK);
    test::Gate gate;
    // Pass holds the device's thread until the gate is opened, so any job queued after this one
    // can't start.
    ASSERT_EQ(state->Post(
                  [](void* context) -> DWORD {
                      static_cast<test::Gate*>(context)->Pass();
                      return 0;
                  },
                  &gate, nullptr),
              S_OK);
    DeviceAddressSets holding;
    holding.Add(first, 1, 1);
    holding.Add(second, 1, 1);
    CModbusRequestPlanner plan(kReadKind);
    ASSERT_EQ(plan.BuildRequests(kHoldingRegisters, holding), S_OK);
    std::unique_ptr<CModbusTransactionTable> table;
    // The result is watched from this thread while the poll thread writes it, hence the atomic.
    // E_PENDING stands for not yet returned.
    std::atomic<HRESULT> hr = E_PENDING;
    std::thread poll([&] { hr = Run(plan, table); });
    ASSERT_TRUE(simulator.WaitForRequests(1, 20s)); // the second device's, after the first's job was queued

    // The node goes (a configuration reload): its queued job is dropped.
    std::thread remover([&] {
        m_scanner->RemoveDevice(first);
        state.Release();
    });
    // The poll must return before the gate opens, or it would be waiting for a job that never
    // runs. A failure is only recorded, so that the gate is still opened and both threads are
    // joined.
    EXPECT_TRUE(test::WaitUntil([&] { return hr != E_PENDING; })); // while the device's thread is still busy
    gate.Open();
    remover.join();
    poll.join();
    // 1 is S_FALSE: the poll ended without an error code, but not everything was carried out.
    EXPECT_EQ(hr, 1);
    // The one request is the second device's; the dropped job sent nothing, even after the gate
    // was opened.
    EXPECT_EQ(simulator.RequestCount(), 1u);
    FILETIME time{};
    WORD quality = 0, value = 0;
    // The lookup still works with the removed device as key: its item fails while the second
    // device keeps its good answer.
    EXPECT_EQ(table->GetRegisterValues(first, kHoldingRegisters, 1, 1, FALSE, &time, &quality, &value), E_FAIL);
    EXPECT_EQ(table->GetRegisterValues(second, kHoldingRegisters, 1, 1, FALSE, &time, &quality, &value), S_OK);
}

TEST_F(ModbusRequestPlanner, EmptyPlanStartsNothing)
{
    CModbusRequestPlanner plan(kReadKind);
    std::unique_ptr<CModbusTransactionTable> table;
    EXPECT_EQ(plan.Execute(m_scanner, table), S_OK);
    // Even with nothing to do the caller gets a table, so it can go on to look up items without
    // testing for null.
    ASSERT_TRUE(table);
}
