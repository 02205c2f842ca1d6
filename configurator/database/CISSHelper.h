// A growable in-memory byte stream (ISequentialStream) through which long
// binary values are handed to and from the database. Its reference count
// does not own it: the creator deletes it after use.
// One thread at a time.
#pragma once

#include "platform/com/ObjIdl.h"

namespace configdb {

class CISSHelper final : public ISequentialStream {
public:
    CISSHelper() = default;
    ~CISSHelper() { Free(); }
    CISSHelper(const CISSHelper&) = delete;
    CISSHelper& operator=(const CISSHelper&) = delete;

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override { return m_refs ? --m_refs : 0; }
    // S_FALSE when fewer than cb bytes were left.
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) override;

    void Free();
    ULONG GetSize() const { return m_size; }

private:
    BYTE* m_buffer = nullptr;
    ULONG m_size = 0;
    ULONG m_writePos = 0;
    ULONG m_refs = 0;
    ULONG m_readPos = 0;
};

} // namespace configdb
