// Requests and their answers against the libmodbus simulator: one at a time
// per device, the outcome of each fault, device suspension, and
// reconnection.
#include <gtest/gtest.h>

#include <semaphore>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "ModbusTestSupport.h"
#include "modbus_driver/interfaces/IModbusDeviceRemoval.h"
#include "modbus_driver/scanning/CModbusRequest.h"
#include "modbus_driver/scanning/CModbusRequestGroup.h"
#include "modbus_driver/scanning/CModbusRequestPlanner.h"
#include "modbus_driver/scanning/CModbusTransaction.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/TcpListener.h"
#include "platform/testsupport/SentBytes.h"

using namespace modbus;
using namespace modbustest;
using modbussim::AnswerIds;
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

// Reads one holding register through the scanner's socket for the device.
Outcome ReadOne(IModbusScanner* scanner, IModbusDeviceSettings* device, WORD address = 1)
{
    CModbusRequest request(kReadKind, kHoldingRegisters, address, 1);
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
        EXPECT_EQ(transaction->ParseRegisterResponse(address, 1, FALSE, &time, &outcome.quality, &outcome.value), S_OK);
    }
    return outcome;
}

// A device on a loopback port that a test scripts frame by frame: each
// connection it accepts goes to serve(connection index, socket).
class CScriptedDevice {
public:
    static constexpr std::size_t kReadFrame = 12; // a read request's frame

    explicit CScriptedDevice(std::function<void(int, int)> serve) : m_serve(std::move(serve))
    {
        DWORD loopback = 0;
        net::CTcpConnection::ParseIPv4("127.0.0.1", &loopback);
        m_listener.Listen(loopback, 0);
        net::CreateSocketPair(m_wake, m_wakePeer);
        m_thread = std::jthread([this] { Run(); });
    }
    ~CScriptedDevice()
    {
        net::ShutdownSocket(m_wakePeer.Get());
        m_thread.join();
    }
    WORD Port() const { return m_listener.LocalPort(); }
    int Connections() const { return m_connections; }

    // The next n read frames; fewer when 5 s pass first or the peer closes.
    static std::vector<std::vector<BYTE>> ReadFrames(int fd, std::size_t n)
    {
        std::vector<BYTE> bytes;
        std::vector<bool> ready;
        while (bytes.size() < n * kReadFrame && net::WaitAnyReadable({fd}, 5000, ready) == 0) {
            BYTE chunk[256];
            const std::size_t got =
                net::ReceiveAvailable(fd, chunk, std::min(sizeof chunk, n * kReadFrame - bytes.size()));
            if (got == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        std::vector<std::vector<BYTE>> frames;
        for (std::size_t at = 0; at + kReadFrame <= bytes.size(); at += kReadFrame)
            frames.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + kReadFrame));
        return frames;
    }
    // Answers a one-register read with the register's PDU address times 3,
    // under the given transaction id (the request's own by default).
    static void Answer(int fd, const std::vector<BYTE>& request, int id = -1)
    {
        const WORD value = WORD((request[8] << 8 | request[9]) * 3);
        const BYTE answer[] = {id < 0 ? request[0] : BYTE(id >> 8),
                               id < 0 ? request[1] : BYTE(id),
                               0,
                               0,
                               0,
                               5,
                               request[6],
                               3,
                               2,
                               BYTE(value >> 8),
                               BYTE(value)};
        net::SendAll(fd, answer, sizeof answer);
    }

private:
    void Run()
    {
        std::vector<bool> ready;
        while (net::WaitAnyReadable({m_listener.Get(), m_wake.Get()}, 5000, ready) == 0 && !ready[1]) {
            net::CTcpConnection connection;
            if (m_listener.Accept(connection) != 0) continue;
            m_serve(m_connections++, connection.Get());
        }
    }

    std::function<void(int, int)> m_serve;
    net::CTcpListener m_listener;
    std::atomic<int> m_connections{0};
    net::CSocketHandle m_wake, m_wakePeer; // the destructor ends the wait
    std::jthread m_thread;
};

// The transactions of one read of holding registers 1 to count, one request
// each.
std::unique_ptr<CModbusTransactionList> ReadSeparately(IModbusScanner* scanner, IModbusDeviceSettings* device,
                                                       WORD count)
{
    CModbusRequestGroup group(kReadKind, device);
    AddressList addresses;
    for (WORD a = 1; a <= count; ++a) addresses.push_back(a);
    EXPECT_EQ(group.BuildRequests(kHoldingRegisters, addresses, 0, 1), S_OK);
    CComPtr<ITcpSocket> socket;
    EXPECT_EQ(scanner->GetSocket(device, &socket), S_OK);
    std::unique_ptr<CModbusTransactionList> list;
    group.ExecuteAll(scanner, socket, list);
    return list;
}

} // namespace

