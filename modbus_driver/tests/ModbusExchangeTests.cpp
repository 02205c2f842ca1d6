// One request and its answer against the libmodbus simulator: outcomes,
// device suspension, and reconnection.
#include <gtest/gtest.h>

#include "CModbusSimulator.h"
#include "ModbusTestSupport.h"
#include "modbus_driver/scanning/CModbusRequest.h"
#include "modbus_driver/scanning/CModbusTransaction.h"
#include "platform/net/SocketErrors.h"

using namespace modbus;
using namespace modbustest;
using modbussim::CModbusSimulator;
using modbussim::Fault;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    HRESULT hr;
    DWORD status;
    WORD quality;
    WORD value;
    DWORD error;
};

// Reads holding register 1 through the scanner's socket for the device.
Outcome ReadOne(IModbusScanner* scanner, IModbusDeviceSettings* device)
{
    CModbusRequest request(kReadKind, kHoldingRegisters, 1, 1);
    BYTE unit = 0;
    device->GetUnitAddress(&unit);
    EXPECT_EQ(request.BuildPDU(unit), S_OK);
    CComPtr<ITcpSocket> socket;
    EXPECT_EQ(scanner->GetSocket(device, &socket), S_OK);
    std::unique_ptr<CModbusTransaction> transaction;
    Outcome outcome{request.Execute(scanner, device, socket, transaction), 0xFF, 0xFFFF, 0xEEEE, 0};
    if (transaction) {
        FILETIME time{};
        outcome.status = transaction->Status();
        outcome.error = transaction->Error();
        EXPECT_EQ(transaction->ParseRegisterResponse(1, 1, FALSE, &time, &outcome.quality, &outcome.value), S_OK);
    }
    return outcome;
}

}  // namespace

TEST(ModbusExchange, OutcomesOfOneRequest)
{
    const struct { const char* name; modbussim::FaultSettings fault; DWORD status; WORD quality; bool value; } cases[] = {
        {"answer", {}, kStatusDone, 192, true},
        {"exception", {.fault = Fault::ExceptionReply, .count = 1}, kStatusDone, 0, false},
        {"other unit", {.fault = Fault::WrongUnit, .count = 1, .unit = 9}, kStatusDone, 0, false},
        {"split answer", {.fault = Fault::SplitFrame, .count = 1, .delay = 20ms, .splitAt = 3}, kStatusDone, 192, true},
        {"no answer", {.fault = Fault::NoAnswer, .count = 1}, kStatusCommunicationError, 24, false},
        {"answer short by a byte", {.fault = Fault::ShortFrame, .count = 1}, kStatusCommunicationError, 24, false},
        {"connection closed", {.fault = Fault::CloseConnection, .count = 1}, kStatusFramingError, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CModbusSimulator simulator;
        simulator.SetHoldingRegister(0, 0x1234);
        auto device = MakeDevice(simulator.Port());
        device->readTimeoutMs = 500;
        auto scanner = MakeScanner();
        simulator.SetFault(c.fault);
        const Outcome outcome = ReadOne(scanner, device);
        // 1: nothing came back at all.
        const bool nothing = c.fault.fault == Fault::NoAnswer || c.fault.fault == Fault::CloseConnection;
        EXPECT_EQ(outcome.hr, nothing ? 1 : 0);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.quality, c.quality);
        EXPECT_EQ(outcome.value, c.value ? 0x1234 : 0xEEEE);
        // Whatever happened, the next request gets its own answer.
        const Outcome next = ReadOne(scanner, device);
        EXPECT_EQ(next.quality, 192);
        EXPECT_EQ(next.value, 0x1234);
    }
}

TEST(ModbusExchange, LateAnswerIsNeverTakenForTheNextRequest)
{
    CModbusSimulator simulator;
    simulator.SetHoldingRegister(0, 7);
    auto device = MakeDevice(simulator.Port());
    device->readTimeoutMs = 300;
    auto scanner = MakeScanner();
    simulator.SetFault({.fault = Fault::LateAnswer, .count = 1, .hold = true});
    const Outcome late = ReadOne(scanner, device);
    EXPECT_EQ(late.status, kStatusCommunicationError);
    EXPECT_EQ(late.error, net::kErrorTimeout);
    simulator.ReleaseHeldAnswers();
    simulator.SetHoldingRegister(0, 8);
    const Outcome next = ReadOne(scanner, device);
    EXPECT_EQ(next.quality, 192);
    EXPECT_EQ(next.value, 8);
}

TEST(ModbusExchange, RequestsAreNumbered)
{
    CModbusSimulator simulator;
    auto device = MakeDevice(simulator.Port(), 17);
    auto scanner = MakeScanner();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadOne(scanner, device).quality, 192);
    const auto requests = simulator.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::uint8_t i = 0; i < 3; ++i)
        EXPECT_EQ(requests[i], (std::vector<std::uint8_t>{0, i, 0, 0, 0, 6, 17, 3, 0, 0, 0, 1}));
}

