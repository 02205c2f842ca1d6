/*
 * Keeps written bytes in one task-memory block and hands them out again in order. Write appends at
 * the end and Read advances a position of its own, so reading neither shrinks the block nor
 * disturbs later writes. Free drops the block and sets the size, both positions and the reference
 * count to zero.
 */
#include "configurator/database/CISSHelper.h"

#include <algorithm>
#include <cstring>

#include "platform/com/oleaut/TaskMem.h"

namespace configdb {

HRESULT CISSHelper::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_ISequentialStream) return E_NOINTERFACE;
    *ppv = static_cast<ISequentialStream*>(this);
    AddRef();
    return S_OK;
}

HRESULT CISSHelper::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    if (pcbWritten) *pcbWritten = 0;
    if (cb == 0) return S_OK;
    auto* grown = static_cast<BYTE*>(CoTaskMemRealloc(m_buffer, size_t(m_size) + cb));
    if (grown == nullptr) {
        // A failed CoTaskMemRealloc leaves the old block allocated, so it is released here; the
        // bytes written earlier go with it.
        Free();
        return E_OUTOFMEMORY;
    }
    m_buffer = grown;
    std::memcpy(m_buffer + m_writePos, pv, cb);
    m_writePos += cb;
    m_size += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}

HRESULT CISSHelper::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (pcbRead) *pcbRead = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    if (m_readPos >= m_size) return S_FALSE;
    // With m_size 10 and m_readPos 8, a request for 4 bytes copies 2 and returns S_FALSE.
    const ULONG n = std::min(cb, m_size - m_readPos);
    std::memcpy(pv, m_buffer + m_readPos, n);
    m_readPos += n;
    if (pcbRead) *pcbRead = n;
    return n == cb ? S_OK : S_FALSE;
}

void CISSHelper::Free()
{
    CoTaskMemFree(m_buffer);
    m_buffer = nullptr;
    m_size = m_writePos = m_readPos = m_refs = 0;
}

} // namespace configdb