TEST(ModbusExchange, OutcomeOfEachFault)
{
    // Three reads, one register each, of a device that shows the fault on
    // every request; then, the fault gone, a read that is suspended when
    // the three counted as time-outs (TimeoutsToSuspend 3), and one after
    // the suspension. A device that answers under ids of its own is served
    // as one that echoes them, on one connection; bytes after an answer are
    // dropped, unless they are a second frame.
    constexpr WORD kReads = 3;
    const struct {
        const char* name;
        modbussim::FaultSettings fault;
        DWORD status;
        WORD quality;
        bool timedOut;
        std::size_t connections;
    } cases[] = {
        {"answer", {}, kStatusDone, 192, false, 1},
        {"exception", {.fault = Fault::ExceptionReply}, kStatusDone, 0, false, 1},
        {"other unit", {.fault = Fault::WrongUnit, .unit = 9}, kStatusDone, 0, false, 1},
        {"split answer", {.fault = Fault::SplitFrame, .delay = 20ms, .splitAt = 3}, kStatusDone, 192, false, 1},
        {"late answer within the time-out", {.fault = Fault::LateAnswer, .delay = 20ms}, kStatusDone, 192, false, 1},
        {"late answer after the time-out",
         {.fault = Fault::LateAnswer, .hold = true},
         kStatusCommunicationError,
         24,
         true,
         kReads},
        {"silence", {.fault = Fault::NoAnswer}, kStatusCommunicationError, 24, true, kReads},
        {"short answers", {.fault = Fault::ShortFrame}, kStatusCommunicationError, 24, false, kReads},
        {"part of a header", {.fault = Fault::ShortFrame, .cutBytes = 8}, kStatusCommunicationError, 24, false, kReads},
        {"closed connection", {.fault = Fault::CloseConnection}, kStatusFramingError, 0, true, kReads},
        {"garbage", {.fault = Fault::Garbage}, kStatusFramingError, 0, false, kReads},
        {"answers id 0", {.ids = AnswerIds::Fixed}, kStatusDone, 192, false, 1},
        {"answers a fixed id", {.ids = AnswerIds::Fixed, .answerId = 0x4D2}, kStatusDone, 192, false, 1},
        {"answers the request's id + 1", {.ids = AnswerIds::Next}, kStatusDone, 192, false, 1},
        {"answers the id of the request before", {.ids = AnswerIds::Previous}, kStatusDone, 192, false, 1},
        {"padded answers", {.fault = Fault::PaddedAnswer}, kStatusDone, 192, false, 1},
        {"padded answers, id 0", {.fault = Fault::PaddedAnswer, .ids = AnswerIds::Fixed}, kStatusDone, 192, false, 1},
        {"answers sent twice", {.fault = Fault::DuplicateAnswer}, kStatusDone, 192, false, kReads},
        {"answers sent twice, id 0",
         {.fault = Fault::DuplicateAnswer, .ids = AnswerIds::Fixed},
         kStatusFramingError,
         0,
         false,
         kReads},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CModbusSimulator simulator;
        for (WORD a = 0; a < kReads; ++a) simulator.SetHoldingRegister(a, WORD(0x1230 + a));
        auto device = MakeDevice(simulator.Port());
        device->readTimeoutMs = 300;
        device->timeoutsToSuspend = kReads;
        device->suspendPeriodMs = 60000;
        CTestClock clock;
        auto scanner = MakeScanner();
        scanner->SetDeviceClock(&clock);
        simulator.SetFault(c.fault);
        const auto list = ReadSeparately(scanner, device, kReads);
        simulator.ClearFault();
        simulator.ReleaseHeldAnswers();
        ASSERT_EQ(list->Transactions().size(), kReads);
        for (WORD a = 1; a <= kReads; ++a) {
            SCOPED_TRACE(a);
            const CModbusTransaction& transaction = *list->Transactions()[a - 1];
            FILETIME time{};
            WORD quality = 0xFFFF, value = 0xEEEE;
            EXPECT_EQ(transaction.Start(), a);
            EXPECT_EQ(transaction.Status(), c.status);
            if (c.status == kStatusCommunicationError) { EXPECT_EQ(transaction.Error(), net::kErrorTimeout); }
            EXPECT_EQ(transaction.ParseRegisterResponse(a, 1, FALSE, &time, &quality, &value), S_OK);
            EXPECT_EQ(quality, c.quality);
            EXPECT_EQ(value, c.quality == 192 ? 0x1230 + a - 1 : 0xEEEE);
        }
        // Each request went once; a time-out, a close, a stray answer or a
        // second frame made the next one connect anew.
        EXPECT_EQ(simulator.RequestCount(), kReads);
        EXPECT_EQ(simulator.ConnectionCount(), c.connections);

        const Outcome next = ReadOne(scanner, device);
        EXPECT_EQ(next.status, c.timedOut ? kStatusSuspended : kStatusDone);
        clock.AdvanceMs(60000);
        const Outcome after = ReadOne(scanner, device);
        EXPECT_EQ(after.quality, 192);
        EXPECT_EQ(after.value, 0x1230);
    }
}

