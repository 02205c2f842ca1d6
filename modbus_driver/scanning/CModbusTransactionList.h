// The transactions of one device from one execution of a plan, in request
// order, and the lookups that take values and write results from them.
// Written by the device's task, which may read it between its requests
// (a read storing each answer as it comes); read by others only after the
// plan's wait.
#pragma once

#include <memory>
#include <vector>

#include "modbus_driver/scanning/CModbusTransaction.h"
#include "modbus_driver/interfaces/IModbusDeviceSettings.h"
#include "platform/com/ole/AtlCom.h"

namespace modbus {

class CModbusTransactionList {
public:
    explicit CModbusTransactionList(IModbusDeviceSettings* device) : m_device(device) {}

    // request: the transaction's place among its group's requests, when
    // the group's read gives each request at most one.
    void Append(std::unique_ptr<CModbusTransaction> transaction, std::size_t request = kNoRequest);
    IModbusDeviceSettings* Device() const { return m_device; }
    const std::vector<std::unique_ptr<CModbusTransaction>>& Transactions() const { return m_transactions; }
    // The first transaction of the type whose range holds the address.
    CModbusTransaction* Find(DWORD registerType, WORD address) const;
    // The transaction of the group's request-th request, null when none.
    const CModbusTransaction* ForRequest(std::size_t request) const
    {
        return request < m_byRequest.size() ? m_byRequest[request] : nullptr;
    }

    static constexpr std::size_t kNoRequest = ~std::size_t(0);

private:
    // A run of transactions of one type in ascending addresses, as planned.
    struct CRun {
        DWORD registerType;
        std::size_t begin, end;
    };
    CComPtr<IModbusDeviceSettings> m_device;
    std::vector<std::unique_ptr<CModbusTransaction>> m_transactions;
    std::vector<CRun> m_runs;
    std::vector<const CModbusTransaction*> m_byRequest;
};

} // namespace modbus
