// Station-name reads and transactions against scripted controllers on
// loopback addresses, and the decoding of what comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configurator/autoconfig/CModbusTcpClient.h"
#include "configurator/autoconfig/ModbusTcpFrames.h"
#include "configurator/autoconfig/testsupport/CFakeControllerLan.h"
#include "platform/net/TcpConnection.h"

using autoconfigtest::CFakeController;
using autoconfigtest::CFakeControllerLan;
using autoconfigtest::ControllerRegisters;
using autoconfigtest::EFakeReply;
using configauto::CModbusTcpClient;
using configauto::ReadHoldingRequest;

namespace {

// A text that does not parse is reported as a failure, but the caller still gets an address: a
// function that returns a value can't use the fatal assertions.
DWORD Address(const std::string& text)
{
    DWORD address = 0;
    EXPECT_TRUE(net::CTcpConnection::ParseIPv4(text.c_str(), &address)) << text;
    return address;
}

// The first reply kind is fixed to Silent; the tests vary only the second, for register reads.
CFakeController Reads(const std::string& address, const std::string& name, EFakeReply readReply)
{
    return {address, ControllerRegisters(name), EFakeReply::Silent, readReply};
}

} // namespace

TEST(ReadControllerName, NamesAndFailedReads)
{
    // The name takes six registers of two characters, so "ABCDEFGHIJKL" fills them without an end
    // mark. Each failure, a refused connection included, comes back as an empty name and not as an
    // exception.
    const struct {
        const char* address;
        const char* stored;
        EFakeReply reply;
        const char* name;
    } cases[] = {
        {"127.0.0.11", "STATION01", EFakeReply::Normal, "STATION01"},
        {"127.0.0.12", "ABCDEFGHIJKL", EFakeReply::Normal, "ABCDEFGHIJKL"},
        {"127.0.0.13", "STATION01", EFakeReply::Split, "STATION01"},
        {"127.0.0.14", "STATION01", EFakeReply::ForeignTransaction, ""},
        {"127.0.0.15", "STATION01", EFakeReply::Oversized, ""}, // a body of 16 bytes
        {"127.0.0.16", "STATION01", EFakeReply::Exception, ""},
        {"127.0.0.17", "STATION01", EFakeReply::Short, ""},  // five registers
        {"127.0.0.18", "STATION01", EFakeReply::Silent, ""}, // connection refused
    };
    std::vector<CFakeController> controllers;
    for (const auto& c : cases) controllers.push_back(Reads(c.address, c.stored, c.reply));
    CFakeControllerLan lan(controllers);
    CModbusTcpClient client(lan.Settings());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(client.ReadControllerName(Address(c.address)), c.name);
    }
}

TEST(ModbusTransaction, ResultsAndClosedConnection)
{
    // A full reply is 15 bytes: unit, function, byte count and 6 * 2 bytes of name. The short one
    // has five registers, 3 + 10 = 13, and is a success at this level; ReadControllerName is what
    // turns it down.
    const struct {
        const char* address;
        EFakeReply reply;
        int result;
        std::size_t replyLength;
    } cases[] = {
        {"127.0.0.21", EFakeReply::Normal, configauto::kTransactionOk, 15},
        {"127.0.0.22", EFakeReply::Short, configauto::kTransactionOk, 13},
        {"127.0.0.23", EFakeReply::Split, configauto::kTransactionOk, 15},
        {"127.0.0.24", EFakeReply::ForeignTransaction, configauto::kTransactionMismatch, 0},
        {"127.0.0.25", EFakeReply::Oversized, configauto::kTransactionTooLong, 0},
        {"127.0.0.26", EFakeReply::Late, configauto::kTransactionTimeout, 0},
    };
    std::vector<CFakeController> controllers;
    for (const auto& c : cases) controllers.push_back(Reads(c.address, "STATION01", c.reply));
    CFakeControllerLan lan(controllers);
    const ReadHoldingRequest request{1, configauto::kNameRegister, configauto::kNameRegisterCount};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto settings = lan.Settings();
        // The settings are a copy for each case, so the short wait applies to the late reply alone
        // and the other cases keep the normal timeout.
        if (c.reply == EFakeReply::Late) settings.nameReplyTimeoutMs = 300; // waited out in full
        CModbusTcpClient client(settings);
        net::CTcpConnection connection = client.ConnectModbusTcp(Address(c.address));
        // Filled beforehand, so that the length 0 of the failed cases shows the buffer being
        // emptied and not just left alone.
        std::vector<BYTE> reply{1, 2, 3};
        EXPECT_EQ(client.ModbusTransaction(connection, request, CModbusTcpClient::kNameSlot, reply), c.result);
        EXPECT_EQ(reply.size(), c.replyLength);
        // Only a success leaves the connection to the caller.
        EXPECT_EQ(connection.IsOpen(), c.result == configauto::kTransactionOk);
    }
    CModbusTcpClient client(lan.Settings());
    // No controller has this address. ConnectModbusTcp throws where ReadControllerName answers
    // with an empty name.
    EXPECT_THROW(client.ConnectModbusTcp(Address("127.0.0.27")), configauto::modbus_socket_error);
}

