// Bytes from the network: the input as a datagram answering the discovery,
// and as a station-name reply (header, then as much body as the header
// allows and the input holds).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "configurator/autoconfig/ModbusTcpFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    BYTE unitId = 0;
    configauto::DecodeDiscoveryReply(data, size, &unitId);
    if (size < configauto::kMbapHeaderLength) return 0;
    const configauto::ReadHoldingRequest request{1, configauto::kNameRegister, configauto::kNameRegisterCount};
    std::size_t bodyLength = 0;
    if (configauto::CheckReplyHeader(data, data[1], request.ExpectedReplyLength(), &bodyLength) != 0) return 0;
    const std::size_t available = size - configauto::kMbapHeaderLength;
    // An exact copy, so that a read past the body is caught.
    const std::vector<BYTE> body(data + configauto::kMbapHeaderLength,
                                 data + configauto::kMbapHeaderLength +
                                     (bodyLength < available ? bodyLength : available));
    WORD values[configauto::kNameRegisterCount];
    if (request.Decode(values, body.data(), body.size()) == configauto::kDecodeOk)
        configauto::NameFromRegisters(values);
    configauto::ModbusExceptionCode(body.data(), body.size());
    return 0;
}
