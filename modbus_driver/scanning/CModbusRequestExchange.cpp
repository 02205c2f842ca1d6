// CModbusRequest::Execute and ExecuteWindow: requests and their answers on
// the device's connection, one or several in flight.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "modbus_driver/scanning/CModbusRequest.h"
#include "modbus_driver/scanning/CModbusTransaction.h"
#include "modbus_driver/interfaces/IModbusDeviceSettings.h"
#include "modbus_driver/interfaces/IModbusScanner.h"
#include "modbus_driver/protocol/ModbusFrame.h"
#include "platform/com/AtlCom.h"
#include "platform/win/WinTime.h"

namespace modbus {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxFrame = kMbapSize + kMaxMbapLength;

// The bytes the device sent on one connection, taken frame by frame; what
// follows one answer stays for the next.
class CAnswerReader {
public:
    CAnswerReader(ITcpSocket* socket, std::size_t answers) : m_socket(socket), m_bytes(answers * kMaxFrame) {}

    // Receives until at least n bytes wait to be taken, the deadline passes,
    // the device closes the connection or the socket fails: the count
    // waiting (error receives the socket's last error when it stopped).
    std::size_t Fill(std::size_t n, Clock::time_point deadline, DWORD* error)
    {
        if (m_begin + n > m_bytes.size()) {
            std::memmove(m_bytes.data(), m_bytes.data() + m_begin, Waiting());
            m_end -= m_begin;
            m_begin = 0;
        }
        while (Waiting() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            m_socket->SetReceiveTimeout(left > 0 ? DWORD(left) : 0);
            DWORD received = 0;
            m_socket->Receive(m_bytes.data() + m_end, DWORD(m_bytes.size() - m_end), &received);
            m_end += received;
            if (received == 0) {
                m_socket->GetLastError(error);
                break;
            }
        }
        return Waiting();
    }
    const BYTE* Front() const { return m_bytes.data() + m_begin; }
    std::size_t Waiting() const { return m_end - m_begin; }
    void Take(std::size_t n) { m_begin += std::min(n, Waiting()); }

private:
    ITcpSocket* m_socket;
    std::vector<BYTE> m_bytes;
    std::size_t m_begin = 0, m_end = 0;
};

}  // namespace

HRESULT CModbusRequest::Execute(IModbusScanner* scanner, IModbusDeviceSettings* device, ITcpSocket* socket,
                                std::unique_ptr<CModbusTransaction>& transaction)
{
    CModbusRequest* self = this;
    COutcome outcome;
    ExecuteWindow(scanner, device, socket, {&self, 1}, {&outcome, 1});
    transaction = std::move(outcome.transaction);
    return outcome.hr;
}

