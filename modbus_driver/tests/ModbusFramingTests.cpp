// Request frames and response checks of the Modbus/TCP framing.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "modbus_driver/scanning/CModbusRequest.h"
#include "modbus_driver/scanning/CModbusTransaction.h"
#include "modbus_driver/protocol/ModbusFrame.h"

using namespace modbus;
using Bytes = std::vector<BYTE>;

namespace {

// The copy lets a whole frame be compared with one EXPECT_EQ, which prints both byte lists when
// they differ.
Bytes BytesOf(const MessageBuffer& buffer)
{
    return Bytes(buffer.Data(), buffer.Data() + buffer.Size());
}

// A write request built for unit with its values placed and its frame made.
std::unique_ptr<CModbusRequest> Write(BYTE unit, DWORD type, WORD start, WORD quantity)
{
    // Only BuildPDU runs here. Each test places the values itself with SetCoilValues or
    // SetRegisterValues and then calls BuildFrame or SplitGivenValues.
    auto request = std::make_unique<CModbusRequest>(kWriteKind, type, start, quantity);
    // A gtest ASSERT needs a function that returns void, so a failure is only recorded here and
    // the request is still returned.
    EXPECT_EQ(request->BuildPDU(unit), S_OK);
    return request;
}

// A read transaction of the request whose received frame is frame.
CModbusTransaction Answer(DWORD type, WORD start, WORD quantity, BYTE unit, const Bytes& frame)
{
    CModbusRequest request(kReadKind, type, start, quantity);
    CModbusTransaction transaction(request, unit);
    // The bytes go straight into the transaction's frame, so no connection is needed.
    // ProcessResponse then judges them before a Parse call reads them.
    transaction.Frame().Append(frame.data(), frame.size());
    EXPECT_EQ(transaction.ProcessResponse(), 0);
    return transaction;
}

} // namespace

