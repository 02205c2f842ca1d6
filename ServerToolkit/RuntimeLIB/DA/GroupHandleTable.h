// The group server handles of the whole process: every DA server object
// issues its groups' handles here, so a handle names one group in the
// process. Handles count up from 1, skip 0 and handles in use after they
// wrap. Each entry keeps a reference on its group.
//
// Threads: any; m_lock guards the table and is innermost (no call out
// while it is held, apart from releasing an entry's group after unlocking).
#pragma once

#include <map>
#include <mutex>

#include "ServerToolkit/RuntimeLIB/DA/IOPCTKGroup.h"
#include "platform/com/Atl.h"

class GroupHandleTable {
public:
    // The process's table.
    static GroupHandleTable& Process();

    // A new handle entered for group.
    OPCHANDLE Add(IOPCTKGroup* group);
    // The group of the handle with a reference, or null.
    CComPtr<IOPCTKGroup> Find(OPCHANDLE handle);
    // Takes the entry out; false when there was none.
    bool Remove(OPCHANDLE handle);
    // Where the next Add starts counting (tests reach the wrap with it).
    void SetLastHandle(OPCHANDLE last);

private:
    std::mutex m_lock;
    OPCHANDLE m_lastHandle = 0;
    std::map<OPCHANDLE, CComPtr<IOPCTKGroup>> m_groups;
};