void CModbusRequest::ExecuteWindow(IModbusScanner* scanner, IModbusDeviceSettings* device, ITcpSocket* socket,
                                   std::span<CModbusRequest* const> requests, std::span<COutcome> outcomes)
{
    auto end = [](COutcome& outcome, HRESULT hr) {
        outcome.done = true;
        outcome.hr = hr;
        if (FAILED(hr))
            outcome.transaction.reset();
    };
    auto endAll = [&](HRESULT hr) {
        for (COutcome& outcome : outcomes)
            end(outcome, hr);
    };
    if (scanner == nullptr || device == nullptr || socket == nullptr)
        return endAll(E_POINTER);
    BYTE unit = 0;
    HRESULT hr = device->GetUnitAddress(&unit);
    if (FAILED(hr))
        return endAll(hr);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        outcomes[i] = COutcome{};
        outcomes[i].transaction = std::make_unique<CModbusTransaction>(*requests[i], unit, 0);
        outcomes[i].transaction->SetTimeStamp(now);
    }

    CComPtr<IModbusDevice> state;
    if (FAILED(hr = scanner->GetDevice(device, &state)))
        return endAll(hr);
    state->Lock();
    hr = state->IsAvailable();
    if (FAILED(hr) || hr == kDeviceSuspended) {
        state->Unlock();
        if (FAILED(hr))
            return endAll(hr);
        for (COutcome& outcome : outcomes)
            outcome.transaction->SetSuspended();
        return endAll(0);
    }
    // Each request gets its own transaction id, so that an answer left over
    // from an earlier request is never taken for this one's, and answers
    // find their requests whatever their order.
    std::vector<std::size_t> sending;
    MessageBuffer frames(requests.size() * kMaxFrame);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        WORD transactionId = 0;
        state->NextTransactionId(&transactionId);
        outcomes[i].transaction->SetTransactionId(transactionId);
        if (FAILED(hr = requests[i]->BuildFrame(transactionId))) {
            end(outcomes[i], hr);
            continue;
        }
        frames.Append(requests[i]->m_frame.Data(), requests[i]->m_frame.Size());
        sending.push_back(i);
    }
    if (sending.empty()) {
        state->Unlock();
        return;
    }
    // A request's end once the exchange got that far: a time-out counts
    // towards the device's suspension, a socket error ends it as a
    // communication error, anything received is checked as its answer.
    auto conclude = [&](std::size_t i, HRESULT exchanged, DWORD error) {
        state->ReportTimeout(exchanged == 1);
        CModbusTransaction& made = *outcomes[i].transaction;
        if (error != 0) {
            made.SetCommunicationError(error);
            return end(outcomes[i], exchanged);
        }
        end(outcomes[i], made.ProcessResponse());
    };

    socket->Lock();
    DWORD readTimeoutMs = 0, error = 0;
    hr = ConnectSocket(socket, device, &readTimeoutMs);
    if (FAILED(hr) || hr == 1) {
        if (FAILED(hr)) {
            end(outcomes[sending.front()], hr);
        } else {
            socket->GetLastError(&error);
            conclude(sending.front(), 1, error);
        }
        socket->Unlock();
        state->Unlock();
        return;
    }
    DWORD sent = 0;
    socket->Send(static_cast<DWORD>(frames.Size()), frames.Data(), &sent);
    socket->GetLastError(&error);
    if (sent == 0 || error != 0 || sent < frames.Size()) {
        // Part of a frame leaves the device's byte stream out of step:
        // start over on a new connection (the answer then counts as a
        // framing error).
        if (error == 0 && sent != 0)
            socket->Close();
        conclude(sending.front(), sent == 0 ? 1 : 0, error);
        socket->Unlock();
        state->Unlock();
        return;
    }
    DWORD pauseMs = 10;
    if (FAILED(device->GetSuspendPeriodBeforeRead(&pauseMs)))
        pauseMs = 10;
    if (pauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));

    CAnswerReader reader(socket, sending.size());
    std::size_t answered = 0;
    while (answered < sending.size()) {
        const std::size_t oldest =
            *std::find_if(sending.begin(), sending.end(), [&](std::size_t i) { return !outcomes[i].done; });
        const auto deadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs);
        std::size_t got = reader.Fill(kMbapSize, deadline, &error);
        if (got < kMbapSize) {
            outcomes[oldest].transaction->Frame().Append(reader.Front(), got);
            conclude(oldest, got == 0 ? 1 : 0, error);
            break;
        }
        const BYTE* header = reader.Front();
        const WORD id = static_cast<WORD>(header[0] << 8 | header[1]);
        const WORD protocol = static_cast<WORD>(header[2] << 8 | header[3]);
        const WORD length = static_cast<WORD>(header[4] << 8 | header[5]);
        auto match = std::find_if(sending.begin(), sending.end(), [&](std::size_t i) {
            return !outcomes[i].done && outcomes[i].transaction->TransactionId() == id;
        });
        if (match == sending.end() || protocol != 0 || length < 2 || length > kMaxMbapLength) {
            // No answer to a request in flight: what follows cannot be trusted.
            outcomes[oldest].transaction->Frame().Append(header, kMbapSize);
            socket->Close();
            conclude(oldest, 0, 0);
            break;
        }
        const std::size_t size = kMbapSize + length;
        got = reader.Fill(size, deadline, &error);
        outcomes[*match].transaction->Frame().Append(reader.Front(), std::min(got, size));
        reader.Take(size);
        conclude(*match, 0, got < size ? error : 0);
        if (got < size)
            break;
        ++answered;
    }
    // More than the answers: the device's stream is out of step.
    if (answered == sending.size() && reader.Waiting() > 0)
        socket->Close();
    socket->Unlock();
    state->Unlock();
}

HRESULT CModbusRequest::ConnectSocket(ITcpSocket* socket, IModbusDeviceSettings* device, DWORD* readTimeoutMs)
{
    DWORD writeTimeoutMs = 0;
    HRESULT hr = device->GetReadTimeout(readTimeoutMs);
    if (SUCCEEDED(hr))
        hr = device->GetWriteTimeout(&writeTimeoutMs);
    if (FAILED(hr))
        return hr;
    if (FAILED(socket->SetReceiveTimeout(*readTimeoutMs)) || FAILED(socket->SetSendTimeout(writeTimeoutMs)))
        return E_FAIL;
    hr = socket->Connect();
    return FAILED(hr) ? E_FAIL : hr;
}

}  // namespace modbus
