// The transactions of one device from one execution of a plan, in request
// order, and the lookups that take values and write results from them.
// Written by the device's task, read after the plan's wait; never shared
// while written.
#pragma once

#include <memory>
#include <vector>

#include "modbus_driver/scanning/CModbusTransaction.h"
#include "modbus_driver/interfaces/IModbusDeviceSettings.h"
#include "platform/com/AtlCom.h"

namespace modbus {

class CModbusTransactionList {
public:
    explicit CModbusTransactionList(IModbusDeviceSettings* device) : m_device(device) {}

    void Append(std::unique_ptr<CModbusTransaction> transaction) { m_transactions.push_back(std::move(transaction)); }
    IModbusDeviceSettings* Device() const { return m_device; }
    const std::vector<std::unique_ptr<CModbusTransaction>>& Transactions() const { return m_transactions; }
    // The first transaction of the type whose range holds the address.
    // Items are read in address order: the search starts at the last find.
    CModbusTransaction* Find(DWORD registerType, WORD address) const;

private:
    CComPtr<IModbusDeviceSettings> m_device;
    std::vector<std::unique_ptr<CModbusTransaction>> m_transactions;
    mutable std::size_t m_lastFound = 0;  // the reader's thread only
};

}  // namespace modbus
