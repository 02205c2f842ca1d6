// Holds a critical section for the length of a block: the constructor enters
// it, the destructor leaves it.
#pragma once

#include "platform/win/Windows.h"

class CCriticalSectionLock {
public:
    explicit CCriticalSectionLock(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(m_section); }
    ~CCriticalSectionLock() { LeaveCriticalSection(m_section); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION* m_section;
};

// Owns a critical section for an object's life, for the counted guards
// (CReadLock, CWriteLock) that enter it.
class CCriticalSectionOwner {
public:
    CCriticalSectionOwner() { InitializeCriticalSection(&m_section); }
    ~CCriticalSectionOwner() { DeleteCriticalSection(&m_section); }
    CCriticalSectionOwner(const CCriticalSectionOwner&) = delete;
    CCriticalSectionOwner& operator=(const CCriticalSectionOwner&) = delete;

    CRITICAL_SECTION* Get() { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};