TEST(ModbusTransaction, EachSlotCountsInOneByte)
{
    CFakeControllerLan lan({Reads("127.0.0.31", "STATION01", EFakeReply::Normal)});
    CModbusTcpClient client(lan.Settings());
    net::CTcpConnection connection = client.ConnectModbusTcp(Address("127.0.0.31"));
    const ReadHoldingRequest request{1, 0, 1};
    std::vector<BYTE> reply;
    // The low byte of the transaction id is the slot's counter: 256 requests use up 0x00 to 0xFF,
    // and one more is needed to see it wrap.
    for (int i = 0; i < 257; ++i)
        ASSERT_EQ(client.ModbusTransaction(connection, request, 0, reply), configauto::kTransactionOk) << i;
    ASSERT_EQ(client.ModbusTransaction(connection, request, 2, reply), configauto::kTransactionOk);
    // Unit 1, function 3, two data bytes, and register 0 holding 6. The six header bytes in front
    // of the unit are not part of the reply.
    EXPECT_EQ(reply, (std::vector<BYTE>{1, 3, 2, 0, 6}));

    const std::vector<WORD> ids = lan.TransactionIds(0);
    ASSERT_EQ(ids.size(), 258u);
    EXPECT_EQ(ids[0], 0x0000);
    EXPECT_EQ(ids[255], 0x00FF); // the 256th request
    EXPECT_EQ(ids[256], 0x0000); // the 257th wraps
    EXPECT_EQ(ids[257], 0x0200); // slot 2 in the high byte, its own counter
    EXPECT_EQ(lan.Connections(0), 1u);
}

TEST(ModbusFrames, DiscoveryRepliesAreJudgedWhole)
{
    // Six header bytes, the last of them announcing 5 more, then unit 7, function 3, byte count 2
    // and the value 6. All 11 bytes must be there; what comes after them is ignored.
    const std::vector<BYTE> valid{0, 0, 0, 0, 0, 5, 7, 3, 2, 0, 6};
    const struct {
        const char* what;
        std::vector<BYTE> datagram;
        bool kept;
    } cases[] = {
        {"controller", valid, true},
        {"longer datagram", {0, 0, 0, 0, 0, 5, 7, 3, 2, 0, 6, 9, 9}, true},
        {"value 5", {0, 0, 0, 0, 0, 5, 7, 3, 2, 0, 5}, false},
        {"exception", {0, 0, 0, 0, 0, 3, 7, 0x83, 2}, false},
        {"9 bytes", {0, 0, 0, 0, 0, 5, 7, 3, 2}, false},
        {"10 bytes", {0, 0, 0, 0, 0, 5, 7, 3, 2, 0}, false},
        {"function 4", {0, 0, 0, 0, 0, 5, 7, 4, 2, 0, 6}, false},
        {"byte count 4", {0, 0, 0, 0, 0, 7, 7, 3, 4, 0, 6, 0, 0}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at 0, so the check below sees whether a refused datagram put its 7 here.
        BYTE unit = 0;
        EXPECT_EQ(configauto::DecodeDiscoveryReply(c.datagram.data(), c.datagram.size(), &unit), c.kept);
        EXPECT_EQ(unit, c.kept ? 7 : 0);
    }
}

TEST(ModbusFrames, RequestAndReplyHeader)
{
    // The length field is 6: unit, function, two bytes of register address and two of register
    // count, high byte first.
    const auto frame = configauto::BuildRequestFrame(0, ReadHoldingRequest{1, 0, 1});
    EXPECT_EQ(std::vector<BYTE>(frame.begin(), frame.end()),
              (std::vector<BYTE>{0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));

    // The limit passed to the call below is 15 and is itself allowed; 16 is refused.
    const struct {
        BYTE header[6];
        int result;
        std::size_t body;
    } cases[] = {
        {{0x00, 0x07, 0, 0, 0x00, 15}, configauto::kTransactionOk, 15},
        {{0x03, 0x07, 0, 0, 0x00, 3}, configauto::kTransactionOk, 3}, // the high byte is not compared
        {{0x00, 0x08, 0, 0, 0x00, 15}, configauto::kTransactionMismatch, 0},
        {{0x00, 0x07, 0, 0, 0x00, 16}, configauto::kTransactionTooLong, 0},
        {{0x00, 0x07, 0, 0, 0x00, 0}, configauto::kTransactionTooLong, 0}, // 0 stands for 256
    };
    for (const auto& c : cases) {
        // A value that no case expects, so a failure has to set the length to 0 for the check to
        // hold.
        std::size_t body = 99;
        EXPECT_EQ(configauto::CheckReplyHeader(c.header, 0x07, 15, &body), c.result);
        EXPECT_EQ(body, c.body);
    }
}
