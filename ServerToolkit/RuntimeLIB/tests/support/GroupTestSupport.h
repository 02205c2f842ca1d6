// Client-side helpers of the DA tests, in this process or another: adding a
// group and reading its name back. Needs only the OPC declarations.
#pragma once

#include <string>

#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/Opc.h"

namespace da {

struct CAddedGroup {
    HRESULT hr = E_FAIL;
    OPCHANDLE handle = 0;
    DWORD revisedRate = 0;
    CComPtr<IOPCGroupStateMgt> group;
};

// An active group with client handle 7 and LCID 0x409; bias and deadband
// as given (null: the server's defaults).
inline CAddedGroup AddGroup(IOPCServer* server, LPCWSTR name, DWORD rate, FLOAT* deadband = nullptr,
                            LONG* bias = nullptr)
{
    CAddedGroup added;
    IUnknown* unknown = nullptr;
    added.hr = server->AddGroup(name, TRUE, rate, 7, bias, deadband, 0x409, &added.handle, &added.revisedRate,
                                IID_IOPCGroupStateMgt, &unknown);
    added.group.Attach(static_cast<IOPCGroupStateMgt*>(unknown));
    return added;
}

// What GetState tells of a group.
struct CGroupState {
    HRESULT hr = E_FAIL;
    DWORD rate = 0;
    std::u16string name;
};
inline CGroupState StateOf(IOPCGroupStateMgt* group)
{
    CGroupState state;
    DWORD lcid = 0;
    BOOL active = FALSE;
    LPWSTR name = nullptr;
    LONG bias = 0;
    FLOAT deadband = 0;
    OPCHANDLE client = 0, server = 0;
    state.hr = group->GetState(&state.rate, &active, &name, &bias, &deadband, &lcid, &client, &server);
    if (SUCCEEDED(state.hr)) state.name = name;
    CoTaskMemFree(name);
    return state;
}

// The group's name, "?" when GetState fails.
inline std::u16string NameOf(IOPCGroupStateMgt* group)
{
    const CGroupState state = StateOf(group);
    return SUCCEEDED(state.hr) ? state.name : u"?";
}

} // namespace da
