// The locks and thread models of the COM class templates: a recursive
// critical section, a lock that does nothing, and the models that say how an
// object counts its references and which lock it takes.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/win/ComErrors.h"
#include "platform/win/WinTypes.h"

// ---- Critical sections and thread models -----------------------------------

// A recursive lock, as a Win32 critical section is. Also usable with
// std::scoped_lock.
class CComCriticalSection {
public:
    HRESULT Init() { return S_OK; }
    HRESULT Term() { return S_OK; }
    HRESULT Lock()
    {
        m_sec.lock();
        return S_OK;
    }
    HRESULT Unlock()
    {
        m_sec.unlock();
        return S_OK;
    }
    void lock() { m_sec.lock(); }
    void unlock() { m_sec.unlock(); }
    bool try_lock() { return m_sec.try_lock(); }

private:
    std::recursive_mutex m_sec;
};

// The same, ready from construction to destruction.
class CComAutoCriticalSection : public CComCriticalSection {};

// A lock that does nothing, for objects of the single-threaded model.
class CComFakeCriticalSection {
public:
    HRESULT Init() { return S_OK; }
    HRESULT Term() { return S_OK; }
    HRESULT Lock() { return S_OK; }
    HRESULT Unlock() { return S_OK; }
    void lock() {}
    void unlock() {}
    bool try_lock() { return true; }
};

// Reference counts are atomic in both models: an apartment-threaded object
// may still be released by a thread that only holds a reference.
struct CComMultiThreadModelNoCS {
    static ULONG WINAPI Increment(LONG* p) { return ULONG(std::atomic_ref<LONG>(*p).fetch_add(1) + 1); }
    static ULONG WINAPI Decrement(LONG* p) { return ULONG(std::atomic_ref<LONG>(*p).fetch_sub(1) - 1); }
    using AutoCriticalSection = CComFakeCriticalSection;
    using CriticalSection = CComFakeCriticalSection;
    using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

struct CComMultiThreadModel {
    static ULONG WINAPI Increment(LONG* p) { return CComMultiThreadModelNoCS::Increment(p); }
    static ULONG WINAPI Decrement(LONG* p) { return CComMultiThreadModelNoCS::Decrement(p); }
    using AutoCriticalSection = CComAutoCriticalSection;
    using CriticalSection = CComCriticalSection;
    using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

struct CComSingleThreadModel {
    static ULONG WINAPI Increment(LONG* p) { return CComMultiThreadModelNoCS::Increment(p); }
    static ULONG WINAPI Decrement(LONG* p) { return CComMultiThreadModelNoCS::Decrement(p); }
    using AutoCriticalSection = CComFakeCriticalSection;
    using CriticalSection = CComFakeCriticalSection;
    using ThreadModelNoCS = CComSingleThreadModel;
};

using CComObjectThreadModel = CComMultiThreadModel;
using CComGlobalsThreadModel = CComMultiThreadModel;
