/*
 * Plans the requests for a set of addresses and runs them in order, collecting their transactions
 * in a list. Merged address runs become requests, each with its PDU built for the device's unit
 * before it joins the group. A write's values must be in its requests before ExecuteAll, which
 * leaves out addresses without one.
 */
#include "modbus_driver/scanning/CModbusRequestGroup.h"

#include "modbus_driver/scanning/CModbusTransaction.h"
#include "modbus_driver/scanning/ModbusRequestMerge.h"

namespace modbus {

HRESULT CModbusRequestGroup::BuildRequests(DWORD registerType, const AddressList& addresses, WORD gap, WORD maximum)
{
    for (const ModbusRun& run : MergeAddresses(addresses, gap, maximum)) {
        // A failure stops the planning, but requests added before it stay in the group.
        const HRESULT hr = AddRequest(std::make_unique<CModbusRequest>(m_kind, registerType, run.start, run.quantity));
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CModbusRequestGroup::AddRequest(std::unique_ptr<CModbusRequest> request)
{
    BYTE unit = 0;
    HRESULT hr = m_device->GetUnitAddress(&unit);
    if (SUCCEEDED(hr)) hr = request->BuildPDU(unit);
    if (FAILED(hr)) return hr;
    m_requests.push_back(std::move(request));
    return S_OK;
}

HRESULT CModbusRequestGroup::ExecuteAll(IModbusScanner* scanner, ITcpSocket* socket,
                                        std::unique_ptr<CModbusTransactionList>& list, const Settled& settled)
{
    // A second call on the same group waits here until the first has finished.
    std::scoped_lock executing(m_executing);
    list = std::make_unique<CModbusTransactionList>(m_device);
    HRESULT last = S_OK;
    // One request at a time, in order; none is sent twice.
    auto run = [&](CModbusRequest& request, std::size_t index, const CModbusRequest::WhileAnswered& whileAnswered) {
        std::unique_ptr<CModbusTransaction> transaction;
        last = request.Execute(scanner, m_device, socket, transaction, whileAnswered);
        // A failed Execute delivers no transaction, so the list can be shorter than the group; the
        // index ties a read's entry to its request.
        if (transaction) list->Append(std::move(transaction), index);
    };
    std::size_t before = 0;
    const CModbusRequest::WhileAnswered none;
    CModbusRequest::WhileAnswered tell;
    // Captures before by reference, so one callback serves the whole loop. It runs inside Execute,
    // with the device's and the socket's locks held.
    if (settled && m_kind == kReadKind) tell = [&] { settled(*list, before); };
    for (std::size_t i = 0; i < m_requests.size(); ++i) {
        CModbusRequest& request = *m_requests[i];
        if (m_kind == kReadKind) {
            before = i;
            // The first read has no earlier results to hand over, and no callback follows the last
            // one's answer.
            run(request, i, i > 0 ? tell : none);
            continue;
        }
        if (request.HasAllValues()) {
            run(request, CModbusTransactionList::kNoRequest, none);
            continue;
        }
        // Never send a value that nobody gave: only the runs of addresses
        // that received one.
        std::vector<std::unique_ptr<CModbusRequest>> parts;
        if (FAILED(last = request.SplitGivenValues(parts))) continue;
        // A request with no values at all yields no parts, and nothing is sent.
        for (auto& part : parts) run(*part, CModbusTransactionList::kNoRequest, none);
    }
    return FAILED(last) ? 1 : 0;
}

// Returns the first match in planning order, still owned by the group, or null when no request
// covers the address.
CModbusRequest* CModbusRequestGroup::Find(DWORD registerType, WORD address) const
{
    for (const auto& request : m_requests)
        if (request->RegisterType() == registerType && request->Covers(address)) return request.get();
    return nullptr;
}

} // namespace modbus
