// Client-side helpers of the DA tests, in this process or another: adding a
// group and reading its name back. Needs only the OPC declarations.
#pragma once

#include <string>

#include "platform/com/AtlCom.h"
#include "platform/com/TaskMem.h"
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

// The group's name, "?" when GetState fails.
inline std::u16string NameOf(IOPCGroupStateMgt* group)
{
    DWORD rate = 0, lcid = 0;
    BOOL active = FALSE;
    LPWSTR name = nullptr;
    LONG bias = 0;
    FLOAT deadband = 0;
    OPCHANDLE client = 0, server = 0;
    if (FAILED(group->GetState(&rate, &active, &name, &bias, &deadband, &lcid, &client, &server))) return u"?";
    std::u16string text(name);
    CoTaskMemFree(name);
    return text;
}

} // namespace da
