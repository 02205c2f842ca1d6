// One client TCP connection to one Modbus/TCP device. Lock/Unlock serialise
// its users; every other operation expects the lock held (or the socket not
// yet shared).
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_ITcpSocket, 0x49397E76, 0x63A5, 0x4EBB, 0x86, 0x53, 0xE4, 0x21, 0x7A, 0xA9, 0xAE, 0x71);

// How the device on a connection numbers its answers.
inline constexpr DWORD kAnswerIdsUnknown = 0; // no answer yet
inline constexpr DWORD kAnswerIdsEchoed = 1;  // each carries its request's transaction id
inline constexpr DWORD kAnswerIdsOwn = 2;     // ids of the device's own (0, a fixed one, ...)

struct ITcpSocket : IUnknown {
    // A fresh non-blocking socket for the address and port set before.
    STDMETHOD(Init)() PURE;
    STDMETHOD(SetPort)(WORD port) PURE;
    // A dotted-decimal IPv4 address; no name resolution.
    STDMETHOD(SetAddress)(LPCWSTR address) PURE;
    STDMETHOD(SetSendTimeout)(DWORD milliseconds) PURE;
    STDMETHOD(SetReceiveTimeout)(DWORD milliseconds) PURE;
    // S_OK when connected or connecting; 1 when the attempt failed.
    STDMETHOD(Connect)() PURE;
    // Closes the connection; the next Connect makes a new one.
    STDMETHOD(Close)() PURE;
    // One wait for the send time-out, one send: S_OK when every byte went.
    STDMETHOD(Send)(DWORD length, const BYTE* data, DWORD* sent) PURE;
    // One wait for the receive time-out, one receive: S_OK when exactly
    // size bytes came.
    STDMETHOD(Receive)(BYTE* buffer, DWORD size, DWORD* received) PURE;
    // What has arrived and not been read, without waiting: nothing before a
    // send has gone through on the connection. The device's close or a
    // failure marks the socket not connected.
    STDMETHOD(ReceiveWaiting)(BYTE* buffer, DWORD size, DWORD* received) PURE;
    // How the device on this connection numbers its answers, as its user
    // found it (kAnswerIds*); every new connection starts unknown.
    STDMETHOD(GetAnswerIds)(DWORD* answerIds) PURE;
    STDMETHOD(SetAnswerIds)(DWORD answerIds) PURE;
    // 0, a socket error code, or 1121 for a time-out.
    STDMETHOD(GetLastError)(DWORD* code) PURE;
    STDMETHOD(Lock)() PURE;
    STDMETHOD(Unlock)() PURE;
};
DECLARE_INTERFACE_IID(ITcpSocket, IID_ITcpSocket);
