/*
 * Adds, removes and looks up advise records under one mutex. Readers get copies whose smart
 * pointers hold their own sink reference, so a sink stays alive for them even if Unadvise drops
 * its record meanwhile. EnumAdvise works from such a copy and builds its enumerator with the lock
 * already free.
 */
#include "ServerToolkit/RuntimeLIB/DA/DataAdviseHolder.h"

#include <algorithm>

#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"

HRESULT DataAdviseHolder::Advise(const FORMATETC& format, DWORD advf, IAdviseSink* sink, DWORD* connection)
{
    if (sink == nullptr || connection == nullptr) return E_POINTER;
    *connection = 0;
    CRecord record;
    record.format = format;
    // The target device pointer belongs to the caller's memory, so the stored format does not keep
    // it.
    record.format.ptd = nullptr;
    record.advf = advf;
    record.sink = sink;
    std::scoped_lock lock(m_lock);
    const auto inUse = [&](DWORD value) {
        return std::any_of(m_records.begin(), m_records.end(), [&](const CRecord& r) { return r.connection == value; });
    };
    // After 0xFFFFFFFF the increment gives 0, which becomes 1; if a live record still has 1, the
    // loop goes on to 2.
    do {
        if (++m_lastConnection == 0) m_lastConnection = 1;
    } while (inUse(m_lastConnection));
    record.connection = m_lastConnection;
    try {
        m_records.push_back(record);
    } catch (const std::bad_alloc&) {
        // *connection is still 0 here, so a failed advise yields no usable value.
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    *connection = record.connection;
    return S_OK;
}

HRESULT DataAdviseHolder::Unadvise(DWORD connection)
{
    CComPtr<IAdviseSink> released; // released after the lock
    std::scoped_lock lock(m_lock);
    auto found = std::find_if(m_records.begin(), m_records.end(),
                              [&](const CRecord& r) { return connection != 0 && r.connection == connection; });
    if (found == m_records.end()) return OLE_E_NOCONNECTION;
    // Detaching leaves the record empty, so the erase calls no Release under the lock.
    released.Attach(found->sink.Detach());
    m_records.erase(found);
    return S_OK;
}

HRESULT DataAdviseHolder::EnumAdvise(IEnumSTATDATA** enumerator)
{
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    std::vector<STATDATA> data;
    // The STATDATA entries carry plain sink pointers; this copy holds the references until the
    // enumerator is made.
    std::vector<CRecord> records = Records();
    for (const CRecord& record : records) data.push_back({record.format, record.advf, record.sink, record.connection});
    const HRESULT hr = StatDataEnumerator::CreateInstance(data.data(), data.data() + data.size(), enumerator);
    return CountOutOfMemory(hr);
}

std::vector<DataAdviseHolder::CRecord> DataAdviseHolder::Records()
{
    std::scoped_lock lock(m_lock);
    return m_records;
}

bool DataAdviseHolder::Empty()
{
    std::scoped_lock lock(m_lock);
    return m_records.empty();
}

bool DataAdviseHolder::Find(DWORD connection, CRecord* record)
{
    std::scoped_lock lock(m_lock);
    for (const CRecord& r : m_records)
        if (r.connection == connection) {
            *record = r;
            return true;
        }
    return false;
}
