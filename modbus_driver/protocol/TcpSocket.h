// ITcpSocket over platform/net: one client connection per device node, made
// by the Modbus scanner. Failures, time-outs and the peer's close mark it not
// connected, and the next Connect starts over with a fresh socket.
// Threads: whoever holds the lock (Lock/Unlock); the lock is a binary
// semaphore, so a surplus Unlock is ignored.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "modbus_driver/interfaces/ITcpSocket.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/net/TcpConnection.h"

namespace modbus {

class TcpSocket : public CComObjectRootEx<CComMultiThreadModel>, public ITcpSocket {
public:
    BEGIN_COM_MAP(TcpSocket)
    COM_INTERFACE_ENTRY(ITcpSocket)
    END_COM_MAP()

    STDMETHOD(Init)() override;
    STDMETHOD(SetPort)(WORD port) override;
    STDMETHOD(SetAddress)(LPCWSTR address) override;
    STDMETHOD(SetSendTimeout)(DWORD milliseconds) override;
    STDMETHOD(SetReceiveTimeout)(DWORD milliseconds) override;
    STDMETHOD(Connect)() override;
    STDMETHOD(Close)() override;
    STDMETHOD(Send)(DWORD length, const BYTE* data, DWORD* sent) override;
    STDMETHOD(Receive)(BYTE* buffer, DWORD size, DWORD* received) override;
    STDMETHOD(ReceiveWaiting)(BYTE* buffer, DWORD size, DWORD* received) override;
    STDMETHOD(GetAnswerIds)(DWORD* answerIds) override;
    STDMETHOD(SetAnswerIds)(DWORD answerIds) override;
    STDMETHOD(GetLastError)(DWORD* code) override;
    STDMETHOD(Lock)() override;
    STDMETHOD(Unlock)() override;

private:
    HRESULT Fail(DWORD error);

    std::string m_address;
    WORD m_port = 0;
    DWORD m_sendTimeoutMs = 0;
    DWORD m_receiveTimeoutMs = 0;
    DWORD m_peerAddress = 0;
    bool m_addressValid = false;
    net::CTcpConnection m_connection;
    DWORD m_lastError = 0;
    bool m_connected = false;
    bool m_established = false;    // a send has gone through on this connection
    bool m_nothingWaiting = false; // ReceiveWaiting found nothing since the last Receive
    bool m_answerStarted = false;  // a Receive took bytes since the last Send
    DWORD m_answerIds = kAnswerIdsUnknown;

    std::mutex m_lockState;
    std::condition_variable m_lockFree;
    bool m_locked = false;
};

} // namespace modbus
