// The exporter's incoming calls: their stubs, the control object and
// the replies.
#include "platform/com/rpc/CRpcEngine.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <thread>
#include <utility>

#include "platform/win/ComErrors.h"
#include "platform/com/Rpc.h"
#include "platform/com/rpc/EngineSockets.h"
#include "platform/com/rpc/InterfaceRegistry.h"
#include "platform/com/runtime/ComRuntime.h"
#include "platform/win/StateDir.h"
#include "platform/win/WinThread.h"
#include "platform/com/rpc/EngineShared.h"

namespace com::rpc {
namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// ---- Incoming calls ------------------------------------------------------------------------

void CRpcEngine::Reply(CConnection& connection, uint64_t callId, CBuffer& frame, CWriter& w, HRESULT hr)
{
    // The reply and the values it was written from, beyond the room taken for them.
    if (t_call) static_cast<CRunningCall*>(t_call)->CountReply(2 * frame.Size());
    uint8_t flags = 0;
    // The subtraction cannot wrap, because RunStub, Control and ReplyFailure each size the frame
    // to header plus result before anything is written.
    if (w.Failed() || frame.Size() - sizeof(FrameHeader) > kMaxFrameBytes) {
        // The outs cannot cross: the caller gets the failure alone.
        hr = w.Failed() ? w.Error() : E_OUTOFMEMORY;
        // Cutting back to header plus result throws away outs that were already written, and the
        // flag tells the caller's side not to look for any.
        frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
        flags = kReplyNoOuts;
    }
    const int32_t result = hr;
    // The result slot was left blank when the frame was set up; it is filled only now because the
    // check above may still have replaced hr.
    std::memcpy(frame.Data() + sizeof(FrameHeader), &result, sizeof result);
    if (frame.Size() > kTrimAfterBytes) t_largeReply = true;
    g_untrimmedBytes.fetch_add(frame.Size(), std::memory_order_relaxed);
    Send(connection, frame, FrameType::Reply, flags, 0, callId);
}

// Failing the writer on purpose sends Reply down its branch without outs, so a failure made here
// looks the same to the caller as one met while writing a reply.
void CRpcEngine::ReplyFailure(CConnection& connection, uint64_t callId, HRESULT hr)
{
    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
    CWriter w(frame, &connection.Context());
    w.Fail(hr);
    Reply(connection, callId, frame, w, hr);
}

void CRpcEngine::Refuse(CConnection& connection, const FrameHeader& header, const uint8_t* p, size_t n)
{
    // Nobody waits on a one-way call, so it is dropped without an answer.
    if (header.type != uint8_t(FrameType::Request)) return;
    // A payload too short to hold an object id leaves this at all ones instead of reading past the
    // end.
    uint64_t id = ~uint64_t(0);
    if (n >= sizeof id) std::memcpy(&id, p, sizeof id);
    // The method numbers mean activation only on the control object; on another object the same
    // number is a slot of its interface.
    const bool activation = id == kControlObject && (header.method == kActivate || header.method == kCreateInstance);
    ReplyFailure(connection, header.callId, activation ? CO_E_SERVER_STOPPING : RPC_E_DISCONNECTED);
}

bool CRpcEngine::Send(CConnection& connection, CBuffer& frame, FrameType type, uint8_t flags, uint16_t method,
                      uint64_t callId)
{
    // The send comes first, since it is what may start a backlog; the timer is armed even if sent
    // is false.
    const bool sent = connection.Send(frame, type, flags, method, callId);
    // A queue that began is watched: no progress within the bound cuts the peer off.
    if (connection.TakeBacklogStarted()) ArmTimer(Clock::now() + std::chrono::milliseconds(g_sendStallMs.load()));
    return sent;
}

// The payload is an object id, an interface id and then the parameters. The checks run from cheap
// to costly, and the object is looked up only once the method is known to exist and to match the
// frame's one-way or request type.
void CRpcEngine::Execute(const std::shared_ptr<CConnection>& connection, const FrameHeader& header, const uint8_t* p,
                         size_t n)
{
    CReader r(p, n, &connection->Context());
    uint64_t id = 0;
    IID iid{};
    if (!r.Get(id) || !r.Get(iid)) return connection->Shutdown();
    // Control calls carry an interface id too, but it is only read past: the control object has no
    // description to look up.
    if (id == kControlObject) return Control(connection, header, r);

    const bool oneWay = header.type == uint8_t(FrameType::OneWay);
    const CInterfaceDescription* description = FindInterface(iid);
    const CMethodSlot* method = description ? description->Slot(header.method) : nullptr;
    // A method that is not described cannot have come from a proxy.
    if (method == nullptr || method->oneWay != oneWay) return connection->Shutdown();

    CExportTable::CTarget target;
    // On success target.itf carries a reference that this call must give back: RunStub does so, or
    // the failed hand-over below.
    HRESULT hr = m_exports.Resolve(&connection->Context(), id, iid, target);
    if (FAILED(hr)) {
        if (oneWay) return;
        return ReplyFailure(*connection, header.callId, hr);
    }
    if (target.apartment != 0 && target.apartment != GetCurrentThreadId()) {
        // An object of a single-threaded apartment: its thread runs the call.
        auto copy = std::make_shared<CBuffer>();
        // Copies just the unread parameters, so the lambda does not depend on the caller's buffer.
        // With n at 40 and 16 bytes remaining, the copy starts at p + 24.
        copy->Assign(p + (n - r.Remaining()), r.Remaining());
        IUnknown* itf = target.itf;
        bool handed = DispatchToApartment(target.apartment, [this, connection, header, method, itf, copy] {
            CReader in(copy->Data(), copy->Size(), &connection->Context());
            RunStub(connection, header, *method, itf, in);
        });
        if (handed) return;
        // The lambda did not take the call, so RunStub will not release the reference.
        itf->Release();
        if (oneWay) return;
        return ReplyFailure(*connection, header.callId, RPC_E_DISCONNECTED);
    }
    RunStub(connection, header, *method, target.itf, r);
}

// Takes over the reference in itf and releases it exactly once: before the reply, before the
// out-of-memory answer, or at the end when neither was sent.
void CRpcEngine::RunStub(const std::shared_ptr<CConnection>& connection, const FrameHeader& header,
                         const CMethodSlot& method, IUnknown* itf, CReader& r)
{
    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
    CWriter w(frame, &connection->Context());
    // The call's reference to the object goes before the reply: a caller
    // that releases its own next finds no reference of the call left.
    struct CReplyTo final : CStubReply {
        CRpcEngine& engine;
        CConnection& connection;
        uint64_t callId;
        CBuffer& frame;
        IUnknown* target;
        CReplyTo(CRpcEngine& e, CConnection& c, uint64_t id, CBuffer& f, IUnknown* t)
            : engine(e), connection(c), callId(id), frame(f), target(t)
        {
        }
        void Send(CWriter& writer, HRESULT hr) override
        {
            // The exchange clears target, so the release at the end of RunStub does not repeat
            // this one.
            if (target) std::exchange(target, nullptr)->Release();
            engine.Reply(connection, callId, frame, writer, hr);
        }
    } reply(*this, *connection, header.callId, frame, itf);
    {
        // What the stub reads lives in the arena until the call is over,
        // counted in the call's charge as it is read.
        CArenaLease arena;
        r.SetArena(&arena.Arena());
        r.SetCharge(t_call);
        // Malformed parameters: the connection goes, the server goes on.
        // Parameters that memory could not be had for fail the call alone.
        if (!method.stub(itf, r, w, reply)) {
            if (!r.OutOfMemory()) {
                connection->Shutdown();
            } else if (header.type == uint8_t(FrameType::Request)) {
                // Released before the answer here as well, for the same reason as in Send.
                if (reply.target) std::exchange(reply.target, nullptr)->Release();
                ReplyFailure(*connection, header.callId, E_OUTOFMEMORY);
            }
        }
    }
    if (reply.target) reply.target->Release();
}

void CRpcEngine::Control(const std::shared_ptr<CConnection>& connection, const FrameHeader& header, CReader& r)
{
    const bool oneWay = header.type == uint8_t(FrameType::OneWay);
    // Release is the one control method sent one-way. A release sent as a request, or any other
    // method sent one-way, ends the connection.
    if (oneWay != (header.method == kRemRelease)) return connection->Shutdown();
    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
    CWriter w(frame, &connection->Context());
    HRESULT hr = S_OK;
    uint64_t id = 0, token = 0;
    GUID a{}, b{};
    switch (header.method) {
    case kActivate:
    case kCreateInstance: {
        if (!r.Get(a) || !r.Get(b)) return connection->Shutdown();
        IUnknown* object = nullptr;
        hr = header.method == kActivate ? GetClassObjectForRemote(a, b, reinterpret_cast<void**>(&object))
                                        : CreateInstanceForRemote(a, b, reinterpret_cast<void**>(&object));
        if (SUCCEEDED(hr)) {
            // A failure recorded in the writer leaves hr a success here; Reply finds it and sends
            // the writer's error instead.
            MarshalInterface(w, object, b);
            object->Release();
        }
        break;
    }
    case kRemQueryInterface:
        if (!r.Get(id) || !r.Get(a)) return connection->Shutdown();
        // An interface without a description is refused before the table is asked, as Execute
        // could not run calls on it.
        hr = FindInterface(a) ? m_exports.QueryInterface(&connection->Context(), id, a) : E_NOINTERFACE;
        break;
    case kRemRelease:
        if (!r.Get(id) || !r.Get(token)) return connection->Shutdown();
        m_exports.Release(&connection->Context(), id, token);
        // Returns past the shared Reply below, since a one-way call gets none.
        return;
    case kRemAddRefForTransfer:
        if (!r.Get(id)) return connection->Shutdown();
        hr = m_exports.AddRefForTransfer(&connection->Context(), id, token);
        // Written whether or not hr is a success; token is still zero if the table did not set it.
        w.Put(token);
        break;
    case kRemRedeem:
        if (!r.Get(id) || !r.Get(token)) return connection->Shutdown();
        hr = m_exports.Redeem(&connection->Context(), id, token);
        break;
    default: return connection->Shutdown();
    }
    Reply(*connection, header.callId, frame, w, hr);
}

} // namespace com::rpc
