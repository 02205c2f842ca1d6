#include "modbus_driver/scanning/CModbusRequestPlanner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "platform/com/Atl.h"

namespace modbus {

namespace {

using Clock = std::chrono::steady_clock;

// The jobs of one execution: counts those finished, knows by when each
// running one must be done, and keeps the lists they deliver until the wait
// is over; a list delivered after that is dropped. Shared by the waiting
// caller and every job, which may outlive the wait. The waiter is woken
// only when all count jobs are done or a job's due time comes before the
// one it waits for: each wake-up costs a switch of threads.
class CCompletion {
public:
    // done, when set, gets the lists when all count jobs are done (the
    // background form, where nobody waits).
    CCompletion(DWORD kind, std::size_t count, CModbusRequestPlanner::Done done)
        : m_kind(kind), m_expected(count), m_whenDone(std::move(done))
    {
    }

    // A job began: it is due by its own bound from now, however long it
    // waited for its device's thread (a busy device, a loaded machine).
    void Started(std::size_t index, DWORD boundMs)
    {
        std::scoped_lock lock(m_lock);
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(boundMs);
        const bool first = std::all_of(m_due.begin(), m_due.end(), [&](const auto& d) { return due < d.second; });
        m_due[index] = due;
        if (first) m_changed.notify_all();
    }
    void Deliver(std::size_t index, std::unique_ptr<CModbusTransactionList> list)
    {
        std::scoped_lock lock(m_lock);
        if (!m_closed) m_lists.emplace_back(index, std::move(list));
    } // a late list goes with the argument, after the lock
    void Done(std::size_t index, bool ran)
    {
        CModbusRequestPlanner::Done whenDone;
        {
            std::scoped_lock lock(m_lock);
            m_due.erase(index);
            ++m_done;
            m_notRun += ran ? 0 : 1;
            if (m_done == m_expected) {
                m_changed.notify_all();
                whenDone = std::move(m_whenDone);
            }
        }
        if (!whenDone) return;
        // The last job's thread: nothing else touches the lists now.
        auto table = std::make_unique<CModbusTransactionTable>(m_kind);
        for (auto& [at, list] : m_lists) table->Store(at, std::move(list));
        m_lists.clear();
        whenDone(std::move(table), m_notRun == 0 ? S_OK : 1);
    }
    // Waits until every job is done or a running one is overdue, then
    // takes the lists delivered: true when every job ran in time. A job not
    // yet begun is waited for: its device's thread is busy with jobs that
    // are bounded themselves.
    bool WaitFor(std::vector<std::pair<std::size_t, std::unique_ptr<CModbusTransactionList>>>& lists)
    {
        std::unique_lock lock(m_lock);
        bool all = true;
        while (m_done < m_expected) {
            if (m_due.empty()) {
                m_changed.wait(lock);
                continue;
            }
            auto first = std::min_element(m_due.begin(), m_due.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
            const Clock::time_point due = first->second;
            if (Clock::now() >= due) {
                all = false;
                break;
            }
            m_changed.wait_until(lock, due);
        }
        m_closed = true;
        lists.swap(m_lists);
        return all && m_notRun == 0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_done = 0;
    std::size_t m_notRun = 0;
    std::map<std::size_t, Clock::time_point> m_due; // by job index, the jobs running
    bool m_closed = false;
    std::vector<std::pair<std::size_t, std::unique_ptr<CModbusTransactionList>>> m_lists;
    DWORD m_kind;
    std::size_t m_expected;
    CModbusRequestPlanner::Done m_whenDone;
};

// One device's requests as a job. The job keeps this object alive until it
// has run, or until a stopping device dropped it unrun; the last release
// tells the completion either way, so a poll never waits for a job that no
// thread will take.
class CDeviceTask : public CComObjectRootEx<CComMultiThreadModel>, public IUnknown {
public:
    BEGIN_COM_MAP(CDeviceTask)
    COM_INTERFACE_ENTRY(IUnknown)
    END_COM_MAP()

    void Init(std::shared_ptr<CModbusRequestGroup> group, std::size_t index, IModbusScanner* scanner,
              std::shared_ptr<CCompletion> completion, const CModbusRequestPlanner::Settled& settled)
    {
        m_boundMs = CModbusRequestPlanner::BoundMs(*group);
        m_group = std::move(group);
        m_index = index;
        m_scanner = scanner;
        m_completion = std::move(completion);
        m_settled = settled;
    }
    void FinalRelease()
    {
        // Released on the device's thread after the run, or unrun where the
        // device stopped. The scanner, still held, keeps the device; one
        // that a reload removed stops and joins this thread before it goes.
        m_completion->Done(m_index, m_ran);
        m_scanner.Release();
    }

    static DWORD Run(void* context)
    {
        auto* task = static_cast<CDeviceTask*>(context);
        task->m_completion->Started(task->m_index, task->m_boundMs);
        CComPtr<ITcpSocket> socket;
        if (SUCCEEDED(task->m_scanner->GetSocket(task->m_group->Device(), &socket))) {
            std::unique_ptr<CModbusTransactionList> list;
            CModbusRequestGroup::Settled settled;
            if (task->m_settled)
                settled = [task](const CModbusTransactionList& done, std::size_t count) {
                    task->m_settled(task->m_index, *task->m_group, done, count);
                };
            task->m_group->ExecuteAll(task->m_scanner, socket, list, settled);
            task->m_completion->Deliver(task->m_index, std::move(list));
        }
        task->m_ran = true;
        return 0;
    }

private:
    std::shared_ptr<CModbusRequestGroup> m_group;
    std::size_t m_index = 0;
    DWORD m_boundMs = 0;
    CComPtr<IModbusScanner> m_scanner;
    std::shared_ptr<CCompletion> m_completion;
    CModbusRequestPlanner::Settled m_settled;
    std::atomic<bool> m_ran{false}; // set by the run, read by the last release
};

} // namespace

HRESULT CModbusRequestPlanner::GetLimits(IModbusDeviceSettings* device, DWORD registerType, WORD* maximum,
                                         WORD* gap) const
{
    if (registerType != kCoils && registerType != kDiscreteInputs && registerType != kInputRegisters &&
        registerType != kHoldingRegisters)
        return E_INVALIDARG;
    const HRESULT hr = m_kind == kWriteKind ? device->GetWriteLimits(LONG(registerType), maximum, gap)
                                            : device->GetReadLimits(LONG(registerType), maximum, gap);
    if (FAILED(hr)) return hr;
    if (m_kind == kWriteKind) *gap = 0;
    // A device type may claim more than one request can carry.
    const WORD limit = ProtocolLimit(m_kind, registerType);
    if (limit == 0) return E_INVALIDARG;
    *maximum = std::min(*maximum, limit);
    return S_OK;
}

HRESULT CModbusRequestPlanner::BuildRequests(DWORD registerType, const DeviceAddressSets& sets)
{
    for (const auto& [key, entry] : sets.Entries()) {
        CModbusRequestGroup* group = FindGroup(key);
        if (group == nullptr) {
            auto free = std::find_if(m_groups.begin(), m_groups.end(), [](const auto& g) { return !g; });
            if (free == m_groups.end()) continue; // beyond the table: its items find no request and fail
            *free = std::make_shared<CModbusRequestGroup>(m_kind, entry.device);
            group = free->get();
        }
        WORD maximum = 0, gap = 0;
        HRESULT hr = GetLimits(entry.device, registerType, &maximum, &gap);
        if (SUCCEEDED(hr)) hr = group->BuildRequests(registerType, entry.addresses, gap, maximum);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

DWORD CModbusRequestPlanner::BoundMs(const CModbusRequestGroup& group)
{
    constexpr DWORD kSpareMs = 1000;
    DWORD readMs = 0, writeMs = 0, pauseMs = 0;
    IModbusDeviceSettings* device = group.Device();
    device->GetReadTimeout(&readMs);
    device->GetWriteTimeout(&writeMs);
    if (FAILED(device->GetSuspendPeriodBeforeRead(&pauseMs))) pauseMs = 10;
    const ULONGLONG perRequest = ULONGLONG(readMs) + writeMs + pauseMs;
    const ULONGLONG bound = (group.Requests().size() + 1) * perRequest + kSpareMs;
    return DWORD(std::min<ULONGLONG>(bound, 0x7FFFFFFF));
}

std::vector<std::size_t> CModbusRequestPlanner::UsedGroups() const
{
    std::vector<std::size_t> used;
    for (std::size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i]) used.push_back(i);
    return used;
}

namespace {

// Hands the jobs of the groups at used to their devices' threads, all but
// the last one's when keepLast: that job is returned unposted, for the
// caller to run. A job the device cannot take is released at once and counts
// as not run.
template <class Groups>
CComPtr<IUnknown> PostJobs(const Groups& groups, const std::vector<std::size_t>& used, IModbusScanner* scanner,
                           const std::shared_ptr<CCompletion>& completion, bool keepLast,
                           const CModbusRequestPlanner::Settled& settled = {})
{
    CComPtr<IUnknown> kept;
    for (std::size_t i : used) {
        CComObject<CDeviceTask>* task = nullptr;
        if (FAILED(CComObject<CDeviceTask>::CreateInstance(&task))) {
            completion->Done(i, false);
            continue;
        }
        CComPtr<IUnknown> hold(task->GetUnknown());
        task->Init(groups[i], i, scanner, completion, settled);
        if (keepLast && i == used.back()) {
            kept = hold;
            continue;
        }
        CComPtr<IModbusDevice> device;
        if (SUCCEEDED(scanner->GetDevice(groups[i]->Device(), &device))) device->Post(&CDeviceTask::Run, task, hold);
    }
    return kept;
}

} // namespace

HRESULT CModbusRequestPlanner::Execute(IModbusScanner* scanner, std::unique_ptr<CModbusTransactionTable>& table)
{
    table = std::make_unique<CModbusTransactionTable>(m_kind);
    const std::vector<std::size_t> used = UsedGroups();
    if (used.empty()) return S_OK;
    auto completion = std::make_shared<CCompletion>(m_kind, used.size(), nullptr);
    // The last device's job runs on this thread.
    if (CComPtr<IUnknown> last = PostJobs(m_groups, used, scanner, completion, true); last) {
        CDeviceTask::Run(static_cast<CComObject<CDeviceTask>*>(last.p));
        last.Release();
    }
    std::vector<std::pair<std::size_t, std::unique_ptr<CModbusTransactionList>>> lists;
    const bool all = completion->WaitFor(lists);
    for (auto& [index, list] : lists) table->Store(index, std::move(list));
    return all ? S_OK : 1;
}

void CModbusRequestPlanner::Start(IModbusScanner* scanner, Done done, Settled settled)
{
    const std::vector<std::size_t> used = UsedGroups();
    if (used.empty()) {
        done(std::make_unique<CModbusTransactionTable>(m_kind), S_OK);
        return;
    }
    PostJobs(m_groups, used, scanner, std::make_shared<CCompletion>(m_kind, used.size(), std::move(done)), false,
             settled);
}

CModbusRequestGroup* CModbusRequestPlanner::FindGroup(IModbusDeviceSettings* device) const
{
    for (const auto& group : m_groups)
        if (group && group->Device() == device) return group.get();
    return nullptr;
}

template <typename Place>
HRESULT CModbusRequestPlanner::Distribute(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count,
                                          Place place)
{
    const CModbusRequestGroup* group = FindGroup(device);
    DWORD done = 0;
    while (done < count) {
        const DWORD at = DWORD(address) + done;
        CModbusRequest* request = group == nullptr || at > 0xFFFF ? nullptr : group->Find(registerType, WORD(at));
        if (request == nullptr) return E_FAIL;
        const WORD n =
            static_cast<WORD>(std::min<DWORD>(DWORD(request->Start()) + request->Quantity() - at, count - done));
        const HRESULT hr = place(*request, WORD(at), n, done);
        if (FAILED(hr)) return hr;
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

} // namespace modbus