TEST(ModbusExchange, OneRequestOfADeviceAtATimeWithItsPause)
{
    // Two operations read one device at once, four requests each. No
    // request is sent before the answer to the one before has left, and
    // each comes the device's pause after the one before (the pause runs
    // from sending a request to reading its answer). The requests' times
    // are the kernel's, in its clock ticks: the simulator's own lag in
    // taking them in, tens of ms on a loaded machine, does not count; half
    // a pause is left for the ticks.
    constexpr auto kPause = 50ms;
    CModbusSimulator simulator;
    auto device = MakeDevice(simulator.Port());
    device->pauseMs = DWORD(kPause.count());
    device->maxRegisters = 1;
    auto scanner = MakeScanner();
    DeviceAddressSets sets;
    ASSERT_EQ(sets.Add(device, 1, 4), S_OK);
    CModbusRequestPlanner first(kReadKind), second(kReadKind);
    ASSERT_EQ(first.BuildRequests(kHoldingRegisters, sets), S_OK);
    ASSERT_EQ(second.BuildRequests(kHoldingRegisters, sets), S_OK);
    HRESULT secondResult = E_FAIL;
    std::jthread other([&] {
        std::unique_ptr<CModbusTransactionTable> table;
        secondResult = second.Execute(scanner, table);
    });
    std::unique_ptr<CModbusTransactionTable> table;
    EXPECT_EQ(first.Execute(scanner, table), S_OK);
    other.join();
    EXPECT_EQ(secondResult, S_OK);

    const auto arrived = simulator.ArrivalTimes();
    const auto answered = simulator.AnswerTimes();
    const auto early = simulator.SentBeforeAnswer();
    ASSERT_EQ(arrived.size(), 8u);
    ASSERT_EQ(answered.size(), 8u);
    ASSERT_EQ(early.size(), 8u);
    for (std::size_t k = 0; k < arrived.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(early[k]);
        if (k == 0) continue;
        ASSERT_TRUE(answered[k - 1].has_value());
        EXPECT_GE(arrived[k] - arrived[k - 1], kPause / 2);
    }
    EXPECT_EQ(simulator.ConnectionCount(), 1u);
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
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadOne(scanner, device).quality, 192);
    const auto requests = simulator.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::uint8_t i = 0; i < 3; ++i)
        EXPECT_EQ(requests[i], (std::vector<std::uint8_t>{0, std::uint8_t(i + 1), 0, 0, 0, 6, 17, 3, 0, 0, 0, 1}));
}

TEST(ModbusExchange, AnAnswerToAnotherRequestFailsOneReadAndNothingGoesAgain)
{
    // The first connection answers the third request under the second's
    // transaction id: the third read fails as a framing error and the
    // connection is dropped; the fourth and later requests go on the next
    // connection, and no request is sent twice.
    std::size_t frames = 0;
    CScriptedDevice peer([&](int connection, int fd) {
        std::vector<BYTE> previous;
        for (auto got = CScriptedDevice::ReadFrames(fd, 1); !got.empty(); got = CScriptedDevice::ReadFrames(fd, 1)) {
            ++frames;
            const bool stray = connection == 0 && frames == 3;
            CScriptedDevice::Answer(fd, got[0], stray ? (previous[0] << 8 | previous[1]) : -1);
            previous = got[0];
        }
    });
    auto device = MakeDevice(peer.Port());
    auto scanner = MakeScanner();
    const auto list = ReadSeparately(scanner, device, 12);
    ASSERT_EQ(list->Transactions().size(), 12u);
    for (WORD a = 1; a <= 12; ++a) {
        SCOPED_TRACE(a);
        FILETIME time{};
        WORD quality = 0, value = 0xEEEE;
        auto& transaction = *list->Transactions()[a - 1];
        EXPECT_EQ(transaction.Start(), a);
        EXPECT_EQ(transaction.ParseRegisterResponse(a, 1, FALSE, &time, &quality, &value), S_OK);
        EXPECT_EQ(transaction.Status(), a == 3 ? kStatusFramingError : kStatusDone);
        EXPECT_EQ(quality, a == 3 ? 0 : 192);
        EXPECT_EQ(value, a == 3 ? 0xEEEE : (a - 1) * 3);
    }
    EXPECT_EQ(frames, 12u);
    EXPECT_EQ(peer.Connections(), 2);
}

