#include "modbus_driver/CModbusRequestPlanner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "platform/com/Atl.h"

namespace modbus {

namespace {

// Counts finished device tasks; the planner waits for all of them.
class CCompletion {
public:
    // Notifies under the lock: the waiter may destroy this object as soon
    // as it sees the last task done.
    void Done(bool ran)
    {
        std::scoped_lock lock(m_lock);
        ++m_done;
        m_notRun += ran ? 0 : 1;
        m_changed.notify_all();
    }
    // Waits until count tasks are done: true when every one of them ran.
    bool WaitFor(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_done >= count; });
        return m_notRun == 0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_done = 0;
    std::size_t m_notRun = 0;
};

// One device's requests as a scheduler task. The task keeps this object
// alive until it has run, or until a stopping scheduler dropped it unrun;
// the last release tells the planner either way, so a poll never waits for
// a task that no worker will take.
class CDeviceTask : public CComObjectRootEx<CComMultiThreadModel>, public IUnknown {
public:
    BEGIN_COM_MAP(CDeviceTask)
    COM_INTERFACE_ENTRY(IUnknown)
    END_COM_MAP()

    void Init(CModbusRequestGroup* group, CModbusTransactionTable* table, std::size_t index, IModbusScanner* scanner,
              CCompletion* completion)
    {
        m_group = group;
        m_table = table;
        m_index = index;
        m_scanner = scanner;
        m_completion = completion;
    }
    void FinalRelease()
    {
        m_scanner.Release();
        m_completion->Done(m_ran);
    }

    static DWORD Run(void* context)
    {
        auto* task = static_cast<CDeviceTask*>(context);
        CComPtr<ITcpSocket> socket;
        if (SUCCEEDED(task->m_scanner->GetSocket(task->m_group->Device(), &socket))) {
            std::unique_ptr<CModbusTransactionList> list;
            task->m_group->ExecuteAll(task->m_scanner, socket, list);
            task->m_table->Store(task->m_index, std::move(list));
        }
        task->m_ran = true;
        return 0;
    }

private:
    CModbusRequestGroup* m_group = nullptr;
    CModbusTransactionTable* m_table = nullptr;
    std::size_t m_index = 0;
    CComPtr<IModbusScanner> m_scanner;
    CCompletion* m_completion = nullptr;
    std::atomic<bool> m_ran{false};   // set by the run, read by the last release
};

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
    std::size_t count = 0;
    for (const auto& group : m_groups)
        count += group ? 1 : 0;
    if (count == 0)
        return S_OK;
    std::shared_ptr<Scheduler> general;
    if (scheduler == nullptr) {
        general = g_ComponentScheduler.Get();
        scheduler = general.get();
    }
    CCompletion completion;
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        if (!m_groups[i])
            continue;
        CComObject<CDeviceTask>* task = nullptr;
        if (FAILED(CComObject<CDeviceTask>::CreateInstance(&task))) {
            completion.Done(false);
            continue;
        }
        CComPtr<IUnknown> hold(task->GetUnknown());
        task->Init(m_groups[i].get(), table.get(), i, scanner, &completion);
        DWORD id = 0;
        // A refused task is released at once and counts as not run.
        if (scheduler != nullptr)
            scheduler->AddTask(&CDeviceTask::Run, task, nullptr, 0, &id, hold);
    }
    return completion.WaitFor(count) ? S_OK : 1;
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
