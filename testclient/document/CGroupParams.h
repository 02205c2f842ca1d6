// CGroupParams: the Group Parameters dialog's members and the calls that
// fill them from the group and apply them to it. User-interface thread.
#pragma once

#include <string>

#include "platform/opc/OpcDa.h"
#include "testclient/document/IClientUi.h"

namespace testclient {

struct CGroupParams {
    std::string name;
    DWORD updateRate = 0;
    bool active = false;
    FLOAT deadband = 0.0f;
    LONG timeBias = 0;
    DWORD lcid = 0;
    OPCHANDLE hClientGroup = 0;
    OPCHANDLE hServerGroup = 0;
};

// The group's state; on failure reported, and the members stay as they are.
void LoadGroupParams(IOPCGroupStateMgt* group, IClientUi& ui, CGroupParams& params);

// Sends the members to the group (the revised rate is written back). A
// deadband outside 0 to 100 is refused with a message and nothing is sent;
// returns false then.
bool ApplyGroupParams(IOPCGroupStateMgt* group, IClientUi& ui, CGroupParams& params);

} // namespace testclient
