// The DA 1.0 advise connections of a group's data object: one record per
// IAdviseSink advised with a format, in the order of the advises, each with
// a connection value that is non-zero and unique among the live records.
// Records are only copied under the lock: the sinks are called by the
// subscription engine with no lock of the holder held.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com/ole/AtlCom.h"
#include "platform/com/ObjIdl.h"

// An enumerator over copies of the records (target device copied, sink
// referenced), positioned like its original when cloned.
using StatDataEnumerator = CComEnumSTATDATA;

class DataAdviseHolder {
public:
    struct CRecord {
        FORMATETC format{}; // never with a target device: the data object refuses one
        DWORD advf = 0;
        CComPtr<IAdviseSink> sink;
        DWORD connection = 0;
    };

    // Appends a record; the connection value goes to *connection.
    HRESULT Advise(const FORMATETC& format, DWORD advf, IAdviseSink* sink, DWORD* connection);
    // OLE_E_NOCONNECTION for 0 or a value no record carries.
    HRESULT Unadvise(DWORD connection);
    HRESULT EnumAdvise(IEnumSTATDATA** enumerator);
    // Copies of the records (sinks referenced), in advise order.
    std::vector<CRecord> Records();
    bool Empty();
    // The record of connection; false when none has it.
    bool Find(DWORD connection, CRecord* record);

private:
    std::mutex m_lock;
    std::vector<CRecord> m_records;
    DWORD m_lastConnection = 0;
};
