// Thin wrappers of kernel objects: each forwards to one call and reports its
// result. A wrapper holds one handle (null until created); its destructor
// does nothing: the owner closes the handle explicitly with Close, after the
// last use by any thread. As thread-safe as the objects they wrap.
#pragma once

#include "platform/win/Windows.h"

class SyncHandle {
public:
    SyncHandle() = default;
    ~SyncHandle() = default;
    SyncHandle(const SyncHandle&) = delete;
    SyncHandle& operator=(const SyncHandle&) = delete;

    HANDLE Handle() const { return m_handle; }
    // WaitForSingleObject on the handle: its result.
    DWORD Wait(DWORD ms) const { return WaitForSingleObject(m_handle, ms); }
    void Close();

protected:
    HANDLE m_handle = nullptr;
};

class SyncEvent : public SyncHandle {
public:
    // An unnamed event, not signalled; nonzero on success.
    BOOL Create(BOOL manualReset);
    BOOL Set() { return SetEvent(m_handle); }
    BOOL Reset() { return ResetEvent(m_handle); }
    // A wait with time-out 0 (which consumes the signal of an auto-reset event).
    bool IsSignaled() const { return Wait(0) == WAIT_OBJECT_0; }
};

class SyncMutex : public SyncHandle {
public:
    BOOL Create(BOOL initialOwner);
    BOOL Release() { return ReleaseMutex(m_handle); }
};

class SyncSemaphore : public SyncHandle {
public:
    // Initial count 0.
    BOOL Create(LONG maximum) { return CreateWithCount(0, maximum); }
    BOOL CreateWithCount(LONG initial, LONG maximum);
    BOOL Release(LONG count) { return ReleaseSemaphore(m_handle, count, nullptr); }
};