TEST(ModbusFraming, ReadRequestFrames)
{
    // Addresses count from 1 but the PDU carries start - 1, high byte first: 20 becomes 0x0013 and
    // 65535 becomes 0xFFFE. The six bytes in front are the transaction id, protocol 0 and the
    // length 6, which counts unit, function code, address and quantity (1 + 1 + 2 + 2).
    const struct {
        DWORD type;
        WORD start, quantity;
        BYTE unit;
        Bytes frame;
    } cases[] = {
        {kHoldingRegisters, 1, 10, 17, {0, 0, 0, 0, 0, 6, 0x11, 0x03, 0x00, 0x00, 0x00, 0x0A}},
        {kCoils, 20, 18, 1, {0, 0, 0, 0, 0, 6, 0x01, 0x01, 0x00, 0x13, 0x00, 0x12}},
        {kDiscreteInputs, 1, 2000, 2, {0, 0, 0, 0, 0, 6, 0x02, 0x02, 0x00, 0x00, 0x07, 0xD0}},
        {kInputRegisters, 65535, 1, 3, {0, 0, 0, 0, 0, 6, 0x03, 0x04, 0xFF, 0xFE, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        CModbusRequest request(kReadKind, c.type, c.start, c.quantity);
        // A read has no values to wait for, so BuildPDU alone leaves a complete frame, with
        // transaction id 0.
        ASSERT_EQ(request.BuildPDU(c.unit), S_OK);
        EXPECT_EQ(BytesOf(request.Frame()), c.frame);
    }
}

TEST(ModbusFraming, RequestsOutsideTheProtocolAreRefused)
{
    // The limits keep a PDU within 253 bytes: writing 123 registers takes 6 + 246 = 252, and the
    // answer to a read of 125 takes 2 + 250 = 252. Two registers from 65535 would need address
    // 65536, which a WORD can't hold. Type 2 must give E_FAIL but kind 2 E_INVALIDARG. The last
    // three rows are the largest quantities accepted.
    const struct {
        DWORD kind, type;
        WORD start, quantity;
        HRESULT hr;
    } cases[] = {
        {kReadKind, kHoldingRegisters, 1, 126, E_INVALIDARG}, // above 125 registers
        {kReadKind, kHoldingRegisters, 1, 254, E_INVALIDARG}, // what the "484" table asks
        {kReadKind, kCoils, 1, 2001, E_INVALIDARG},
        {kReadKind, kHoldingRegisters, 0, 1, E_INVALIDARG},     // no address 0
        {kReadKind, kHoldingRegisters, 65535, 2, E_INVALIDARG}, // beyond 65535
        {kReadKind, kHoldingRegisters, 1, 0, E_INVALIDARG},
        {kReadKind, 2, 1, 1, E_FAIL},
        {kWriteKind, kHoldingRegisters, 1, 124, E_INVALIDARG},
        {kWriteKind, kCoils, 1, 1969, E_INVALIDARG},
        {kWriteKind, kInputRegisters, 1, 1, E_INVALIDARG},
        {2, kHoldingRegisters, 1, 1, E_INVALIDARG},
        {kReadKind, kHoldingRegisters, 1, 125, S_OK},
        {kWriteKind, kHoldingRegisters, 1, 123, S_OK},
        {kWriteKind, kCoils, 1, 1968, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.type << " " << c.start << "+" << c.quantity);
        CModbusRequest request(c.kind, c.type, c.start, c.quantity);
        EXPECT_EQ(request.BuildPDU(1), c.hr);
    }
}

TEST(ModbusFraming, WriteFramesCarryTheValuesGiven)
{
    // One coil is written with function 5, where on is sent as 0xFF00 and off as 0x0000 instead of
    // a packed bit.
    auto coilOn = Write(1, kCoils, 5, 1);
    const DWORD on = 1, off = 0;
    ASSERT_EQ(coilOn->SetCoilValues(5, 1, &on), S_OK);
    ASSERT_EQ(coilOn->BuildFrame(), S_OK);
    EXPECT_EQ(BytesOf(coilOn->Frame()), (Bytes{0, 0, 0, 0, 0, 6, 0x01, 0x05, 0x00, 0x04, 0xFF, 0x00}));
    // The same request is filled and framed a second time, so BuildFrame has to replace the
    // earlier frame and not append to it.
    ASSERT_EQ(coilOn->SetCoilValues(5, 1, &off), S_OK);
    ASSERT_EQ(coilOn->BuildFrame(), S_OK);
    EXPECT_EQ(BytesOf(coilOn->Frame()), (Bytes{0, 0, 0, 0, 0, 6, 0x01, 0x05, 0x00, 0x04, 0x00, 0x00}));

    // Two registers use function 0x10. The length 11 counts unit, function code, address (2),
    // quantity (2), byte count and 4 data bytes; each register goes out high byte first.
    auto registers = Write(1, kHoldingRegisters, 10, 2);
    const WORD values[] = {0x1234, 0x5678};
    ASSERT_EQ(registers->SetRegisterValues(10, 2, values), S_OK);
    ASSERT_EQ(registers->BuildFrame(), S_OK);
    EXPECT_EQ(BytesOf(registers->Frame()),
              (Bytes{0, 0, 0, 0, 0, 11, 0x01, 0x10, 0x00, 0x09, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78}));

    // A quantity of 1 selects function 6, which carries the value in place of a quantity and has
    // no byte count. The argument 7 of BuildFrame becomes the transaction id.
    auto single = Write(9, kHoldingRegisters, 100, 1);
    ASSERT_EQ(single->SetRegisterValues(100, 1, values), S_OK);
    ASSERT_EQ(single->BuildFrame(7), S_OK);
    EXPECT_EQ(BytesOf(single->Frame()), (Bytes{0, 7, 0, 0, 0, 6, 0x09, 0x06, 0x00, 0x63, 0x12, 0x34}));

    // Coils 1-10: least significant bit first; unused bits of the last byte
    // are 0.
    auto coils = Write(1, kCoils, 1, 10);
    // Coils 1-8 give 1 + 4 + 8 = 0x0D and coils 9-10 give 1 + 2 = 0x03, so the byte count is 2 and
    // the length 7 + 2 = 9.
    const DWORD bits[] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1};
    ASSERT_EQ(coils->SetCoilValues(1, 10, bits), S_OK);
    ASSERT_EQ(coils->BuildFrame(), S_OK);
    EXPECT_EQ(BytesOf(coils->Frame()), (Bytes{0, 0, 0, 0, 0, 9, 0x01, 0x0F, 0x00, 0x00, 0x00, 0x0A, 0x02, 0x0D, 0x03}));
}

TEST(ModbusFraming, WritesOutsideTheRequestFail)
{
    // The request covers registers 10-12. The calls below try the address just before it, the one
    // just after it, and a range that starts inside but ends at 13.
    auto request = Write(1, kHoldingRegisters, 10, 3);
    const WORD values[4] = {};
    EXPECT_EQ(request->SetRegisterValues(9, 1, values), E_FAIL);
    EXPECT_EQ(request->SetRegisterValues(13, 1, values), E_FAIL);
    EXPECT_EQ(request->SetRegisterValues(11, 3, values), E_FAIL); // runs past the end
    // An empty range places nothing and counts as success.
    EXPECT_EQ(request->SetRegisterValues(11, 0, values), S_OK);
    const DWORD bits[1] = {};
    EXPECT_EQ(request->SetCoilValues(10, 1, bits), E_FAIL); // not a coil request
}

TEST(ModbusFraming, OnlyAddressesWithAValueAreWritten)
{
    // Registers 10-14 planned, values arrive for 10, 11 and 14: two writes,
    // nothing sent for 12 and 13.
    auto request = Write(1, kHoldingRegisters, 10, 5);
    const WORD first[] = {0x0A0A, 0x0B0B}, last[] = {0x0E0E};
    ASSERT_EQ(request->SetRegisterValues(10, 2, first), S_OK);
    ASSERT_EQ(request->SetRegisterValues(14, 1, last), S_OK);
    // Registers 12 and 13 have no value yet. Sending the range as one write would overwrite them
    // in the device, which is why it has to be split first.
    EXPECT_FALSE(request->HasAllValues());
    std::vector<std::unique_ptr<CModbusRequest>> parts;
    ASSERT_EQ(request->SplitGivenValues(parts), S_OK);
    ASSERT_EQ(parts.size(), 2u);
    // The parts are requests of their own that already know their unit and range, so BuildFrame
    // can follow at once. Registers 10-11 become a function 0x10 write, and register 14 alone
    // becomes a function 6 write to address 0x0D.
    for (auto& part : parts) ASSERT_EQ(part->BuildFrame(), S_OK);
    EXPECT_EQ(BytesOf(parts[0]->Frame()),
              (Bytes{0, 0, 0, 0, 0, 11, 0x01, 0x10, 0x00, 0x09, 0x00, 0x02, 0x04, 0x0A, 0x0A, 0x0B, 0x0B}));
    EXPECT_EQ(BytesOf(parts[1]->Frame()), (Bytes{0, 0, 0, 0, 0, 6, 0x01, 0x06, 0x00, 0x0D, 0x0E, 0x0E}));

    // Coils: a planned single coil without a value sends nothing at all.
    auto coil = Write(1, kCoils, 3, 1);
    // The vector still holds the two parts from above, so finding it empty also shows that
    // SplitGivenValues clears what it is given.
    ASSERT_EQ(coil->SplitGivenValues(parts), S_OK);
    EXPECT_TRUE(parts.empty());
    auto coils = Write(1, kCoils, 1, 4);
    const DWORD on[] = {1, 1};
    // Coils 3-4 become a part that starts at address 2, and their bits are packed again from bit
    // 0: 0x03, not the 0x0C they would make within coils 1-4.
    ASSERT_EQ(coils->SetCoilValues(3, 2, on), S_OK);
    ASSERT_EQ(coils->SplitGivenValues(parts), S_OK);
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0]->BuildFrame(), S_OK);
    EXPECT_EQ(BytesOf(parts[0]->Frame()), (Bytes{0, 0, 0, 0, 0, 8, 0x01, 0x0F, 0x00, 0x02, 0x00, 0x02, 0x01, 0x03}));
}

