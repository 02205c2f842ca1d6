#include "CModbusSimulator.h"

#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

namespace modbussim {

namespace {

// The log index of a request whose frame is not kept.
constexpr std::size_t kNotLogged = ~std::size_t(0);

// When data last reached the socket, from the kernel's count of the
// milliseconds since; now when it cannot tell.
std::chrono::steady_clock::time_point ArrivedAt(int socket)
{
    const auto now = std::chrono::steady_clock::now();
    tcp_info info{};
    socklen_t size = sizeof info;
    // The kernel's figure is of the last data on the socket: if it says 15, the result is 15 ms
    // before now. When a second request already waits behind the one just read, the time is that
    // of the second.
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return now;
    return now - std::chrono::milliseconds(info.tcpi_last_data_recv);
}

} // namespace

// One accepted client. The socket is kept here as well as in the context because CaptureReply
// points the context at another socket for a while; sends and shutdowns must reach the client's
// own.
struct CModbusSimulator::Connection {
    modbus_t* context = nullptr;
    int socket = -1;
    bool open = true; // under m_lock
    std::thread thread;
};

CModbusSimulator::CModbusSimulator(std::uint16_t port)
{
    m_listenContext = modbus_new_tcp("127.0.0.1", port);
    // Each table has 65536 entries, one for every 16-bit address, so the setters and getters can
    // index with any std::uint16_t without a range check.
    m_mapping = modbus_mapping_new(0x10000, 0x10000, 0x10000, 0x10000);
    if (m_listenContext == nullptr || m_mapping == nullptr) throw std::runtime_error("modbus simulator: out of memory");
    // One simulator stands for every device of a test, up to a hundred of
    // which connect at once: a short queue would drop their connects.
    const int listenSocket = modbus_tcp_listen(m_listenContext, 256);
    if (listenSocket < 0) throw std::runtime_error("modbus simulator: cannot listen");
    m_listenSocket.Reset(listenSocket);
    // Asked of the socket, since with port 0 the system picks the number.
    m_port = net::LocalPort(listenSocket);
    // Started last, because AcceptLoop uses the listening socket, the port and the contexts at
    // once.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

CModbusSimulator::~CModbusSimulator()
{
    {
        // Setting the flag and shutting the sockets down under one lock leaves no gap for
        // AcceptLoop: a client is either in m_connections by now and shut down here, or is turned
        // away once m_stopping is seen.
        std::scoped_lock lock(m_lock);
        m_stopping = true;
        for (auto& connection : m_connections) net::ShutdownSocket(connection->socket);
    }
    // Wakes threads that sit in a delayed or held answer; the shutdowns wake those blocked in a
    // receive or an accept.
    m_changed.notify_all();
    net::ShutdownSocket(m_listenSocket.Get());
    // After this join nothing adds to m_connections, so the loop below can go without m_lock. It
    // must not hold it, as each serving thread takes the lock once more before it ends.
    m_acceptThread.join();
    for (auto& connection : m_connections) {
        connection->thread.join();
        modbus_close(connection->context);
        modbus_free(connection->context);
    }
    m_listenSocket.Reset();
    modbus_free(m_listenContext);
    // Freed only after the serving threads have ended, since they answer from the tables.
    modbus_mapping_free(m_mapping);
}

void CModbusSimulator::AcceptLoop()
{
    for (;;) {
        // A copy, because modbus_tcp_accept takes a pointer to the descriptor; m_listenSocket
        // keeps its own value.
        int listenSocket = m_listenSocket.Get();
        const int socket = modbus_tcp_accept(m_listenContext, &listenSocket);
        std::scoped_lock lock(m_lock);
        if (m_stopping || socket < 0) {
            if (socket >= 0) net::CSocketHandle closeIt(socket);
            if (m_stopping) return;
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->context = modbus_new_tcp("127.0.0.1", m_port);
        connection->socket = socket;
        modbus_set_socket(connection->context, socket);
        // Refers to the Connection itself, not to the pointer that is moved on the next line, so
        // it stays good while m_connections grows.
        Connection& served = *connection;
        m_connections.push_back(std::move(connection));
        served.thread = std::thread([this, &served] {
            Serve(served);
            std::scoped_lock closed(m_lock);
            // Only marks the end of service. The entry and its socket stay until the destructor,
            // which still shuts down, joins and closes them.
            served.open = false;
        });
        m_changed.notify_all();
    }
}

// Gives the settings for one request and counts them down, across all connections together. With
// after 2 and count 1, two requests get default settings, the third gets the fault, and then
// m_fault is back to its defaults. A count of 0 keeps the fault until SetFault replaces it.
FaultSettings CModbusSimulator::TakeFault()
{
    std::scoped_lock lock(m_lock);
    if (m_fault.after > 0) {
        --m_fault.after;
        return {};
    }
    FaultSettings current = m_fault;
    if (m_fault.count > 0 && --m_fault.count == 0) m_fault = {};
    return current;
}

// True when the whole delay has passed, false as soon as the simulator is stopping; the caller
// must then give up the connection.
bool CModbusSimulator::WaitUnlessStopping(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_lock);
    return !m_changed.wait_for(lock, delay, [this] { return m_stopping; });
}

bool CModbusSimulator::WaitForRelease()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_stopping || m_released; });
    return !m_stopping;
}

