// Datagrams between two loopback sockets: the sender's address, the wait and
// the failures a discovery has to report.
#include <gtest/gtest.h>

#include "platform/net/SocketErrors.h"
#include "platform/net/TcpConnection.h"
#include "platform/net/UdpSocket.h"

using net::CUdpSocket;

namespace {

// Sends datagrams between sockets on loopback addresses and checks the data, the sender and the
// error codes. Loopback turns text into the form that Bind and SendTo take. Receiver and sender
// are bound to port 0, which lets the system choose a free port, and LocalPort then tells where to
// send and which sender to expect.
DWORD Loopback(const char* text)
{
    DWORD address = 0;
    EXPECT_TRUE(net::CTcpConnection::ParseIPv4(text, &address)) << text;
    return address;
}

} // namespace

TEST(UdpSocket, DatagramArrivesWithItsSender)
{
    CUdpSocket receiver, sender;
    ASSERT_EQ(receiver.Open(), 0u);
    ASSERT_EQ(receiver.Bind(Loopback("127.0.0.1"), 0), 0u);
    ASSERT_EQ(sender.Open(), 0u);
    ASSERT_EQ(sender.EnableAddressReuse(), 0u);
    ASSERT_EQ(sender.Bind(Loopback("127.0.1.3"), 0), 0u);

    const BYTE datagram[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(sender.SendTo(datagram, sizeof datagram, Loopback("127.0.0.1"), receiver.LocalPort()), 0u);
    ASSERT_EQ(receiver.WaitReadable(10000), 0u);
    // Three bytes for a datagram of five: the last two are dropped, and the next receive finds
    // nothing instead of 4 and 5.
    BYTE buffer[3] = {};
    std::size_t received = 0;
    DWORD from = 0;
    WORD fromPort = 0;
    ASSERT_EQ(receiver.ReceiveFrom(buffer, sizeof buffer, &received, &from, &fromPort), 0u);
    EXPECT_EQ(received, 3u); // cut to the buffer
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(from, Loopback("127.0.1.3"));
    EXPECT_EQ(fromPort, sender.LocalPort());

    // Nothing more is waiting.
    EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof buffer, &received, &from, &fromPort), net::WSAEWOULDBLOCK);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(receiver.WaitReadable(0), net::kErrorTimeout);
}

TEST(UdpSocket, FailuresAreReported)
{
    CUdpSocket socket;
    const BYTE datagram[] = {0};
    EXPECT_EQ(socket.SendTo(datagram, 1, Loopback("127.0.0.1"), 502), net::WSAENOTSOCK);
    EXPECT_EQ(socket.WaitReadable(0), net::WSAENOTSOCK);
    ASSERT_EQ(socket.Open(), 0u);
    EXPECT_EQ(socket.EnableBroadcast(), 0u);
    // Port 0 is no destination.
    EXPECT_NE(socket.SendTo(datagram, 1, Loopback("127.0.0.1"), 0), 0u);

    CUdpSocket first, second;
    ASSERT_EQ(first.Open(), 0u);
    ASSERT_EQ(first.Bind(Loopback("127.0.0.1"), 0), 0u);
    ASSERT_EQ(second.Open(), 0u);
    // Neither socket enabled address reuse, so the port held by the first is refused to the
    // second.
    EXPECT_EQ(second.Bind(Loopback("127.0.0.1"), first.LocalPort()), net::WSAEADDRINUSE);
}
