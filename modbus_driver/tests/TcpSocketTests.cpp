// The device connection against the libmodbus simulator on 127.0.0.1, and
// the request frames as the device received them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CModbusSimulator.h"
#include "modbus_driver/scanning/CModbusRequest.h"
#include "modbus_driver/protocol/TcpSocket.h"
#include "platform/net/SocketErrors.h"

using namespace modbus;
using modbussim::CModbusSimulator;
using modbussim::Fault;
using Bytes = std::vector<BYTE>;
using namespace std::chrono_literals;

namespace {

// Returns a configured socket that is not yet connected; one time-out serves both directions. It
// checks with EXPECT because ASSERT can only be used in functions that return void.
CComPtr<ITcpSocket> MakeSocket(const char16_t* address, WORD port, DWORD timeoutMs = 5000)
{
    // CreateInstance hands out an object with a reference count of zero; the CComPtr below takes
    // the first reference and so owns it.
    CComObject<TcpSocket>* object = nullptr;
    EXPECT_EQ(CComObject<TcpSocket>::CreateInstance(&object), S_OK);
    CComPtr<ITcpSocket> socket(object);
    socket->SetAddress(address);
    socket->SetPort(port);
    socket->SetSendTimeout(timeoutMs);
    socket->SetReceiveTimeout(timeoutMs);
    EXPECT_EQ(socket->Init(), S_OK);
    return socket;
}

DWORD LastError(ITcpSocket* socket)
{
    // Starts at a value no test expects, so a GetLastError that writes nothing is not mistaken for
    // code 0.
    DWORD code = 0xFFFFFFFF;
    socket->GetLastError(&code);
    return code;
}

HRESULT SendFrame(ITcpSocket* socket, const MessageBuffer& frame)
{
    DWORD sent = 0;
    return socket->Send(static_cast<DWORD>(frame.Size()), frame.Data(), &sent);
}

// start counts from 1, and address 0 goes on the wire for it. The bytes are copied because the
// request, and its buffer with it, ends with this function.
Bytes ReadHolding(WORD start, WORD quantity, BYTE unit = 1)
{
    CModbusRequest request(kReadKind, kHoldingRegisters, start, quantity);
    EXPECT_EQ(request.BuildPDU(unit), S_OK);
    return Bytes(request.Frame().Data(), request.Frame().Data() + request.Frame().Size());
}

} // namespace

