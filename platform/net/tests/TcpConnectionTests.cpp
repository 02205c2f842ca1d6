// Address parsing and the failure paths of a client connection.
#include <gtest/gtest.h>

#include "platform/net/SocketErrors.h"
#include "platform/net/TcpConnection.h"

using net::CTcpConnection;

// Covers what a client meets before data can flow: address text is read strictly, and a socket
// that cannot connect says so through an error code. ParseIPv4 yields the DWORD that Connect
// takes. Open has to come before the other calls, and the last test pins down what they return
// without it.
TEST(TcpConnection, ParsesDottedDecimalOnly)
{
    const struct {
        const char* text;
        bool ok;
        DWORD address;
    } cases[] = {
        {"127.0.0.1", true, 0x0100007F},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"192.168.001.010", false, 0}, // leading zeros are not decimal
        {"127.1", false, 0},
        {"localhost", false, 0},
        {"1.2.3.4.5", false, 0},
        {"256.1.1.1", false, 0},
        {"", false, 0},
        {"127.000000.0.1", false, 0}, // longer than 15 characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DWORD address = 0;
        EXPECT_EQ(CTcpConnection::ParseIPv4(c.text, &address), c.ok);
        if (c.ok) { EXPECT_EQ(address, c.address); }
    }
}

TEST(TcpConnection, RefusedConnectionShowsInTheWait)
{
    // Port 1 of the loopback address has no listener here.
    CTcpConnection connection;
    ASSERT_EQ(connection.Open(), 0u);
    DWORD address = 0;
    ASSERT_TRUE(CTcpConnection::ParseIPv4("127.0.0.1", &address));
    const DWORD started = connection.Connect(address, 1);
    // A connect may start with 0 and fail later, or be refused at once; both ways must end in the
    // same code.
    if (started == 0) {
        EXPECT_EQ(connection.WaitWritable(5000), net::WSAECONNREFUSED);
    } else {
        EXPECT_EQ(started, net::WSAECONNREFUSED);
    }
}

TEST(TcpConnection, UnopenedSocketFailsEveryCall)
{
    CTcpConnection connection;
    BYTE buffer[4] = {};
    // Starts at 7, so the 0 expected after Receive proves that the failing call wrote it.
    std::size_t count = 7;
    EXPECT_EQ(connection.WaitReadable(0), net::WSAENOTSOCK);
    EXPECT_EQ(connection.Receive(buffer, sizeof buffer, &count), net::WSAENOTSOCK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(connection.Send(buffer, sizeof buffer, &count), net::WSAENOTSOCK);
}
