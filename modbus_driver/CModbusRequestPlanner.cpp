#include "modbus_driver/CModbusRequestPlanner.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"

namespace modbus {

namespace {

// Counts finished device tasks; the planner waits for all of them.
class CCompletion {
public:
    // Notifies under the lock: the waiter may destroy this object as soon
    // as it sees the last task done.
    void Done()
    {
        std::scoped_lock lock(m_lock);
        ++m_done;
        m_changed.notify_all();
    }
    void WaitFor(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_done >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_done = 0;
};

struct CDeviceTask {
    CModbusRequestGroup* group;
    CModbusTransactionTable* table;
    std::size_t index;
    CComPtr<IModbusScanner> scanner;
    CCompletion* completion;
};

DWORD RunDeviceRequests(void* context)
{
    auto* task = static_cast<CDeviceTask*>(context);
    CComPtr<ITcpSocket> socket;
    if (SUCCEEDED(task->scanner->GetSocket(task->group->Device(), &socket))) {
        std::unique_ptr<CModbusTransactionList> list;
        task->group->ExecuteAll(task->scanner, socket, list);
        task->table->Store(task->index, std::move(list));
    }
    task->completion->Done();
    return 0;
}

}  // namespace

HRESULT CModbusRequestPlanner::GetLimits(IModbusDeviceSettings* device, DWORD registerType, WORD* maximum,
                                         WORD* gap) const
{
    if (registerType != kCoils && registerType != kDiscreteInputs && registerType != kInputRegisters &&
        registerType != kHoldingRegisters)
        return E_INVALIDARG;
    const HRESULT hr = m_kind == kWriteKind ? device->GetWriteLimits(LONG(registerType), maximum, gap)
                                            : device->GetReadLimits(LONG(registerType), maximum, gap);
    if (FAILED(hr))
        return hr;
    if (m_kind == kWriteKind)
        *gap = 0;
    // A device type may claim more than one request can carry.
    const WORD limit = ProtocolLimit(m_kind, registerType);
    if (limit == 0)
        return E_INVALIDARG;
    *maximum = std::min(*maximum, limit);
    return S_OK;
}

HRESULT CModbusRequestPlanner::BuildRequests(DWORD registerType, const DeviceAddressSets& sets)
{
    for (const auto& [key, entry] : sets.Entries()) {
        CModbusRequestGroup* group = FindGroup(key);
        if (group == nullptr) {
            auto free = std::find_if(m_groups.begin(), m_groups.end(), [](const auto& g) { return !g; });
            if (free == m_groups.end())
                continue;  // beyond the table: its items find no request and fail
            *free = std::make_unique<CModbusRequestGroup>(m_kind, entry.device);
            group = free->get();
        }
        WORD maximum = 0, gap = 0;
        HRESULT hr = GetLimits(entry.device, registerType, &maximum, &gap);
        if (SUCCEEDED(hr))
            hr = group->BuildRequests(registerType, entry.addresses, gap, maximum);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CModbusRequestPlanner::Execute(IModbusScanner* scanner, std::unique_ptr<CModbusTransactionTable>& table,
                                       Scheduler* scheduler)
{
    table = std::make_unique<CModbusTransactionTable>(m_kind);
    std::vector<CDeviceTask> tasks;
    CCompletion completion;
    for (std::size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i])
            tasks.push_back({m_groups[i].get(), table.get(), i, scanner, &completion});
    if (tasks.empty())
        return S_OK;
    std::shared_ptr<Scheduler> general;
    if (scheduler == nullptr) {
        general = g_ComponentScheduler.Get();
        scheduler = general.get();
    }
    HRESULT hr = S_OK;
    for (auto& task : tasks) {
        DWORD id = 0;
        if (scheduler == nullptr || !scheduler->AddTask(RunDeviceRequests, &task, nullptr, 0, &id, nullptr)) {
            completion.Done();
            hr = 1;
        }
    }
    completion.WaitFor(tasks.size());
    return hr;
}

CModbusRequestGroup* CModbusRequestPlanner::FindGroup(IModbusDeviceSettings* device) const
{
    for (const auto& group : m_groups)
        if (group && group->Device() == device)
            return group.get();
    return nullptr;
}

template <typename Place>
HRESULT CModbusRequestPlanner::Distribute(IModbusDeviceSettings* device, DWORD registerType, WORD address,
                                          WORD count, Place place)
{
    const CModbusRequestGroup* group = FindGroup(device);
    DWORD done = 0;
    while (done < count) {
        const DWORD at = DWORD(address) + done;
        CModbusRequest* request = group == nullptr || at > 0xFFFF ? nullptr : group->Find(registerType, WORD(at));
        if (request == nullptr)
            return E_FAIL;
        const WORD n =
            static_cast<WORD>(std::min<DWORD>(DWORD(request->Start()) + request->Quantity() - at, count - done));
        const HRESULT hr = place(*request, WORD(at), n, done);
        if (FAILED(hr))
            return hr;
        done += n;
    }
    return S_OK;
}

HRESULT CModbusRequestPlanner::SetRegisterValues(IModbusDeviceSettings* device, DWORD registerType, WORD address,
                                                 WORD count, const WORD* values)
{
    return Distribute(device, registerType, address, count, [&](CModbusRequest& request, WORD at, WORD n, DWORD done) {
        return request.SetRegisterValues(at, n, values + done);
    });
}

HRESULT CModbusRequestPlanner::SetCoilValues(IModbusDeviceSettings* device, DWORD registerType, WORD address,
                                             WORD count, const DWORD* values)
{
    return Distribute(device, registerType, address, count, [&](CModbusRequest& request, WORD at, WORD n, DWORD done) {
        return request.SetCoilValues(at, n, values + done);
    });
}

}  // namespace modbus
