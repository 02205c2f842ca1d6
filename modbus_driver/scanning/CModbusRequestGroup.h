// The requests of one operation to one device, in the order they are sent:
// by register type in the order planned, ascending addresses within a type.
// Built by the planner on the operation's thread; executed by the device's
// job; values placed by the operation's thread before execution. A job that
// outlived its poll's wait may still run when the next poll starts the
// group again: m_executing lets one execution run at a time.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "modbus_driver/scanning/CModbusRequest.h"
#include "modbus_driver/scanning/CModbusTransactionList.h"
#include "modbus_driver/scanning/ModbusRequestMerge.h"
#include "modbus_driver/interfaces/IModbusScanner.h"

namespace modbus {

class CModbusRequestGroup {
public:
    CModbusRequestGroup(DWORD kind, IModbusDeviceSettings* device) : m_kind(kind), m_device(device) {}

    // Merges the addresses of one register type into requests of at most
    // maximum addresses that bridge at most gap unneeded ones.
    HRESULT BuildRequests(DWORD registerType, const AddressList& addresses, WORD gap, WORD maximum);
    // Builds the request's PDU for the device and appends it.
    HRESULT AddRequest(std::unique_ptr<CModbusRequest> request);
    // Sends every request in order, each after the answer to the one before
    // (or its failure), none twice; a write sends only the values given. A
    // request that fails before the exchange is skipped. list gets the
    // transactions in request order. A read calls settled, when given,
    // each time a request is out whose answer is not there yet, with the
    // list and the number of requests before it, all settled.
    using Settled = std::function<void(const CModbusTransactionList& list, std::size_t settled)>;
    HRESULT ExecuteAll(IModbusScanner* scanner, ITcpSocket* socket, std::unique_ptr<CModbusTransactionList>& list,
                       const Settled& settled = {});

    // The first request of the type whose range holds the address.
    CModbusRequest* Find(DWORD registerType, WORD address) const;
    IModbusDeviceSettings* Device() const { return m_device; }
    const std::vector<std::unique_ptr<CModbusRequest>>& Requests() const { return m_requests; }

private:
    DWORD m_kind;
    CComPtr<IModbusDeviceSettings> m_device;
    std::vector<std::unique_ptr<CModbusRequest>> m_requests;
    std::mutex m_executing;
};

} // namespace modbus
