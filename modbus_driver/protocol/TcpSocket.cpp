#include "modbus_driver/protocol/TcpSocket.h"

#include "platform/net/SocketErrors.h"
#include "platform/win/WinString.h"

namespace modbus {

STDMETHODIMP TcpSocket::Init()
{
    m_addressValid = net::CTcpConnection::ParseIPv4(m_address.c_str(), &m_peerAddress);
    const DWORD error = m_connection.Open();
    if (error != 0) {
        m_lastError = error;
        return E_FAIL;
    }
    return S_OK;
}

STDMETHODIMP TcpSocket::SetPort(WORD port)
{
    m_port = port;
    return S_OK;
}

STDMETHODIMP TcpSocket::SetAddress(LPCWSTR address)
{
    if (address == nullptr) return E_POINTER;
    m_address = win::Utf16ToUtf8(address);
    return S_OK;
}

STDMETHODIMP TcpSocket::SetSendTimeout(DWORD milliseconds)
{
    m_sendTimeoutMs = milliseconds;
    return S_OK;
}

STDMETHODIMP TcpSocket::SetReceiveTimeout(DWORD milliseconds)
{
    m_receiveTimeoutMs = milliseconds;
    return S_OK;
}

STDMETHODIMP TcpSocket::Connect()
{
    if (m_connected) return S_OK;
    m_connection.Close();
    m_established = false;
    m_nothingWaiting = false;
    m_answerIds = kAnswerIdsUnknown;
    Init();
    // An address that is no IPv4 text cannot be reached.
    const DWORD error = !m_addressValid          ? net::WSAEADDRNOTAVAIL
                        : !m_connection.IsOpen() ? m_lastError
                                                 : m_connection.Connect(m_peerAddress, m_port);
    m_lastError = error;
    if (error != 0) return 1;
    m_connected = true;
    return S_OK;
}

STDMETHODIMP TcpSocket::Close()
{
    // Also forgets the connection, so that the next Connect makes a new one.
    m_connection.Close();
    m_connected = false;
    m_established = false;
    return S_OK;
}

HRESULT TcpSocket::Fail(DWORD error)
{
    m_lastError = error;
    m_connected = false;
    m_established = false;
    return E_FAIL;
}

STDMETHODIMP TcpSocket::Send(DWORD length, const BYTE* data, DWORD* sent)
{
    if (sent == nullptr || (data == nullptr && length > 0)) return E_POINTER;
    *sent = 0;
    // An established connection takes a request at once; a new one is
    // waited for first (it is writable once connected).
    std::size_t count = 0;
    DWORD error = m_established ? m_connection.Send(data, length, &count) : net::WSAEWOULDBLOCK;
    if (error == net::WSAEWOULDBLOCK) {
        if ((error = m_connection.WaitWritable(m_sendTimeoutMs)) != 0) return Fail(error);
        error = m_connection.Send(data, length, &count);
    }
    if (error != 0) return Fail(error);
    m_established = true;
    m_answerStarted = false;
    m_lastError = 0;
    *sent = static_cast<DWORD>(count);
    return count == length ? S_OK : E_FAIL;
}

STDMETHODIMP TcpSocket::Receive(BYTE* buffer, DWORD size, DWORD* received)
{
    if (received == nullptr || (buffer == nullptr && size > 0)) return E_POINTER;
    *received = 0;
    // Bytes already there need no wait; otherwise one wait, one receive.
    // When nothing was there just before a request went, its answer is
    // waited for at once.
    std::size_t count = 0;
    DWORD error = m_nothingWaiting ? net::WSAEWOULDBLOCK : m_connection.ReceiveReady(buffer, size, &count);
    m_nothingWaiting = false;
    if (error == net::WSAEWOULDBLOCK) {
        // Waiting for the rest of an answer: the device may hold it until
        // the part that came is acknowledged.
        if (m_answerStarted) m_connection.AcknowledgeNow();
        if ((error = m_connection.WaitReadable(m_receiveTimeoutMs)) != 0) return Fail(error);
        error = m_connection.Receive(buffer, size, &count);
    }
    if (error != 0) return Fail(error);
    if (count == 0 && size > 0) return Fail(0); // the device closed the connection
    m_lastError = 0;
    m_answerStarted = true;
    *received = static_cast<DWORD>(count);
    return count == size ? S_OK : E_FAIL;
}

STDMETHODIMP TcpSocket::ReceiveWaiting(BYTE* buffer, DWORD size, DWORD* received)
{
    if (received == nullptr || (buffer == nullptr && size > 0)) return E_POINTER;
    *received = 0;
    if (!m_connected || !m_established) return S_OK;
    std::size_t count = 0;
    const DWORD error = m_connection.ReceiveReady(buffer, size, &count);
    m_nothingWaiting = error == net::WSAEWOULDBLOCK;
    if (m_nothingWaiting) return S_OK;
    if (error != 0) return Fail(error);
    if (count == 0 && size > 0) return Fail(0); // the device closed the connection
    *received = static_cast<DWORD>(count);
    return S_OK;
}

STDMETHODIMP TcpSocket::GetAnswerIds(DWORD* answerIds)
{
    if (answerIds == nullptr) return E_POINTER;
    *answerIds = m_answerIds;
    return S_OK;
}

STDMETHODIMP TcpSocket::SetAnswerIds(DWORD answerIds)
{
    m_answerIds = answerIds;
    return S_OK;
}

STDMETHODIMP TcpSocket::GetLastError(DWORD* code)
{
    if (code == nullptr) return E_POINTER;
    *code = m_lastError;
    return S_OK;
}

STDMETHODIMP TcpSocket::Lock()
{
    std::unique_lock lock(m_lockState);
    m_lockFree.wait(lock, [this] { return !m_locked; });
    m_locked = true;
    return S_OK;
}

STDMETHODIMP TcpSocket::Unlock()
{
    {
        std::scoped_lock lock(m_lockState);
        m_locked = false;
    }
    m_lockFree.notify_one();
    return S_OK;
}

} // namespace modbus
