/*
 * Creates unnamed kernel objects with default security and keeps each handle in its wrapper, which
 * Close returns to the null state.
 */
#include "ServerToolkit/RuntimeLIB/base/SyncHandle.h"

void SyncHandle::Close()
{
    if (m_handle) CloseHandle(m_handle);
    // Null again, so a second Close does nothing.
    m_handle = nullptr;
}

BOOL SyncEvent::Create(BOOL manualReset)
{
    m_handle = CreateEventW(nullptr, manualReset, FALSE, nullptr);
    return m_handle != nullptr;
}

BOOL SyncMutex::Create(BOOL initialOwner)
{
    m_handle = CreateMutexW(nullptr, initialOwner, nullptr);
    return m_handle != nullptr;
}

BOOL SyncSemaphore::CreateWithCount(LONG initial, LONG maximum)
{
    m_handle = CreateSemaphoreW(nullptr, initial, maximum, nullptr);
    return m_handle != nullptr;
}
