// CModbusRequest::Execute and its steps: one request and its answer on the
// device's connection, under the device's transaction lock.
#include <chrono>
#include <thread>

#include "modbus_driver/scanning/CModbusRequest.h"
#include "modbus_driver/scanning/CModbusTransaction.h"
#include "modbus_driver/interfaces/IModbusDeviceSettings.h"
#include "modbus_driver/interfaces/IModbusScanner.h"
#include "modbus_driver/protocol/ModbusFrame.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/win/WinTime.h"

namespace modbus {

namespace {

using Clock = std::chrono::steady_clock;

// SendRequest: part of the frame went out, and the connection was dropped.
constexpr HRESULT kPartlySent = 2;

// Receives into data (capacity bytes) until at least n bytes are there, the
// deadline passes, the device closes the connection or the socket fails:
// the count received.
std::size_t ReceiveAtLeast(ITcpSocket* socket, BYTE* data, std::size_t n, std::size_t capacity,
                           Clock::time_point deadline, DWORD* error)
{
    std::size_t total = 0;
    while (total < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        socket->SetReceiveTimeout(left > 0 ? DWORD(left) : 0);
        DWORD received = 0;
        socket->Receive(data + total, DWORD(capacity - total), &received);
        total += received;
        if (received == 0) {
            socket->GetLastError(error);
            break;
        }
    }
    return total;
}

// Bytes that came after the last answer was taken belong to no request:
// padding is dropped; a header (an answer sent twice) or more than a frame
// puts the device's stream out of step, and the request goes on a new
// connection.
void DropWaitingBytes(ITcpSocket* socket)
{
    BYTE bytes[kReceiveBufferSize];
    DWORD received = 0;
    if (socket->ReceiveWaiting(bytes, sizeof bytes, &received) != S_OK || received == 0) return;
    if (received == sizeof bytes || IsAnswerHeader(bytes, received)) socket->Close();
}

} // namespace

HRESULT CModbusRequest::Execute(IModbusScanner* scanner, IModbusDeviceSettings* device, ITcpSocket* socket,
                                std::unique_ptr<CModbusTransaction>& transaction, const WhileAnswered& whileAnswered)
{
    transaction.reset();
    if (scanner == nullptr || device == nullptr || socket == nullptr) return E_POINTER;
    BYTE unit = 0;
    HRESULT hr = device->GetUnitAddress(&unit);
    if (FAILED(hr)) return hr;
    auto made = std::make_unique<CModbusTransaction>(*this, unit);

    CComPtr<IModbusDevice> state;
    if (FAILED(hr = scanner->GetDevice(device, &state))) return hr;
    // One request of the device at a time, whichever operation sends it.
    state->Lock();
    // Stamped in the device's order: a later stamp is a later reading.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    made->SetTimeStamp(now);
    hr = state->IsAvailable();
    if (FAILED(hr) || hr == kDeviceSuspended) {
        state->Unlock();
        if (FAILED(hr)) return hr;
        made->SetSuspended();
        transaction = std::move(made);
        return 0;
    }
    // Each request gets its own transaction id, so that a stray answer of a
    // device that echoes ids is never taken for this one's.
    WORD transactionId = 0;
    state->NextTransactionId(&transactionId);
    if (FAILED(hr = BuildFrame(transactionId))) {
        state->Unlock();
        return hr;
    }
    DWORD error = 0;
    socket->Lock();
    const HRESULT exchanged = Exchange(socket, device, m_frame, made->Frame(), transactionId, &error, whileAnswered);
    socket->Unlock();
    if (FAILED(exchanged)) {
        state->Unlock();
        return exchanged;
    }
    state->ReportTimeout(exchanged == 1);
    state->Unlock();
    if (error != 0) {
        made->SetCommunicationError(error);
        transaction = std::move(made);
        return exchanged;
    }
    hr = made->ProcessResponse();
    if (FAILED(hr)) return hr;
    transaction = std::move(made);
    return hr;
}

HRESULT CModbusRequest::Exchange(ITcpSocket* socket, IModbusDeviceSettings* device, const MessageBuffer& frame,
                                 MessageBuffer& response, WORD transactionId, DWORD* error,
                                 const WhileAnswered& whileAnswered)
{
    *error = 0;
    DropWaitingBytes(socket);
    DWORD readTimeoutMs = 0;
    HRESULT hr = ConnectSocket(socket, device, &readTimeoutMs);
    if (FAILED(hr)) return hr;
    if (hr == 1) {
        socket->GetLastError(error);
        return 1;
    }
    hr = SendRequest(socket, frame, error);
    if (hr == kPartlySent) return 0;
    if (*error != 0 || hr == 1) return hr;
    // The device's pause between a request and the reading of its answer.
    DWORD pauseMs = 10;
    if (FAILED(device->GetSuspendPeriodBeforeRead(&pauseMs))) pauseMs = 10;
    const Clock::time_point sent = pauseMs > 0 ? Clock::now() : Clock::time_point{};
    if (whileAnswered) whileAnswered();
    if (pauseMs > 0) std::this_thread::sleep_until(sent + std::chrono::milliseconds(pauseMs));
    return ReceiveResponse(socket, response, transactionId, readTimeoutMs, error);
}

HRESULT CModbusRequest::ConnectSocket(ITcpSocket* socket, IModbusDeviceSettings* device, DWORD* readTimeoutMs)
{
    DWORD writeTimeoutMs = 0;
    HRESULT hr = device->GetReadTimeout(readTimeoutMs);
    if (SUCCEEDED(hr)) hr = device->GetWriteTimeout(&writeTimeoutMs);
    if (FAILED(hr)) return hr;
    if (FAILED(socket->SetReceiveTimeout(*readTimeoutMs)) || FAILED(socket->SetSendTimeout(writeTimeoutMs)))
        return E_FAIL;
    hr = socket->Connect();
    return FAILED(hr) ? E_FAIL : hr;
}

HRESULT CModbusRequest::SendRequest(ITcpSocket* socket, const MessageBuffer& frame, DWORD* error)
{
    DWORD sent = 0;
    socket->Send(static_cast<DWORD>(frame.Size()), frame.Data(), &sent);
    socket->GetLastError(error);
    if (sent == 0) return 1;
    // Part of a frame leaves the device's byte stream out of step: the next
    // request starts on a new connection (this one's answer counts as a
    // framing error).
    if (*error == 0 && sent < frame.Size()) {
        socket->Close();
        return kPartlySent;
    }
    return 0;
}

HRESULT CModbusRequest::ReceiveResponse(ITcpSocket* socket, MessageBuffer& response, WORD transactionId,
                                        DWORD timeoutMs, DWORD* error)
{
    response.Clear();
    *error = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // One answer is outstanding: take what is there up to the largest
    // frame, then the rest of the frame its header announces.
    BYTE frame[kMbapSize + kMaxMbapLength];
    std::size_t got = ReceiveAtLeast(socket, frame, kMbapSize, sizeof frame, deadline, error);
    if (got < kMbapSize) {
        response.Append(frame, got);
        return got == 0 ? 1 : 0;
    }
    const WORD id = static_cast<WORD>(frame[0] << 8 | frame[1]);
    const WORD length = static_cast<WORD>(frame[4] << 8 | frame[5]);
    DWORD answerIds = kAnswerIdsUnknown;
    socket->GetAnswerIds(&answerIds);
    if (!IsAnswerHeader(frame, got) || (answerIds == kAnswerIdsEchoed && id != transactionId)) {
        // Not the answer to this request: what follows cannot be trusted,
        // and the next request starts on a new connection.
        response.Append(frame, kMbapSize);
        socket->Close();
        return 0;
    }
    // The first answer on a connection can only be its first request's:
    // whether it carries that request's id tells how the device numbers
    // its answers for as long as the connection lasts.
    if (answerIds == kAnswerIdsUnknown) {
        answerIds = id == transactionId ? kAnswerIdsEchoed : kAnswerIdsOwn;
        socket->SetAnswerIds(answerIds);
    }
    const std::size_t size = kMbapSize + length;
    if (got < size) got += ReceiveAtLeast(socket, frame + got, size - got, size - got, deadline, error);
    if (got > size) {
        // Bytes after the answer: padding is dropped. A second frame puts
        // the stream out of step (the next request starts on a new
        // connection), and from a device that does not echo ids either of
        // the two may be the answer, so neither is taken.
        const bool twoFrames = IsAnswerHeader(frame + size, got - size);
        if (twoFrames) socket->Close();
        got = twoFrames && answerIds != kAnswerIdsEchoed ? kMbapSize : size;
    }
    response.Append(frame, got);
    return 0;
}

} // namespace modbus
