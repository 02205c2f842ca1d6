#include "modbus_driver/scanning/CModbusTransactionTable.h"

#include <algorithm>

#include "platform/win/WinTime.h"

namespace modbus {

CModbusTransaction* CModbusTransactionList::Find(DWORD registerType, WORD address) const
{
    const std::size_t n = m_transactions.size();
    auto matches = [&](std::size_t i) {
        return m_transactions[i]->RegisterType() == registerType && m_transactions[i]->Covers(address);
    };
    // The requests of one type never overlap, so a match is the first one.
    for (std::size_t i : {m_lastFound, m_lastFound + 1})
        if (i < n && matches(i))
            return m_transactions[m_lastFound = i].get();
    for (std::size_t i = 0; i < n; ++i) {
        if (matches(i)) {
            m_lastFound = i;
            return m_transactions[i].get();
        }
    }
    return nullptr;
}

void CModbusTransactionTable::Store(std::size_t index, std::unique_ptr<CModbusTransactionList> list)
{
    if (index < kMaxDevices) {
        m_lastFound = nullptr;
        m_lists[index] = std::move(list);
    }
}

CModbusTransactionList* CModbusTransactionTable::Find(IModbusDeviceSettings* device) const
{
    if (m_lastFound != nullptr && m_lastFound->Device() == device)
        return m_lastFound;
    for (const auto& list : m_lists)
        if (list && list->Device() == device)
            return m_lastFound = list.get();
    return nullptr;
}

template <typename Parse>
HRESULT CModbusTransactionTable::Collect(IModbusDeviceSettings* device, DWORD registerType, WORD address,
                                         WORD count, FILETIME* time, WORD* quality, Parse parse) const
{
    *time = FILETIME{};
    *quality = kQualityGood;
    const CModbusTransactionList* list = Find(device);
    DWORD done = 0;
    while (done < count) {
        const DWORD at = DWORD(address) + done;
        CModbusTransaction* transaction = list == nullptr || at > 0xFFFF ? nullptr : list->Find(registerType, WORD(at));
        if (transaction == nullptr)
            return E_FAIL;
        const WORD n = static_cast<WORD>(
            std::min<DWORD>(DWORD(transaction->Start()) + transaction->Quantity() - at, count - done));
        FILETIME t{};
        WORD q = kQualityGood;
        const HRESULT hr = parse(*transaction, WORD(at), n, done, &t, &q);
        if (FAILED(hr))
            return hr;
        if (CompareFileTime(&t, time) > 0)
            *time = t;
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

HRESULT CModbusTransactionTable::GetWriteResult(IModbusDeviceSettings* device, DWORD registerType, WORD address,
                                                WORD count) const
{
    FILETIME time{};
    WORD quality = 0;
    return Collect(device, registerType, address, count, &time, &quality,
                   [](CModbusTransaction& transaction, WORD, WORD, DWORD, FILETIME*, WORD*) {
                       return transaction.CheckWriteResponse();
                   });
}

}  // namespace modbus