TEST(ModbusExchange, UnreachableDeviceCountsATimeOut)
{
    WORD closedPort = 0;
    {
        CModbusSimulator gone;
        closedPort = gone.Port();
    }
    auto device = MakeDevice(closedPort);
    device->timeoutsToSuspend = 1;
    device->suspendPeriodMs = 60000;
    auto scanner = MakeScanner();
    const Outcome refused = ReadOne(scanner, device);
    EXPECT_EQ(refused.hr, 1);
    EXPECT_EQ(refused.status, kStatusCommunicationError);
    EXPECT_EQ(refused.error, net::WSAECONNREFUSED);
    EXPECT_EQ(refused.quality, 24);
    const Outcome suspended = ReadOne(scanner, device);
    EXPECT_EQ(suspended.status, kStatusSuspended);
    EXPECT_EQ(suspended.quality, 24);
}

TEST(ModbusExchange, SuspensionTimeline)
{
    CModbusSimulator simulator;
    auto device = MakeDevice(simulator.Port());
    device->readTimeoutMs = 300;
    device->timeoutsToSuspend = 3;
    device->suspendPeriodMs = 5000;
    CTestClock clock;
    auto scanner = MakeScanner();
    scanner->SetDeviceClock(&clock);
    auto silent = [&] { simulator.SetFault({.fault = Fault::NoAnswer, .count = 1}); };

    // time-out, time-out, answer, time-out, time-out: no suspension.
    for (bool answer : {false, false, true, false, false}) {
        if (!answer)
            silent();
        EXPECT_EQ(ReadOne(scanner, device).quality, answer ? 192 : 24);
    }
    EXPECT_TRUE(simulator.WaitForRequests(5, 20s));
    // A third time-out in a row suspends for 5 s: nothing is sent meanwhile.
    silent();
    EXPECT_EQ(ReadOne(scanner, device).status, kStatusCommunicationError);
    EXPECT_TRUE(simulator.WaitForRequests(6, 20s));
    clock.AdvanceMs(4999);
    const Outcome during = ReadOne(scanner, device);
    EXPECT_EQ(during.status, kStatusSuspended);
    EXPECT_EQ(during.quality, 24);
    EXPECT_EQ(simulator.RequestCount(), 6u);
    // At the end time exactly the request goes out; a time-out then counts 1.
    clock.AdvanceMs(1);
    silent();
    EXPECT_EQ(ReadOne(scanner, device).status, kStatusCommunicationError);
    EXPECT_TRUE(simulator.WaitForRequests(7, 20s));
    EXPECT_EQ(ReadOne(scanner, device).quality, 192);
}

TEST(ModbusExchange, ZeroSuspendPeriodNeverSuspends)
{
    CModbusSimulator simulator;
    auto device = MakeDevice(simulator.Port());
    device->readTimeoutMs = 200;
    device->timeoutsToSuspend = 1;
    device->suspendPeriodMs = 0;
    auto scanner = MakeScanner();
    simulator.SetFault({.fault = Fault::NoAnswer, .count = 4});
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ReadOne(scanner, device).status, kStatusCommunicationError);
    EXPECT_TRUE(simulator.WaitForRequests(4, 20s));
    EXPECT_EQ(simulator.RequestCount(), 4u);
}

TEST(ModbusScannerRegistry, DevicesAndSocketsPerNode)
{
    CModbusSimulator simulator;
    auto first = MakeDevice(simulator.Port());
    auto second = MakeDevice(simulator.Port());  // same address and port
    auto scanner = MakeScanner();
    CComPtr<IModbusDevice> a, b, again;
    ASSERT_EQ(scanner->GetDevice(first, &a), S_OK);
    ASSERT_EQ(scanner->GetDevice(second, &b), S_OK);
    ASSERT_EQ(scanner->GetDevice(first, &again), S_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, again);
    EXPECT_EQ(ReadOne(scanner, first).quality, 192);
    EXPECT_EQ(ReadOne(scanner, second).quality, 192);
    EXPECT_EQ(simulator.ConnectionCount(), 2u);

    CComPtr<IModbusDevice> none;   // an out-parameter is cleared: a held one would leak
    EXPECT_EQ(scanner->GetDevice(nullptr, &none), E_POINTER);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(scanner->RemoveDevice(first), S_OK);
    EXPECT_EQ(scanner->RemoveDevice(first), E_INVALIDARG);
    EXPECT_EQ(scanner->RemoveSocket(first), S_OK);
    EXPECT_EQ(scanner->RemoveSocket(first), E_INVALIDARG);

    // After the sockets are closed, the next read connects again.
    EXPECT_EQ(scanner->CloseSockets(), 0);
    EXPECT_EQ(ReadOne(scanner, second).quality, 192);
    EXPECT_EQ(simulator.ConnectionCount(), 3u);
}