// The release lasts: answers held later go out at once until SetFault is called with hold again.
void CModbusSimulator::ReleaseHeldAnswers()
{
    {
        std::scoped_lock lock(m_lock);
        m_released = true;
    }
    m_changed.notify_all();
}

// Lets libmodbus build the reply into a socket pair instead of the client's connection, so that
// Serve can alter the bytes before sending. A write request takes effect on the tables here,
// whatever then becomes of the reply. With exception set the tables are left alone. False means
// there is nothing to send.
bool CModbusSimulator::CaptureReply(modbus_t* context, const std::uint8_t* request, int length,
                                    std::vector<std::uint8_t>& reply, bool exception, std::uint8_t exceptionCode)
{
    net::CSocketHandle ours, theirs;
    if (!net::CreateSocketPair(ours, theirs)) return false;
    const int connectionSocket = modbus_get_socket(context);
    modbus_set_socket(context, ours.Get());
    int rc;
    {
        std::scoped_lock lock(m_lock);
        rc = exception ? modbus_reply_exception(context, request, exceptionCode)
                       : modbus_reply(context, request, length, m_mapping);
    }
    // Put back before the result is looked at, so that the next modbus_receive reads from the
    // client even after a failed reply.
    modbus_set_socket(context, connectionSocket);
    if (rc < 0) return false;
    reply.resize(MODBUS_TCP_MAX_ADU_LENGTH);
    reply.resize(net::ReceiveAvailable(theirs.Get(), reply.data(), reply.size()));
    return !reply.empty();
}

