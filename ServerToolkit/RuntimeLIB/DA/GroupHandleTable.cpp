#include "ServerToolkit/RuntimeLIB/DA/GroupHandleTable.h"

GroupHandleTable& GroupHandleTable::Process()
{
    // Never destroyed: groups may still be released by object-layer
    // workers while the process ends.
    static GroupHandleTable* table = new GroupHandleTable;
    return *table;
}

OPCHANDLE GroupHandleTable::Add(IOPCTKGroup* group)
{
    std::scoped_lock lock(m_lock);
    OPCHANDLE handle = m_lastHandle;
    do {
        if (++handle == 0) handle = 1;
    } while (m_groups.count(handle) != 0);
    m_lastHandle = handle;
    m_groups.emplace(handle, CComPtr<IOPCTKGroup>(group));
    return handle;
}

CComPtr<IOPCTKGroup> GroupHandleTable::Find(OPCHANDLE handle)
{
    std::scoped_lock lock(m_lock);
    auto found = m_groups.find(handle);
    return found == m_groups.end() ? CComPtr<IOPCTKGroup>() : found->second;
}

bool GroupHandleTable::Remove(OPCHANDLE handle)
{
    CComPtr<IOPCTKGroup> group;   // released after the lock: it may be the last reference
    std::scoped_lock lock(m_lock);
    auto found = m_groups.find(handle);
    if (found == m_groups.end()) return false;
    group = std::move(found->second);
    m_groups.erase(found);
    return true;
}

void GroupHandleTable::SetLastHandle(OPCHANDLE last)
{
    std::scoped_lock lock(m_lock);
    m_lastHandle = last;
}