TEST(ModbusExchange, BytesWaitingBeforeARequestAreDropped)
{
    // A device that answers id 0. After the first answer it sends padding,
    // which the second request drops on the same connection; after the
    // second it sends that answer again, which puts the stream out of step:
    // the third request goes, once, on a new connection, and is never
    // answered with the second's values.
    std::binary_semaphore readDone{0}, staleSent{0};
    std::atomic<int> frames{0};
    CScriptedDevice peer([&](int connection, int fd) {
        for (auto got = CScriptedDevice::ReadFrames(fd, 1); !got.empty(); got = CScriptedDevice::ReadFrames(fd, 1)) {
            const int frame = ++frames;
            CScriptedDevice::Answer(fd, got[0], 0);
            if (connection != 0 || frame > 2) continue;
            readDone.acquire();
            static constexpr BYTE kPadding[8] = {};
            if (frame == 1)
                net::SendAll(fd, kPadding, sizeof kPadding);
            else
                CScriptedDevice::Answer(fd, got[0], 0);
            EXPECT_TRUE(test::WaitAcknowledged(fd, 5000));
            staleSent.release();
        }
    });
    auto device = MakeDevice(peer.Port());
    auto scanner = MakeScanner();
    for (WORD a = 2; a <= 4; ++a) {
        SCOPED_TRACE(a);
        const Outcome read = ReadOne(scanner, device, a);
        EXPECT_EQ(read.status, kStatusDone);
        EXPECT_EQ(read.quality, 192);
        EXPECT_EQ(read.value, (a - 1) * 3);
        if (a == 4) break;
        readDone.release();
        ASSERT_TRUE(staleSent.try_acquire_for(10s));
        EXPECT_EQ(peer.Connections(), 1);
    }
    EXPECT_EQ(frames.load(), 3);
    EXPECT_EQ(peer.Connections(), 2);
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
        if (!answer) silent();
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
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadOne(scanner, device).status, kStatusCommunicationError);
    EXPECT_TRUE(simulator.WaitForRequests(4, 20s));
    EXPECT_EQ(simulator.RequestCount(), 4u);
}

TEST(ModbusScannerRegistry, DevicesAndSocketsPerNode)
{
    CModbusSimulator simulator;
    auto first = MakeDevice(simulator.Port());
    auto second = MakeDevice(simulator.Port()); // same address and port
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

    CComPtr<IModbusDevice> none; // an out-parameter is cleared: a held one would leak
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

// A node that a reload took out of the configuration: once it says so and
// its entries went, whoever still holds it gets neither a device state nor a
// socket, and the device sees its connection closed and no request.
class CLeavingDeviceSettings : public CTestDeviceSettings, public IModbusDeviceRemoval {
public:
    BEGIN_COM_MAP(CLeavingDeviceSettings)
    COM_INTERFACE_ENTRY(IModbusDeviceSettings)
    COM_INTERFACE_ENTRY(IModbusDeviceRemoval)
    END_COM_MAP()

    std::atomic<bool> removed{false};
    STDMETHOD(IsRemoved)() override { return removed ? S_OK : S_FALSE; }
};

TEST(ModbusScannerRegistry, ANodeThatLeftTheConfigurationReachesNoDevice)
{
    CModbusSimulator simulator;
    CComObject<CLeavingDeviceSettings>* object = nullptr;
    ASSERT_EQ(CComObject<CLeavingDeviceSettings>::CreateInstance(&object), S_OK);
    CComPtr<IModbusDeviceSettings> node(object);
    object->port = simulator.Port();
    auto scanner = MakeScanner();
    EXPECT_EQ(ReadOne(scanner, node).quality, 192);
    const std::size_t asked = simulator.RequestCount();

    object->removed = true;
    EXPECT_EQ(scanner->RemoveSocket(node), S_OK);
    EXPECT_EQ(scanner->RemoveDevice(node), S_OK);
    CComPtr<IModbusDevice> device;
    CComPtr<ITcpSocket> socket;
    EXPECT_EQ(scanner->GetDevice(node, &device), E_FAIL);
    EXPECT_EQ(scanner->GetSocket(node, &socket), E_FAIL);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(socket, nullptr);
    EXPECT_EQ(scanner->RemoveDevice(node), E_INVALIDARG);
    EXPECT_EQ(scanner->RemoveSocket(node), E_INVALIDARG);
    EXPECT_TRUE(test::WaitUntil([&] { return simulator.OpenConnectionCount() == 0; }));
    EXPECT_EQ(simulator.ConnectionCount(), 1u);
    EXPECT_EQ(simulator.RequestCount(), asked);
}
