// libFuzzer target: a device's reply to a request. The first four bytes
// choose the request (kind and register type, start, quantity), the rest is
// the frame as received. Every check and parse must stay inside the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modbus_driver/protocol/ModbusFrame.h"
#include "modbus_driver/scanning/CModbusRequest.h"
#include "modbus_driver/scanning/CModbusTransaction.h"

using namespace modbus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    static const DWORD types[] = {kCoils, kDiscreteInputs, kInputRegisters, kHoldingRegisters};
    const DWORD kind = data[0] & 0x80 ? kWriteKind : kReadKind;
    const DWORD type = types[data[0] & 3];
    const WORD start = static_cast<WORD>(1 + data[1]);
    const WORD quantity = static_cast<WORD>(1 + (data[2] | (data[3] & 0x07) << 8));
    CModbusRequest request(kind, type, start, quantity);
    // The exchange's look at the bytes: the header of an answer, or not.
    IsAnswerHeader(data + 4, size - 4);
    CModbusTransaction transaction(request, 1);
    transaction.Frame().Append(data + 4, size - 4);
    if (transaction.ProcessResponse() < 0) return 0;
    if (kind == kWriteKind) {
        transaction.CheckWriteResponse();
        return 0;
    }
    FILETIME time{};
    WORD quality = 0;
    const WORD count = static_cast<WORD>(quantity > 4 ? quantity - 2 : quantity);
    std::vector<WORD> words(count);
    std::vector<DWORD> bits(count);
    for (WORD address = start; address < start + 3; ++address) {
        transaction.ParseRegisterResponse(address, count, data[3] & 0x80, &time, &quality, words.data());
        transaction.ParseBitResponse(address, count, &time, &quality, bits.data());
    }
    // The whole answer as a poll takes it: every value of the request
    // within the bytes received.
    const CModbusAnswer answer = transaction.Answer(data[3] & 0x80);
    if (answer.data != nullptr) {
        std::vector<WORD> allWords(quantity);
        std::vector<DWORD> allBits(quantity);
        if (type == kCoils || type == kDiscreteInputs)
            CModbusTransaction::BitsAt(answer.data, 0, quantity, allBits.data());
        else
            CModbusTransaction::RegistersAt(answer.data, 0, quantity, answer.swapBits, allWords.data());
    }
    return 0;
}
