#include "modbus_driver/scanning/CModbusRequestGroup.h"

#include <algorithm>

#include "modbus_driver/scanning/CModbusTransaction.h"
#include "modbus_driver/scanning/ModbusRequestMerge.h"

namespace modbus {

HRESULT CModbusRequestGroup::BuildRequests(DWORD registerType, const AddressList& addresses, WORD gap,
                                           WORD maximum)
{
    for (const ModbusRun& run : MergeAddresses(addresses, gap, maximum)) {
        const HRESULT hr = AddRequest(std::make_unique<CModbusRequest>(m_kind, registerType, run.start, run.quantity));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CModbusRequestGroup::AddRequest(std::unique_ptr<CModbusRequest> request)
{
    BYTE unit = 0;
    HRESULT hr = m_device->GetUnitAddress(&unit);
    if (SUCCEEDED(hr))
        hr = request->BuildPDU(unit);
    if (FAILED(hr))
        return hr;
    m_requests.push_back(std::move(request));
    return S_OK;
}

HRESULT CModbusRequestGroup::ExecuteAll(IModbusScanner* scanner, ITcpSocket* socket,
                                        std::unique_ptr<CModbusTransactionList>& list)
{
    std::scoped_lock executing(m_executing);
    list = std::make_unique<CModbusTransactionList>(m_device);
    if (m_kind == kReadKind)
        return ExecuteReads(scanner, socket, *list);
    HRESULT last = S_OK;
    auto run = [&](CModbusRequest& request) {
        std::unique_ptr<CModbusTransaction> transaction;
        last = request.Execute(scanner, m_device, socket, transaction);
        if (transaction)
            list->Append(std::move(transaction));
    };
    for (const auto& request : m_requests) {
        if (request->HasAllValues()) {
            run(*request);
            continue;
        }
        // Never send a value that nobody gave: only the runs of addresses
        // that received one.
        std::vector<std::unique_ptr<CModbusRequest>> parts;
        if (FAILED(last = request->SplitGivenValues(parts)))
            continue;
        for (auto& part : parts)
            run(*part);
    }
    return FAILED(last) ? 1 : 0;
}

HRESULT CModbusRequestGroup::ExecuteReads(IModbusScanner* scanner, ITcpSocket* socket, CModbusTransactionList& list)
{
    const std::size_t n = m_requests.size();
    std::vector<CModbusRequest::COutcome> outcomes(n);
    // The requests still to send, in order: a window's requests whose
    // answers a failed connection lost go again first.
    std::vector<std::size_t> todo(n);
    for (std::size_t i = 0; i < n; ++i)
        todo[i] = i;
    std::array<CModbusRequest*, kReadWindow> window{};
    std::array<CModbusRequest::COutcome, kReadWindow> windowOutcomes;
    std::size_t at = 0;
    while (at < todo.size()) {
        const std::size_t count = std::min(kReadWindow, todo.size() - at);
        for (std::size_t k = 0; k < count; ++k)
            window[k] = m_requests[todo[at + k]].get();
        CModbusRequest::ExecuteWindow(scanner, m_device, socket, {window.data(), count},
                                      {windowOutcomes.data(), count});
        std::array<std::size_t, kReadWindow> again{};
        std::size_t notDone = 0;
        for (std::size_t k = 0; k < count; ++k) {
            if (windowOutcomes[k].done)
                outcomes[todo[at + k]] = std::move(windowOutcomes[k]);
            else
                again[notDone++] = todo[at + k];
        }
        at += count - notDone;
        std::copy_n(again.begin(), notDone, todo.begin() + std::ptrdiff_t(at));
    }
    HRESULT last = S_OK;
    for (std::size_t i = 0; i < n; ++i) {
        last = outcomes[i].hr;
        if (outcomes[i].transaction)
            list.Append(std::move(outcomes[i].transaction), i);
    }
    return FAILED(last) ? 1 : 0;
}

CModbusRequest* CModbusRequestGroup::Find(DWORD registerType, WORD address) const
{
    for (const auto& request : m_requests)
        if (request->RegisterType() == registerType && request->Covers(address))
            return request.get();
    return nullptr;
}

}  // namespace modbus
