// The requests of one operation, grouped per device (at most kMaxDevices;
// the items of further devices fail), and their execution: each device's
// requests as one job on that device's own thread. Execute runs the last
// device's on the caller's and waits for each other with a bound from its
// start taken from its device's time-outs; Start waits for none.
// Built and filled by the operation's thread. A job shares its group with
// the plan and hands its transactions to the wait, so that a job still
// running after the bound touches nothing the caller has moved on to.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "modbus_driver/scanning/CModbusRequestGroup.h"
#include "modbus_driver/scanning/CModbusTransactionTable.h"
#include "modbus_driver/tables/DeviceAddressSets.h"

namespace modbus {

class CModbusRequestPlanner {
public:
    static constexpr std::size_t kMaxDevices = CModbusTransactionTable::kMaxDevices;

    explicit CModbusRequestPlanner(DWORD kind) : m_kind(kind) {}

    DWORD Kind() const { return m_kind; }
    // Plans the requests of one register type for every device of sets,
    // within each device's limits and the protocol's.
    HRESULT BuildRequests(DWORD registerType, const DeviceAddressSets& sets);
    // Runs every device's requests and waits for all, each at most for its
    // bound from when it began: S_OK, or 1 when some device's requests could
    // not be started or were not done in time (its items then find no
    // transaction). table receives the transactions.
    HRESULT Execute(IModbusScanner* scanner, std::unique_ptr<CModbusTransactionTable>& table);
    // Hands every device's requests to that device's own thread and returns
    // at once; no thread waits for a device. When the last device is done,
    // or its job was dropped, done gets the transactions and S_OK (1 when
    // some device's requests did not run) on the thread that finished last.
    // settled, when given, is told on a device's thread each time the
    // device's earlier requests are settled while a later one is out: the
    // group's index, the group, its transactions so far and their number.
    using Done = std::function<void(std::unique_ptr<CModbusTransactionTable>, HRESULT)>;
    using Settled = std::function<void(std::size_t index, const CModbusRequestGroup& group,
                                       const CModbusTransactionList& list, std::size_t settled)>;
    void Start(IModbusScanner* scanner, Done done, Settled settled = {});
    // How long a device's requests may take: each request's send time-out,
    // pause and receive time-out, for its own requests and one exchange
    // that may be under way ahead of them, plus a second to spare.
    static DWORD BoundMs(const CModbusRequestGroup& group);

    // Place write values into the planned requests; a range that spans two
    // requests is divided between them. E_FAIL when an address is in no
    // planned request.
    HRESULT SetRegisterValues(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count,
                              const WORD* values);
    HRESULT SetCoilValues(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count,
                          const DWORD* values);

    CModbusRequestGroup* FindGroup(IModbusDeviceSettings* device) const;
    // The group in place index (its transactions' entry in the table).
    const CModbusRequestGroup* GroupAt(std::size_t index) const
    {
        return index < kMaxDevices ? m_groups[index].get() : nullptr;
    }

private:
    // The indexes of the groups in use.
    std::vector<std::size_t> UsedGroups() const;
    HRESULT GetLimits(IModbusDeviceSettings* device, DWORD registerType, WORD* maximum, WORD* gap) const;
    template <typename Place>
    HRESULT Distribute(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count, Place place);

    DWORD m_kind;
    std::array<std::shared_ptr<CModbusRequestGroup>, kMaxDevices> m_groups;
};

} // namespace modbus
