// The one lock of the address-space tree and the two counted guards through
// which the runtime enters it, or an object's own critical section.
//
// TreeLock is a re-entrant critical section for the whole process: it guards
// every field of every node, the child maps of all branches and the node map
// of the address space. CReadLock and CWriteLock both enter their section
// exclusively; they differ only in which counters move (getters use the
// first, setters, additions and removals the second), so a read guard inside
// a write guard on one thread simply nests.
#pragma once

#include "platform/win/Windows.h"

// The section of the tree; ready before any runtime code runs and deleted
// once at program exit.
CRITICAL_SECTION* TreeLock();

// A count that moves whenever a node's change sequence changes (a reload
// gave it a new one, or it was deleted). A reader that saw the same count
// before finds every sequence as it was, without entering the tree.
ULONG TreeSequenceChanges();
void NoteTreeSequenceChange();

class CReadLock {
public:
    explicit CReadLock(CRITICAL_SECTION* section);
    ~CReadLock();
    CReadLock(const CReadLock&) = delete;
    CReadLock& operator=(const CReadLock&) = delete;

    static LONG GetLiveCount();
    static LONG GetTotalCount();

private:
    CRITICAL_SECTION* m_section;
};

class CWriteLock {
public:
    explicit CWriteLock(CRITICAL_SECTION* section);
    ~CWriteLock();
    CWriteLock(const CWriteLock&) = delete;
    CWriteLock& operator=(const CWriteLock&) = delete;

    static LONG GetLiveCount();
    static LONG GetTotalCount();

private:
    CRITICAL_SECTION* m_section;
};
