/*
 * Keeps the transactions of each device and gathers a value or a write result that may spread over
 * several of them. Append sorts a device's transactions into runs that Find can search by halves.
 * The table picks the device's list, and Collect walks the asked range piece by piece, handing
 * each piece to a parse function. GetRegisterValues, GetBitValues and GetWriteResult differ only
 * in that function and in what they return besides the result.
 */
#include "modbus_driver/scanning/CModbusTransactionTable.h"

#include <algorithm>

#include "platform/win/WinTime.h"

namespace modbus {

void CModbusTransactionList::Append(std::unique_ptr<CModbusTransaction> transaction, std::size_t request)
{
    if (request != kNoRequest) {
        // Requests that got no transaction stay null: storing request 3 in an empty list makes
        // four places, the first three null.
        if (m_byRequest.size() <= request) m_byRequest.resize(request + 1, nullptr);
        // The plain pointer stays valid after the move below, because moving a unique_ptr does not
        // move the object it owns.
        m_byRequest[request] = transaction.get();
    }
    const std::size_t at = m_transactions.size();
    // A run goes on only with the same type and a higher start, since the binary search in Find
    // needs sorted starts. Starts 100, 200 and 50 give two runs, the second beginning at 50.
    const bool ascending = !m_runs.empty() && m_runs.back().registerType == transaction->RegisterType() &&
                           m_transactions.back()->Start() < transaction->Start();
    if (ascending)
        m_runs.back().end = at + 1;
    else
        m_runs.push_back({transaction->RegisterType(), at, at + 1});
    m_transactions.push_back(std::move(transaction));
}

CModbusTransaction* CModbusTransactionList::Find(DWORD registerType, WORD address) const
{
    // Within a run the requests of one type never overlap: the one that
    // starts last at or before the address is the only candidate.
    for (const CRun& run : m_runs) {
        if (run.registerType != registerType) continue;
        const auto first = m_transactions.begin() + std::ptrdiff_t(run.begin);
        const auto last = m_transactions.begin() + std::ptrdiff_t(run.end);
        // Finds the first transaction starting after the address. With starts 100 and 200, address
        // 150 yields the one at 200, so the candidate is the one before it. Covers then rules out
        // a gap between the two.
        auto after = std::upper_bound(first, last, address,
                                      [](WORD a, const auto& transaction) { return a < transaction->Start(); });
        if (after != first && (*(after - 1))->Covers(address)) return (after - 1)->get();
    }
    return nullptr;
}

void CModbusTransactionTable::Store(std::size_t index, std::unique_ptr<CModbusTransactionList> list)
{
    if (index < kMaxDevices) {
        // The remembered list may be the one replaced on the next line, which destroys it, so it
        // is forgotten first.
        m_lastFound = nullptr;
        m_lists[index] = std::move(list);
    }
}

CModbusTransactionList* CModbusTransactionTable::Find(IModbusDeviceSettings* device) const
{
    // Successive values often belong to the same device, so the last hit is tried before the scan.
    // Threads may overwrite each other's hit; the device is compared each time, so that costs only
    // another scan.
    if (CModbusTransactionList* last = m_lastFound.load(std::memory_order_relaxed);
        last != nullptr && last->Device() == device)
        return last;
    for (const auto& list : m_lists) {
        if (list && list->Device() == device) {
            m_lastFound.store(list.get(), std::memory_order_relaxed);
            return list.get();
        }
    }
    return nullptr;
}

// Splits the range at the borders of the transactions. The result has the latest time and the
// lowest quality of the pieces, so one piece without values (quality 24 or 0) marks the whole
// value bad. The first failing piece ends the walk.
template <typename Parse>
HRESULT CModbusTransactionTable::Collect(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count,
                                         FILETIME* time, WORD* quality, Parse parse) const
{
    *time = FILETIME{};
    *quality = kQualityGood;
    const CModbusTransactionList* list = Find(device);
    DWORD done = 0;
    while (done < count) {
        // Computed in 32 bits, so the address after 65535 is 65536 and fails here instead of
        // wrapping round to 0.
        const DWORD at = DWORD(address) + done;
        CModbusTransaction* transaction = list == nullptr || at > 0xFFFF ? nullptr : list->Find(registerType, WORD(at));
        if (transaction == nullptr) return E_FAIL;
        // Takes what this transaction still holds from at on, but no more than is left. For
        // address 105 and count 10 over 100 to 109 and 110 to 119, the pieces are 5 and 5.
        const WORD n = static_cast<WORD>(
            std::min<DWORD>(DWORD(transaction->Start()) + transaction->Quantity() - at, count - done));
        FILETIME t{};
        WORD q = kQualityGood;
        const HRESULT hr = parse(*transaction, WORD(at), n, done, &t, &q);
        if (FAILED(hr)) return hr;
        if (CompareFileTime(&t, time) > 0) *time = t;
        *quality = std::min(*quality, q);
        done += n;
    }
    return S_OK;
}

HRESULT CModbusTransactionTable::GetRegisterValues(IModbusDeviceSettings* device, DWORD registerType, WORD address,
                                                   WORD count, BOOL swapBits, FILETIME* time, WORD* quality,
                                                   WORD* values) const
{
    return Collect(device, registerType, address, count, time, quality,
                   [&](CModbusTransaction& transaction, WORD at, WORD n, DWORD done, FILETIME* t, WORD* q) {
                       // done is the number of values already stored, so each piece lands right
                       // behind the one before it.
                       return transaction.ParseRegisterResponse(at, n, swapBits, t, q, values + done);
                   });
}

HRESULT CModbusTransactionTable::GetBitValues(IModbusDeviceSettings* device, DWORD registerType, WORD address,
                                              WORD count, FILETIME* time, WORD* quality, DWORD* values) const
{
    return Collect(device, registerType, address, count, time, quality,
                   [&](CModbusTransaction& transaction, WORD at, WORD n, DWORD done, FILETIME* t, WORD* q) {
                       return transaction.ParseBitResponse(at, n, t, q, values + done);
                   });
}

// Succeeds only when the device confirmed each write that the range touches. Time stamps come from
// the transactions themselves; the quality is not passed on. After a failure, time holds the
// latest stamp of the pieces confirmed before it, or zero.
HRESULT CModbusTransactionTable::GetWriteResult(IModbusDeviceSettings* device, DWORD registerType, WORD address,
                                                WORD count, FILETIME* time) const
{
    FILETIME latest{};
    WORD quality = 0;
    const HRESULT hr = Collect(device, registerType, address, count, &latest, &quality,
                               [](CModbusTransaction& transaction, WORD, WORD, DWORD, FILETIME* t, WORD*) {
                                   *t = transaction.TimeStamp();
                                   return transaction.CheckWriteResponse();
                               });
    if (time != nullptr) *time = latest;
    return hr;
}

} // namespace modbus
