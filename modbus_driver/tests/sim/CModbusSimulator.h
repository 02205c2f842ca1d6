// A Modbus/TCP device for tests, built on libmodbus: serves coils, discrete
// inputs, holding and input registers (65536 of each, PDU addresses from 0)
// on 127.0.0.1 at a free port, logs every request frame it receives with
// when it arrived and when its answer left, and can misbehave on request (no
// answer, a late answer, an exception reply, a wrong unit, a short or split
// frame, a closed connection, bytes that are no answer, padding after an
// answer, an answer sent twice), and can answer under transaction ids other
// than the request's.
// Any thread may call it; one thread accepts and one serves each connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/net/SocketHandle.h"

struct _modbus;
struct _modbus_mapping_t;

namespace modbussim {

enum class Fault {
    None,
    NoAnswer,        // the request is read and never answered
    LateAnswer,      // answered after FaultSettings::delay, or once released
                     // (ReleaseHeldAnswers) when FaultSettings::hold is set
                     // (a hold set anew waits for the next release)
    ExceptionReply,  // exception FaultSettings::exceptionCode
    WrongUnit,       // answered as unit FaultSettings::unit
    ShortFrame,      // the answer without its last FaultSettings::cutBytes bytes
    SplitFrame,      // the answer in two pieces, FaultSettings::delay apart
    CloseConnection, // the connection is closed instead of an answer
    Garbage,         // bytes that are no Modbus/TCP frame instead of an answer
    PaddedAnswer,    // the answer, then FaultSettings::padBytes zero bytes
    DuplicateAnswer, // the answer twice
};

// The transaction id each answer carries.
enum class AnswerIds {
    Echo,     // the request's
    Fixed,    // FaultSettings::answerId
    Next,     // the request's + 1
    Previous, // the one of the request before on the connection (0 first)
};

struct FaultSettings {
    Fault fault = Fault::None;
    int count = -1; // requests it applies to; -1 for all
    std::chrono::milliseconds delay{0};
    bool hold = false;
    std::uint8_t exceptionCode = 2;
    std::uint8_t unit = 0;
    std::size_t cutBytes = 1;
    std::size_t splitAt = 7;
    std::size_t padBytes = 8;
    AnswerIds ids = AnswerIds::Echo;
    std::uint16_t answerId = 0;
    int after = 0; // requests answered as usual before the fault applies
};

class CModbusSimulator {
public:
    // Listens on 127.0.0.1: a free port, or the one given.
    explicit CModbusSimulator(std::uint16_t port = 0);
    ~CModbusSimulator();
    CModbusSimulator(const CModbusSimulator&) = delete;
    CModbusSimulator& operator=(const CModbusSimulator&) = delete;

    std::uint16_t Port() const { return m_port; }

    void SetCoil(std::uint16_t address, bool on);
    void SetDiscreteInput(std::uint16_t address, bool on);
    void SetHoldingRegister(std::uint16_t address, std::uint16_t value);
    void SetInputRegister(std::uint16_t address, std::uint16_t value);
    bool GetCoil(std::uint16_t address) const;
    std::uint16_t GetHoldingRegister(std::uint16_t address) const;

    void SetFault(const FaultSettings& settings);
    void ClearFault() { SetFault({}); }
    // Lets every answer held by a LateAnswer fault with hold go out.
    void ReleaseHeldAnswers();

    // Each holding register a request reads counts up by one after it is
    // answered (a late answer too), so that every read sees new values.
    void SetCountingReads(bool on);
    // For long runs: request frames are counted but not kept.
    void SetKeepFrames(bool keep);
    // Registers (holding and input) read by the requests answered so far.
    std::uint64_t RegistersRead() const;

    // Every request frame received so far (MBAP header included).
    std::vector<std::vector<std::uint8_t>> Requests() const;
    // When each of them was taken in (the values its answer holds are
    // those of that time).
    std::vector<std::chrono::steady_clock::time_point> RequestTimes() const;
    // When each one's last bytes reached the simulator's socket, as the
    // kernel noted it (to its clock tick, a few ms): unlike the times above,
    // not late by the simulator's own lag on a loaded machine.
    std::vector<std::chrono::steady_clock::time_point> ArrivalTimes() const;
    // When the last byte of each one's answer left; none for a request
    // not answered (yet).
    std::vector<std::optional<std::chrono::steady_clock::time_point>> AnswerTimes() const;
    // Whether more bytes were waiting on each one's connection before its
    // answer left: a client that sent again without waiting for it.
    std::vector<bool> SentBeforeAnswer() const;
    std::size_t RequestCount() const;
    void ClearRequests();
    // Waits until count requests have arrived; false when timeout ran out.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t ConnectionCount() const;
    // The connections still open (their client has not closed them).
    std::size_t OpenConnectionCount() const;

private:
    struct Connection;
    void AcceptLoop();
    void Serve(Connection& connection);
    FaultSettings TakeFault();
    void CountRead(const std::uint8_t* request, int length); // under m_lock, once answered
    void NoteAnswered(std::size_t index);                    // under m_lock
    void NoteWaiting(std::size_t index, int socket);
    bool CaptureReply(_modbus* context, const std::uint8_t* request, int length, std::vector<std::uint8_t>& reply,
                      bool exception, std::uint8_t exceptionCode);
    bool WaitUnlessStopping(std::chrono::milliseconds delay);
    bool WaitForRelease();

    _modbus* m_listenContext = nullptr;
    _modbus_mapping_t* m_mapping = nullptr;
    net::CSocketHandle m_listenSocket;
    std::uint16_t m_port = 0;

    mutable std::mutex m_lock; // guards everything below and the mapping
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_released = false;
    bool m_countingReads = false;
    bool m_keepFrames = true;
    std::size_t m_uncapturedRequests = 0; // counted while frames are not kept
    std::uint64_t m_registersRead = 0;
    FaultSettings m_fault;
    std::vector<std::vector<std::uint8_t>> m_requests;
    std::vector<std::chrono::steady_clock::time_point> m_requestTimes;
    std::vector<std::chrono::steady_clock::time_point> m_arrivalTimes;
    std::vector<std::optional<std::chrono::steady_clock::time_point>> m_answerTimes;
    std::vector<bool> m_sentBeforeAnswer;
    std::vector<std::unique_ptr<Connection>> m_connections;

    std::thread m_acceptThread;
};

} // namespace modbussim
