// The face that a tag keeps of each of its requesters (the subscription
// engine of a group): the rate at which the requester wants the tag polled
// and what kind of user it is. Called in-process by slot, from any thread.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IOPCTKRequester, 0xC14A7041, 0x9AEF, 0x11D5, 0xB0, 0xF5, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKRequester : IUnknown {
    STDMETHOD(GetUpdateRate)(DWORD* rateMs) PURE;
    STDMETHOD(IsForegroundUser)(BOOL* foreground) PURE;
    STDMETHOD(IsBackgroundUser)(BOOL* background) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKRequester, IID_IOPCTKRequester);