TEST(ModbusFraming, ResponseChecks)
{
    // Holding registers 1-2 of unit 1; a good answer carries 0x0102, 0x0304.
    const Bytes good = {0, 0, 0, 0, 0, 7, 1, 3, 4, 1, 2, 3, 4};
    // Two kinds of failure are kept apart. An answer that is refused as a whole parses with S_OK
    // and quality 0, so the caller gets a bad item; 0x83 is function 3 with the exception bit 0x80
    // set. An answer that is framed correctly but has too little data for the two registers makes
    // the parse itself return E_FAIL.
    const struct {
        const char* name;
        Bytes frame;
        HRESULT hr;
        WORD quality;
        bool values;
    } cases[] = {
        {"good", good, S_OK, 192, true},
        {"exception", {0, 0, 0, 0, 0, 3, 1, 0x83, 2}, S_OK, 0, false},
        {"other unit", {0, 0, 0, 0, 0, 7, 2, 3, 4, 1, 2, 3, 4}, S_OK, 0, false},
        {"other function", {0, 0, 0, 0, 0, 7, 1, 4, 4, 1, 2, 3, 4}, S_OK, 0, false},
        {"length says 7, 5 bytes", {0, 0, 0, 0, 0, 7, 1, 3, 2, 1, 2}, S_OK, 0, false},
        {"other protocol", {0, 0, 0, 1, 0, 7, 1, 3, 4, 1, 2, 3, 4}, S_OK, 0, false},
        {"header only", {0, 0, 0, 0, 0, 0}, S_OK, 0, false},
        {"shorter than a header", {0, 0, 0}, S_OK, 0, false},
        {"byte count short", {0, 0, 0, 0, 0, 5, 1, 3, 2, 1, 2}, E_FAIL, 192, false},
        {"byte count beyond the frame", {0, 0, 0, 0, 0, 5, 1, 3, 4, 1, 2}, E_FAIL, 192, false},
        {"no byte count", {0, 0, 0, 0, 0, 2, 1, 3}, E_FAIL, 192, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CModbusRequest request(kReadKind, kHoldingRegisters, 1, 2);
        CModbusTransaction transaction(request, 1);
        transaction.Frame().Append(c.frame.data(), c.frame.size());
        // Even a damaged frame must not give a negative result here; the outcome shows in the
        // parse below.
        EXPECT_GE(transaction.ProcessResponse(), 0);
        FILETIME time{};
        // The start values differ from every expected result, so an output that was not written
        // can be told from one that was.
        WORD quality = 0xFFFF;
        WORD values[2] = {0xEEEE, 0xEEEE};
        EXPECT_EQ(transaction.ParseRegisterResponse(1, 2, FALSE, &time, &quality, values), c.hr);
        // On E_FAIL the quality is not compared; the 192 in those rows has no effect.
        if (c.hr == S_OK) { EXPECT_EQ(quality, c.quality); }
        if (c.values) {
            EXPECT_EQ(values[0], 0x0102);
            EXPECT_EQ(values[1], 0x0304);
        } else {
            EXPECT_EQ(values[0], 0xEEEE);
        }
    }
}

TEST(ModbusFraming, AnswerHeaders)
{
    // What the exchange takes for the start of an answer: protocol 0 and a
    // length that holds a unit and a function code and fits a frame.
    const struct {
        Bytes bytes;
        bool header;
    } cases[] = {
        {{0, 7, 0, 0, 0, 5, 1, 3, 2, 0, 1}, true},
        {{0, 7, 0, 0, 0, 2}, true},
        {{0, 0, 0, 0, 0, 254}, true},
        {{0, 7, 0, 0, 0, 5}, true},
        {{0, 7, 0, 0, 0}, false},          // shorter than a header
        {{0, 0, 0, 0, 0, 0, 0, 0}, false}, // padding of zeros
        {{0, 0, 0, 0, 0, 1}, false},
        {{0, 0, 0, 0, 0, 255}, false},
        {{0, 0, 0, 0, 1, 0}, false},
        {{0, 7, 0, 1, 0, 5}, false},
        {{'G', 'A', 'R', 'B', 'A', 'G', 'E'}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(IsAnswerHeader(c.bytes.data(), c.bytes.size()), c.header);
    }
}

TEST(ModbusFraming, RegisterAndBitRanges)
{
    // Registers 10, 11 and 12 hold 1, 2 and 3. Reading from 11 therefore has to skip one register,
    // that is 2 data bytes.
    auto registers = Answer(kHoldingRegisters, 10, 3, 1, {0, 0, 0, 0, 0, 9, 1, 3, 6, 0, 1, 0, 2, 0, 3});
    FILETIME time{};
    WORD quality = 0;
    WORD words[3] = {};
    EXPECT_EQ(registers.ParseRegisterResponse(11, 2, FALSE, &time, &quality, words), S_OK);
    EXPECT_EQ(words[0], 2);
    EXPECT_EQ(words[1], 3);
    EXPECT_EQ(registers.ParseRegisterResponse(12, 1, TRUE, &time, &quality, words), S_OK);
    EXPECT_EQ(words[0], 0xC000); // 0x0003 bit-reversed
    // Address 1 is outside 10-12, yet a count of 0 succeeds: an empty read is not held to the
    // range.
    EXPECT_EQ(registers.ParseRegisterResponse(1, 0, TRUE, &time, &quality, words), S_OK);
    // These three fail for different reasons: a start before the range, an end past it, and a
    // start just behind it.
    EXPECT_EQ(registers.ParseRegisterResponse(9, 1, FALSE, &time, &quality, words), E_FAIL);
    EXPECT_EQ(registers.ParseRegisterResponse(12, 2, FALSE, &time, &quality, words), E_FAIL);
    EXPECT_EQ(registers.ParseRegisterResponse(13, 1, FALSE, &time, &quality, words), E_FAIL);

    // Coils 20-37 (18 bits in 3 bytes): 0xCD 0x6B 0x01.
    auto coils = Answer(kCoils, 20, 18, 1, {0, 0, 0, 0, 0, 6, 1, 1, 3, 0xCD, 0x6B, 0x01});
    DWORD bits[18] = {};
    ASSERT_EQ(coils.ParseBitResponse(20, 18, &time, &quality, bits), S_OK);
    EXPECT_EQ(quality, 192);
    // Bits are taken from the least significant end: 0xCD gives 1 0 1 1 0 0 1 1, 0x6B gives 1 1 0
    // 1 0 1 1 0, and the last two coils come from 0x01.
    const DWORD expected[18] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(bits[i], expected[i]) << i;
    EXPECT_EQ(coils.ParseBitResponse(37, 2, &time, &quality, bits), E_FAIL);
    // Two data bytes cover only coils 20-35. Coil 36 lies within the request but would be bit 16,
    // beyond the data received, so the parse must check the byte count as well as the range.
    auto shortCoils = Answer(kCoils, 20, 18, 1, {0, 0, 0, 0, 0, 5, 1, 1, 2, 0xCD, 0x6B});
    EXPECT_EQ(shortCoils.ParseBitResponse(36, 1, &time, &quality, bits), E_FAIL);
}

TEST(ModbusFraming, ManyThreadsReadOneAnswerAtOnce)
{
    // 125 registers holding 1000 + i, read item by item by four threads at
    // once, as a background read stores its parts: every read sees a good
    // answer and its own register.
    constexpr WORD kCount = 125;
    // The length is 3 + 250 = 253 and the byte count 250, so both still fit in one byte at the
    // largest read allowed.
    Bytes frame = {0, 7, 0, 0, 0, BYTE(3 + 2 * kCount), 1, 3, BYTE(2 * kCount)};
    for (WORD i = 0; i < kCount; ++i) {
        frame.push_back(BYTE((1000 + i) >> 8));
        frame.push_back(BYTE(1000 + i));
    }
    // ProcessResponse has already run inside Answer, before any thread starts. The threads share
    // the const object and call nothing but the parse on it.
    const auto answer = Answer(kHoldingRegisters, 1, kCount, 1, frame);
    constexpr int kThreads = 4, kRounds = 200;
    // Each thread counts in its own element, so the counters need no lock.
    std::vector<int> wrong(kThreads, 0);
    std::latch ready(kThreads);
    {
        // The jthreads join at the end of this block, so the counts are final when they are
        // checked. The latch and the counters are declared outside it and outlive the threads.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Without this wait the first thread could be done before the last one starts, and
                // the reads would hardly overlap.
                ready.arrive_and_wait();
                for (int round = 0; round < kRounds; ++round)
                    for (WORD i = 0; i < kCount; ++i) {
                        // Each thread in its own order, so that they meet at different places.
                        const WORD at = WORD(t % 2 == 0 ? i : kCount - 1 - i);
                        FILETIME time{};
                        WORD quality = 0, value = 0;
                        const HRESULT hr =
                            answer.ParseRegisterResponse(WORD(1 + at), 1, FALSE, &time, &quality, &value);
                        // Address 1 + at holds 1000 + at, so a value taken from another thread's
                        // read would be counted as wrong.
                        wrong[t] += hr != S_OK || quality != 192 || value != 1000 + at;
                    }
            });
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

TEST(ModbusFraming, WriteConfirmations)
{
    // A device confirms a single write by repeating address and value, and a multiple write by
    // repeating address and quantity. Both must match the request: for registers 10-11 that is
    // address 9 and quantity 2. 0x90 is function 0x10 with the exception bit.
    const struct {
        const char* name;
        DWORD type;
        WORD start, quantity;
        Bytes frame;
        HRESULT hr;
    } cases[] = {
        {"single register", kHoldingRegisters, 100, 1, {0, 0, 0, 0, 0, 6, 1, 6, 0, 99, 0x12, 0x34}, S_OK},
        {"registers", kHoldingRegisters, 10, 2, {0, 0, 0, 0, 0, 6, 1, 16, 0, 9, 0, 2}, S_OK},
        {"coils", kCoils, 1, 10, {0, 0, 0, 0, 0, 6, 1, 15, 0, 0, 0, 10}, S_OK},
        {"other quantity", kHoldingRegisters, 10, 2, {0, 0, 0, 0, 0, 6, 1, 16, 0, 9, 0, 1}, E_FAIL},
        {"other address", kHoldingRegisters, 10, 2, {0, 0, 0, 0, 0, 6, 1, 16, 0, 8, 0, 2}, E_FAIL},
        {"exception", kHoldingRegisters, 10, 2, {0, 0, 0, 0, 0, 3, 1, 0x90, 2}, E_FAIL},
        {"truncated", kHoldingRegisters, 10, 2, {0, 0, 0, 0, 0, 4, 1, 16, 0, 9}, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CModbusRequest request(kWriteKind, c.type, c.start, c.quantity);
        CModbusTransaction transaction(request, 1);
        transaction.Frame().Append(c.frame.data(), c.frame.size());
        // Exceptions and truncated answers also give 0 here; only CheckWriteResponse turns them
        // into a failed write.
        ASSERT_EQ(transaction.ProcessResponse(), 0);
        EXPECT_EQ(transaction.CheckWriteResponse(), c.hr);
    }
}

TEST(ModbusFraming, StatusesGiveTheirQualities)
{
    CModbusRequest request(kReadKind, kHoldingRegisters, 1, 1);
    CModbusTransaction transaction(request, 1);
    FILETIME stamp{1, 2}, time{};
    transaction.SetTimeStamp(stamp);
    WORD quality = 0;
    WORD value = 0x5555;
    transaction.SetSuspended();
    // No frame was ever received, yet the parse succeeds: it reports the quality and time stamp of
    // the status and leaves the value alone.
    EXPECT_EQ(transaction.ParseRegisterResponse(1, 1, FALSE, &time, &quality, &value), S_OK);
    EXPECT_EQ(quality, 24);
    EXPECT_EQ(time.dwLowDateTime, 1u);
    transaction.SetCommunicationError(1121);
    EXPECT_EQ(transaction.GetQuality(), 24);
    // The status set last decides: the quality drops from 24 to 0 although the transaction was
    // suspended before.
    transaction.SetFramingError(kUnwrapShort);
    EXPECT_EQ(transaction.GetQuality(), 0);
    EXPECT_EQ(value, 0x5555);
}