// Covers function codes 3, 5, 15 and 16. A write of one coil goes out as code 5 and a write of ten
// as code 15, though both are built from the same kind and table.
TEST(TcpSocket, FramesOnTheWireMatchTheGoldenFrames)
{
    CModbusSimulator device;
    auto socket = MakeSocket(u"127.0.0.1", device.Port());
    ASSERT_EQ(socket->Connect(), S_OK);

    std::vector<std::unique_ptr<CModbusRequest>> requests;
    requests.push_back(std::make_unique<CModbusRequest>(kReadKind, kHoldingRegisters, 1, 10));
    ASSERT_EQ(requests.back()->BuildPDU(17), S_OK);
    requests.push_back(std::make_unique<CModbusRequest>(kWriteKind, kCoils, 5, 1));
    ASSERT_EQ(requests.back()->BuildPDU(1), S_OK);
    const DWORD on = 1;
    ASSERT_EQ(requests.back()->SetCoilValues(5, 1, &on), S_OK);
    requests.push_back(std::make_unique<CModbusRequest>(kWriteKind, kCoils, 1, 10));
    ASSERT_EQ(requests.back()->BuildPDU(1), S_OK);
    // Packed eight to a byte, first coil in the lowest bit: 1,0,1,1,0,0,0,0 becomes 0x0D and the
    // remaining 1,1 becomes 0x03, the last two bytes of the third golden frame.
    const DWORD bits[] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1};
    ASSERT_EQ(requests.back()->SetCoilValues(1, 10, bits), S_OK);
    requests.push_back(std::make_unique<CModbusRequest>(kWriteKind, kHoldingRegisters, 10, 2));
    ASSERT_EQ(requests.back()->BuildPDU(1), S_OK);
    const WORD words[] = {0x1234, 0x5678};
    ASSERT_EQ(requests.back()->SetRegisterValues(10, 2, words), S_OK);

    // The index serves as transaction number, the first two bytes of each golden frame. Each
    // answer is read to its end before the next request, so the next Receive starts on a frame
    // boundary.
    for (size_t i = 0; i < requests.size(); ++i) {
        ASSERT_EQ(requests[i]->BuildFrame(WORD(i)), S_OK);
        ASSERT_EQ(SendFrame(socket, requests[i]->Frame()), S_OK);
        BYTE header[6];
        DWORD received = 0;
        ASSERT_EQ(socket->Receive(header, 6, &received), S_OK);
        // The length comes from the single byte header[5], at most 255, so it fits.
        BYTE rest[260];
        ASSERT_EQ(socket->Receive(rest, header[5], &received), S_OK);
    }
    // The sixth byte counts what follows it. In the third frame that is unit, function, two bytes
    // each of address and quantity, a byte count and two data bytes: 9. Addresses are one below
    // those passed in, so register 10 is sent as 0x0009.
    const std::vector<Bytes> golden = {
        {0x00, 0x00, 0, 0, 0, 6, 0x11, 0x03, 0x00, 0x00, 0x00, 0x0A},
        {0x00, 0x01, 0, 0, 0, 6, 0x01, 0x05, 0x00, 0x04, 0xFF, 0x00},
        {0x00, 0x02, 0, 0, 0, 9, 0x01, 0x0F, 0x00, 0x00, 0x00, 0x0A, 0x02, 0x0D, 0x03},
        {0x00, 0x03, 0, 0, 0, 11, 0x01, 0x10, 0x00, 0x09, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78},
    };
    EXPECT_EQ(device.Requests(), golden);
    // Coil 5, index 4, was switched on by the second request and off again by the third. The
    // eleventh entry shows that writing ten coils leaves the next one alone.
    const bool coils[] = {true, false, true, true, false, false, false, false, true, true, false};
    for (WORD i = 0; i < 11; ++i) EXPECT_EQ(device.GetCoil(i), coils[i]) << i;
    EXPECT_EQ(device.GetHoldingRegister(9), 0x1234);
    EXPECT_EQ(device.GetHoldingRegister(10), 0x5678);
}

TEST(TcpSocket, PartialReceiveKeepsTheConnection)
{
    CModbusSimulator device;
    // Four bytes arrive at once and the rest after 10 s, beyond the socket's time-out of 5000 ms.
    device.SetFault({.fault = Fault::SplitFrame, .count = 1, .delay = 10s, .splitAt = 4});
    auto socket = MakeSocket(u"127.0.0.1", device.Port());
    ASSERT_EQ(socket->Connect(), S_OK);
    const Bytes frame = ReadHolding(1, 1);
    DWORD sent = 0;
    ASSERT_EQ(socket->Send(DWORD(frame.size()), frame.data(), &sent), S_OK);
    BYTE buffer[10];
    DWORD received = 0;
    // Failure and a byte count come together: the four bytes are reported although ten were asked
    // for.
    EXPECT_EQ(socket->Receive(buffer, 10, &received), E_FAIL);
    EXPECT_EQ(received, 4u);
    // Zero tells this case from a time-out without data, which sets kErrorTimeout and drops the
    // connection in the next test.
    EXPECT_EQ(LastError(socket), 0u);
    EXPECT_EQ(socket->Connect(), S_OK); // still connected: nothing new
    EXPECT_EQ(device.ConnectionCount(), 1u);
}