void CModbusSimulator::Serve(Connection& connection)
{
    modbus_t* context = connection.context;
    std::uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    std::uint16_t previousId = 0;
    for (;;) {
        const int length = modbus_receive(context, request);
        if (length < 0) return;
        if (length == 0) continue;
        std::size_t index = kNotLogged;
        {
            std::scoped_lock lock(m_lock);
            if (m_stopping) return;
            if (m_keepFrames) {
                // The five logs grow together under one lock, so one index means the same request
                // in each. The frame is copied before its id is rewritten below, and so shows what
                // the client sent.
                index = m_requests.size();
                m_requests.emplace_back(request, request + length);
                m_requestTimes.push_back(std::chrono::steady_clock::now());
                m_arrivalTimes.push_back(ArrivedAt(connection.socket));
                m_answerTimes.emplace_back();
                m_sentBeforeAnswer.push_back(false);
            } else {
                ++m_uncapturedRequests;
            }
        }
        m_changed.notify_all();
        auto send = [&](const std::uint8_t* data, std::size_t size) {
            net::SendAll(connection.socket, data, size);
            std::scoped_lock lock(m_lock);
            NoteAnswered(index);
        };

        // Must come before any fault delay, or requests sent during the delay would count as
        // already waiting.
        NoteWaiting(index, connection.socket);
        const FaultSettings fault = TakeFault();
        const std::uint16_t requestId = std::uint16_t(request[0] << 8 | request[1]);
        std::uint16_t answerId = requestId;
        switch (fault.ids) {
        case AnswerIds::Echo: break;
        case AnswerIds::Fixed: answerId = fault.answerId; break;
        case AnswerIds::Next: answerId = std::uint16_t(requestId + 1); break;
        case AnswerIds::Previous: answerId = previousId; break;
        }
        // The client's id is remembered, not the one answered with. For requests 4 and 5, Previous
        // answers the second as 4; the first request of a connection gets 0.
        previousId = requestId;
        // libmodbus answers under the request's id.
        request[0] = std::uint8_t(answerId >> 8);
        request[1] = std::uint8_t(answerId);
        std::vector<std::uint8_t> reply;
        // The right answer, counted as read.
        auto answer = [&] {
            if (!CaptureReply(context, request, length, reply, false, 0)) return false;
            std::scoped_lock lock(m_lock);
            CountRead(request, length);
            return true;
        };
        switch (fault.fault) {
        case Fault::None: {
            // Reply, count and answer time are done under one lock: a client that has its answer
            // and then asks for the logs waits until they include it.
            std::scoped_lock lock(m_lock);
            if (modbus_reply(context, request, length, m_mapping) > 0) {
                CountRead(request, length);
                NoteAnswered(index);
            }
            break;
        }
        case Fault::PaddedAnswer:
            if (answer()) {
                reply.resize(reply.size() + fault.padBytes, 0);
                send(reply.data(), reply.size());
            }
            break;
        case Fault::DuplicateAnswer:
            if (answer()) {
                // A copy, since a vector may not insert a range of its own elements into itself.
                const std::vector<std::uint8_t> once = reply;
                reply.insert(reply.end(), once.begin(), once.end());
                send(reply.data(), reply.size());
            }
            break;
        // The request is not carried out either: a write leaves the tables as they were, and the
        // connection goes on to the next request.
        case Fault::NoAnswer: break;
        case Fault::LateAnswer:
            // The wait comes before the reply is built, so a late read gives the values of the
            // moment of sending, and a late write changes the tables only then.
            if (!(fault.hold ? WaitForRelease() : WaitUnlessStopping(fault.delay))) return;
            if (CaptureReply(context, request, length, reply, false, 0)) {
                send(reply.data(), reply.size());
                std::scoped_lock lock(m_lock);
                CountRead(request, length);
            }
            break;
        case Fault::ExceptionReply:
            if (CaptureReply(context, request, length, reply, true, fault.exceptionCode))
                send(reply.data(), reply.size());
            break;
        case Fault::WrongUnit:
            // Byte 6 of the header is the unit, which libmodbus copies from the request into its
            // reply.
            request[6] = fault.unit;
            if (CaptureReply(context, request, length, reply, false, 0)) send(reply.data(), reply.size());
            break;
        case Fault::ShortFrame:
            if (CaptureReply(context, request, length, reply, false, 0)) {
                // The header still announces the full length. An answer to a read of two registers
                // has 13 bytes; cutBytes 3 leaves 10. A cut of the whole or more leaves none,
                // where the subtraction would wrap.
                reply.resize(reply.size() > fault.cutBytes ? reply.size() - fault.cutBytes : 0);
                send(reply.data(), reply.size());
            }
            break;
        case Fault::SplitFrame:
            if (CaptureReply(context, request, length, reply, false, 0)) {
                // With splitAt 5, a 13-byte reply goes out as 5 bytes and, after the delay, 8. The
                // answer time is noted after the second part.
                const std::size_t first = std::min(fault.splitAt, reply.size());
                net::SendAll(connection.socket, reply.data(), first);
                if (!WaitUnlessStopping(fault.delay)) return;
                send(reply.data() + first, reply.size() - first);
            }
            break;
        case Fault::CloseConnection: net::ShutdownSocket(connection.socket); return;
        case Fault::Garbage: {
            static constexpr std::uint8_t kGarbage[] = {'G', 'A', 'R', 'B', 'A', 'G', 'E', '\r', '\n'};
            send(kGarbage, sizeof kGarbage);
            break;
        }
        }
    }
}

void CModbusSimulator::SetCoil(std::uint16_t address, bool on)
{
    std::scoped_lock lock(m_lock);
    m_mapping->tab_bits[address] = on ? 1 : 0;
}

void CModbusSimulator::SetDiscreteInput(std::uint16_t address, bool on)
{
    std::scoped_lock lock(m_lock);
    m_mapping->tab_input_bits[address] = on ? 1 : 0;
}

// Addresses count from 0 as in the frame: an item whose StartingAddress is 1 reads register 0
// here.
void CModbusSimulator::SetHoldingRegister(std::uint16_t address, std::uint16_t value)
{
    std::scoped_lock lock(m_lock);
    m_mapping->tab_registers[address] = value;
}

void CModbusSimulator::SetInputRegister(std::uint16_t address, std::uint16_t value)
{
    std::scoped_lock lock(m_lock);
    m_mapping->tab_input_registers[address] = value;
}

bool CModbusSimulator::GetCoil(std::uint16_t address) const
{
    std::scoped_lock lock(m_lock);
    return m_mapping->tab_bits[address] != 0;
}

std::uint16_t CModbusSimulator::GetHoldingRegister(std::uint16_t address) const
{
    std::scoped_lock lock(m_lock);
    return m_mapping->tab_registers[address];
}

