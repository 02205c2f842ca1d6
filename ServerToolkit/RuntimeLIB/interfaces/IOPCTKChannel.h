// A channel: polls a batch of (tag, sub-item) pairs at one rate with its own
// read operation, as a periodic task of the DA scheduler. Called in-process
// by slot: the scanner sets it up, tags queue their pairs from any thread,
// the task runs Tick.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

struct IOPCTKScanner;
struct IOPCTKTag;

DEFINE_GUID(IID_IOPCTKChannel, 0x381F81C1, 0x60E4, 0x11D5, 0xB0, 0xF0, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

// QueueAdd on a channel that stopped polling (its last pair left): the tag
// attaches to a new channel.
inline constexpr HRESULT kChannelStopped = E_ABORT;

struct IOPCTKChannel : IUnknown {
    STDMETHOD(Start)() PURE;
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) PURE;
    // The period is never below 2 ms.
    STDMETHOD(SetRate)(DWORD rateMs) PURE;
    STDMETHOD(SetName)(LPCWSTR name) PURE;
    STDMETHOD(GetRate)(DWORD* rateMs) PURE;
    // The pairs it polls and those queued for its next tick; S_FALSE and
    // count untouched while the channel does not run.
    STDMETHOD(GetTagCount)(DWORD* count) PURE;
    // Pairs for the next tick; a pair queued twice is polled twice.
    // kChannelStopped once the channel has stopped polling.
    STDMETHOD(QueueAdd)(IOPCTKTag* tag, DWORD subItemId) PURE;
    STDMETHOD(QueueRemove)(IOPCTKTag* tag, DWORD subItemId) PURE;
    STDMETHOD(RemoveTag)(IOPCTKTag* tag) PURE;
    // The next tick hands the whole set to the operation again.
    STDMETHOD(Wake)() PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(Tick)() PURE;
    STDMETHOD(Schedule)() PURE;
    STDMETHOD(Unschedule)() PURE;
};
DECLARE_INTERFACE_IID(IOPCTKChannel, IID_IOPCTKChannel);