// After each failure, Connect is called again and the simulator's connection count shows whether
// the old connection was really given up.
TEST(TcpSocket, PeerCloseAndTimeOutsDropTheConnection)
{
    CModbusSimulator device;
    auto socket = MakeSocket(u"127.0.0.1", device.Port(), 500);
    ASSERT_EQ(socket->Connect(), S_OK);
    const Bytes frame = ReadHolding(1, 1);
    BYTE buffer[16];
    DWORD sent = 0, received = 0;

    device.SetFault({.fault = Fault::CloseConnection, .count = 1});
    ASSERT_EQ(socket->Send(DWORD(frame.size()), frame.data(), &sent), S_OK);
    EXPECT_EQ(socket->Receive(buffer, 6, &received), E_FAIL);
    // A close by the peer is no socket error, so Receive fails with code 0.
    EXPECT_EQ(LastError(socket), 0u);

    // Not connected any more: Connect opens a second connection.
    ASSERT_EQ(socket->Connect(), S_OK);
    device.SetFault({.fault = Fault::NoAnswer, .count = 1});
    ASSERT_EQ(socket->Send(DWORD(frame.size()), frame.data(), &sent), S_OK);
    EXPECT_EQ(socket->Receive(buffer, 6, &received), E_FAIL);
    EXPECT_EQ(LastError(socket), net::kErrorTimeout);

    // Both faults had a count of 1 and are used up, so this third connection gets a normal answer.
    ASSERT_EQ(socket->Connect(), S_OK);
    ASSERT_EQ(socket->Send(DWORD(frame.size()), frame.data(), &sent), S_OK);
    // One register makes 11 bytes: 6 of header, then unit, function, byte count and two of data.
    EXPECT_EQ(socket->Receive(buffer, 11, &received), S_OK);
    EXPECT_EQ(device.ConnectionCount(), 3u);
}

TEST(TcpSocket, ZeroTimeOutFailsUnlessTheBytesAreThere)
{
    CModbusSimulator device;
    auto socket = MakeSocket(u"127.0.0.1", device.Port());
    // Replaces the 5000 ms set by MakeSocket. No request is sent, so there is nothing to receive.
    socket->SetReceiveTimeout(0);
    ASSERT_EQ(socket->Connect(), S_OK);
    BYTE buffer[11];
    DWORD received = 0;
    EXPECT_EQ(socket->Receive(buffer, 11, &received), E_FAIL);
    EXPECT_EQ(LastError(socket), net::kErrorTimeout);
}

TEST(TcpSocket, DefaultTimeOutOfASecondAndMoreWaits)
{
    // A time-out of 1000 ms and more is a valid wait (it is no microsecond
    // count), so an answer within it is read.
    CModbusSimulator device;
    device.SetFault({.fault = Fault::LateAnswer, .count = 1, .delay = 20ms});
    auto socket = MakeSocket(u"127.0.0.1", device.Port(), 1500);
    ASSERT_EQ(socket->Connect(), S_OK);
    const Bytes frame = ReadHolding(1, 1);
    DWORD sent = 0, received = 0;
    ASSERT_EQ(socket->Send(DWORD(frame.size()), frame.data(), &sent), S_OK);
    BYTE buffer[11];
    EXPECT_EQ(socket->Receive(buffer, 11, &received), S_OK);
}

TEST(TcpSocket, UnreachableDevices)
{
    // The simulator picks a port and is destroyed at the end of the block, which leaves a port
    // number that nobody listens on.
    WORD closedPort = 0;
    {
        CModbusSimulator gone;
        closedPort = gone.Port();
    }
    auto refused = MakeSocket(u"127.0.0.1", closedPort);
    const HRESULT connected = refused->Connect();
    // The refusal may show at Connect or only at the first Send; both are accepted, and both must
    // leave WSAECONNREFUSED.
    if (connected == S_OK) {
        const Bytes frame = ReadHolding(1, 1);
        DWORD sent = 0;
        EXPECT_EQ(refused->Send(DWORD(frame.size()), frame.data(), &sent), E_FAIL);
    } else {
        // 1 is S_FALSE, which SUCCEEDED() takes for success, so callers must compare Connect's
        // result with S_OK.
        EXPECT_EQ(connected, 1);
    }
    EXPECT_EQ(LastError(refused), net::WSAECONNREFUSED);

    // A host name passes SetAddress and Init; only Connect turns it down, with an address error
    // instead of a refusal.
    auto named = MakeSocket(u"localhost", closedPort);
    EXPECT_EQ(named->Connect(), 1);
    EXPECT_EQ(LastError(named), net::WSAEADDRNOTAVAIL);
}