void CModbusSimulator::SetFault(const FaultSettings& settings)
{
    std::scoped_lock lock(m_lock);
    // Replaces the counters too. A request that has already taken its fault keeps its own copy.
    m_fault = settings;
    // A hold set anew holds until the next release.
    if (settings.hold) m_released = false;
}

std::vector<std::vector<std::uint8_t>> CModbusSimulator::Requests() const
{
    std::scoped_lock lock(m_lock);
    return m_requests;
}

std::vector<std::chrono::steady_clock::time_point> CModbusSimulator::RequestTimes() const
{
    std::scoped_lock lock(m_lock);
    return m_requestTimes;
}

std::vector<std::chrono::steady_clock::time_point> CModbusSimulator::ArrivalTimes() const
{
    std::scoped_lock lock(m_lock);
    return m_arrivalTimes;
}

// An entry is empty while its request has had no answer, and stays so under NoAnswer.
std::vector<std::optional<std::chrono::steady_clock::time_point>> CModbusSimulator::AnswerTimes() const
{
    std::scoped_lock lock(m_lock);
    return m_answerTimes;
}

std::vector<bool> CModbusSimulator::SentBeforeAnswer() const
{
    std::scoped_lock lock(m_lock);
    return m_sentBeforeAnswer;
}

void CModbusSimulator::NoteWaiting(std::size_t index, int socket)
{
    if (index == kNotLogged) return;
    // The request was read whole and nothing more: anything readable now
    // came before its answer.
    std::vector<bool> ready;
    const bool waiting = net::WaitAnyReadable({socket}, 0, ready) == 0;
    std::scoped_lock lock(m_lock);
    // Checked again under the lock, as ClearRequests may have emptied the logs since the index was
    // taken.
    if (index < m_sentBeforeAnswer.size()) m_sentBeforeAnswer[index] = waiting;
}

void CModbusSimulator::NoteAnswered(std::size_t index)
{
    // The caller holds m_lock. kNotLogged is larger than any size, so requests without a log entry
    // drop out here.
    if (index < m_answerTimes.size()) m_answerTimes[index] = std::chrono::steady_clock::now();
}

std::size_t CModbusSimulator::RequestCount() const
{
    std::scoped_lock lock(m_lock);
    return m_requests.size() + m_uncapturedRequests;
}

void CModbusSimulator::ClearRequests()
{
    std::scoped_lock lock(m_lock);
    m_requests.clear();
    m_requestTimes.clear();
    m_arrivalTimes.clear();
    m_answerTimes.clear();
    m_sentBeforeAnswer.clear();
    m_uncapturedRequests = 0;
}

// Counts requests since the last ClearRequests, as they are received and not as they are answered.
// False when the timeout passes first.
bool CModbusSimulator::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() + m_uncapturedRequests >= count; });
}

void CModbusSimulator::SetCountingReads(bool on)
{
    std::scoped_lock lock(m_lock);
    m_countingReads = on;
}

void CModbusSimulator::SetKeepFrames(bool keep)
{
    std::scoped_lock lock(m_lock);
    m_keepFrames = keep;
}

std::uint64_t CModbusSimulator::RegistersRead() const
{
    std::scoped_lock lock(m_lock);
    return m_registersRead;
}

// Called under m_lock, after the reply was built, so a counting register shows its new value from
// the next read on. Start bytes 00 0A and count bytes 00 02 add 2 to m_registersRead and raise
// registers 10 and 11 by one; a value of 65535 goes back to 0.
void CModbusSimulator::CountRead(const std::uint8_t* request, int length)
{
    // MBAP header (7 bytes), function, start, count.
    if (length < 12 || (request[7] != 0x03 && request[7] != 0x04)) return;
    const unsigned start = unsigned(request[8]) << 8 | request[9];
    const unsigned count = unsigned(request[10]) << 8 | request[11];
    m_registersRead += count;
    if (m_countingReads && request[7] == 0x03)
        for (unsigned a = start; a < start + count && a < 0x10000; ++a) ++m_mapping->tab_registers[a];
}

// Includes clients that have gone, since entries are not removed; OpenConnectionCount leaves those
// out.
std::size_t CModbusSimulator::ConnectionCount() const
{
    std::scoped_lock lock(m_lock);
    return m_connections.size();
}

std::size_t CModbusSimulator::OpenConnectionCount() const
{
    std::scoped_lock lock(m_lock);
    return std::size_t(std::count_if(m_connections.begin(), m_connections.end(),
                                     [](const auto& connection) { return connection->open; }));
}

} // namespace modbussim
