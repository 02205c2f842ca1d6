// The requests of one operation, grouped per device (at most kMaxDevices;
// the items of further devices fail), and their execution: one task per
// device on the general scheduler's pool, all waited for.
// Built and filled by the operation's thread; during Execute each device
// task touches only its own group and its own table entry.
#pragma once

#include <array>
#include <memory>

#include "modbus_driver/CModbusRequestGroup.h"
#include "modbus_driver/CModbusTransactionTable.h"
#include "modbus_driver/DeviceAddressSets.h"

class Scheduler;

namespace modbus {

class CModbusRequestPlanner {
public:
    static constexpr std::size_t kMaxDevices = CModbusTransactionTable::kMaxDevices;

    explicit CModbusRequestPlanner(DWORD kind) : m_kind(kind) {}

    DWORD Kind() const { return m_kind; }
    // Plans the requests of one register type for every device of sets,
    // within each device's limits and the protocol's.
    HRESULT BuildRequests(DWORD registerType, const DeviceAddressSets& sets);
    // Runs every device's requests on scheduler (the general scheduler when
    // null) and waits for all: S_OK, or 1 when some task could not be
    // started. table receives the transactions.
    HRESULT Execute(IModbusScanner* scanner, std::unique_ptr<CModbusTransactionTable>& table,
                    Scheduler* scheduler = nullptr);

    // Place write values into the planned requests; a range that spans two
    // requests is divided between them. E_FAIL when an address is in no
    // planned request.
    HRESULT SetRegisterValues(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count,
                              const WORD* values);
    HRESULT SetCoilValues(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count,
                          const DWORD* values);

    CModbusRequestGroup* FindGroup(IModbusDeviceSettings* device) const;

private:
    HRESULT GetLimits(IModbusDeviceSettings* device, DWORD registerType, WORD* maximum, WORD* gap) const;
    template <typename Place>
    HRESULT Distribute(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count, Place place);

    DWORD m_kind;
    std::array<std::unique_ptr<CModbusRequestGroup>, kMaxDevices> m_groups;
};

}  // namespace modbus
