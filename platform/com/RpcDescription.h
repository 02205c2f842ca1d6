// Marshaling descriptions of the object layer between processes. Each
// interface that may cross a process is described once, as a list of its
// methods in vtable order with one kind per parameter; the parameter types
// come from the method's own signature. The proxy (a vtable of thunks) and
// the stub of every method are instantiated from that description:
//
//   using IFooDesc = Interface<IFoo, NoBase,
//       Method<&IFoo::Get, In, InArray<0>, OutAlloc<0>>,
//       Method<&IFoo::Advise, In, Out>>;
//   Register<IFooDesc>();   // once, from a static initialiser
//
// An interface that derives from another described one names that
// description as its base. See platform/com/rpc/README.md.
//
// Values of a type cross through Marshal<T>: plain values (numbers, enums,
// GUID, FILETIME, CY, DECIMAL) as bytes, WCHAR strings, VARIANT, interface
// pointers, and records described field by field with Struct<...>.
#pragma once

#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/com/RpcParams.h"

namespace com::rpc {

// ---- Methods and interfaces ------------------------------------------------------------

// One call through a proxy: the request frame, its transport and the reply.
class CProxyCall {
public:
    CProxyCall(void* proxy, uint16_t method, bool oneWay);
    ~CProxyCall();
    CProxyCall(const CProxyCall&) = delete;
    CProxyCall& operator=(const CProxyCall&) = delete;

    CWriter& Writer() { return *m_writer; }
    // Sends the request and, for a two-way call, waits for the reply: the
    // server's HRESULT, or the failure to marshal, send or receive.
    HRESULT Transact();
    bool HasOuts() const { return m_hasOuts; }
    CReader& Reader() { return *m_reader; }
    // After the outs were read: RPC_E_INVALID_DATA when they were malformed
    // (the connection is then closed), a reference that could not be
    // delivered, else hr.
    HRESULT Finish(HRESULT hr);

private:
    struct CState;
    std::unique_ptr<CState> m_state;
    std::optional<CWriter> m_writer;
    std::optional<CReader> m_reader;
    bool m_hasOuts = false;
};

// Sends the reply of a call a stub ran: its result and the outs in the
// stub's writer.
class CStubReply {
public:
    virtual void Send(CWriter& w, HRESULT hr) = 0;

protected:
    ~CStubReply() = default;
};

// Reads the in-parameters, runs the method, writes the outs and replies
// (not for a one-way method); false when the parameters were malformed.
using StubFunction = bool (*)(IUnknown* itf, CReader& r, CWriter& w, CStubReply& reply);

// A method's proxy thunk (the vtable entry) and stub.
struct CMethodSlot {
    void (*thunk)();
    StubFunction stub;
    bool oneWay;
};

template <auto Pm, class Sig, class Kinds> struct CMethodImpl;

template <auto Pm, class C, class R, class... A, class... K> struct CMethodImpl<Pm, R (C::*)(A...), std::tuple<K...>> {
    static_assert(sizeof...(A) == sizeof...(K), "one kind per parameter");
    static_assert(std::is_same_v<R, HRESULT> || std::is_void_v<R>, "methods return HRESULT, or nothing when one-way");
    static constexpr bool kOneWay = std::is_void_v<R>;
    using Args = std::tuple<A...>;
    template <size_t I> using P = ParamOf<std::tuple_element_t<I, std::tuple<K...>>, std::tuple_element_t<I, Args>>;
    using Storages = std::tuple<typename ParamOf<K, A>::Storage...>;
    using Seq = std::index_sequence_for<A...>;

    template <size_t Slot> static R Thunk(C* self, A... a)
    {
        Args args(a...);
        if constexpr (kOneWay)
            Call<Slot>(self, args, Seq{});
        else
            return Call<Slot>(self, args, Seq{});
    }

    template <size_t Slot, size_t... I> static HRESULT Call(C* self, Args& args, std::index_sequence<I...>)
    {
        HRESULT hr = S_OK;
        ((hr = SUCCEEDED(hr) ? P<I>::Check(args, std::get<I>(args)) : hr), ...);
        if (FAILED(hr)) {
            (P<I>::Clear(std::get<I>(args)), ...);
            return hr;
        }
        CProxyCall call(self, uint16_t(Slot), kOneWay);
        (P<I>::Send(call.Writer(), args, std::get<I>(args)), ...);
        hr = call.Transact();
        bool received = call.HasOuts();
        if (received) {
            (P<I>::Receive(call.Reader(), args, std::get<I>(args)), ...);
            received = call.Reader().Ok();
            hr = call.Finish(hr);
        }
        if (!received) (P<I>::Clear(std::get<I>(args)), ...);
        (P<I>::After(args, std::get<I>(args), hr), ...);
        return hr;
    }

    static bool Stub(IUnknown* itf, CReader& r, CWriter& w, CStubReply& reply)
    {
        return Invoke(itf, r, w, reply, Seq{});
    }

    template <size_t... I>
    static bool Invoke(IUnknown* itf, CReader& r, CWriter& w, CStubReply& reply, std::index_sequence<I...>)
    {
        Storages s{};
        (P<I>::Read(r, s, std::get<I>(s)), ...);
        bool ok = r.Ok() && (P<I>::Validate(s, std::get<I>(s)) && ...);
        if (ok) (P<I>::Prepare(r, s, std::get<I>(s)), ...);
        ok = ok && r.Ok();
        HRESULT hr = E_UNEXPECTED;
        if (ok && FAILED(r.SoftError())) {
            hr = r.SoftError();
            w.Fail(hr);
        } else if (ok) {
            C* object = static_cast<C*>(itf);
            if constexpr (kOneWay) {
                (object->*Pm)(P<I>::Arg(std::get<I>(s))...);
                hr = S_OK;
            } else {
                hr = (object->*Pm)(P<I>::Arg(std::get<I>(s))...);
            }
            (P<I>::Write(w, s, std::get<I>(s), hr), ...);
        }
        // The caller waits only for the reply: values are freed after it
        // unless an object reference crossed, whose release the caller may
        // look for once the call has returned.
        const bool replyFirst = !r.ReadObjects() && !w.WroteObjects();
        if (ok && !kOneWay && replyFirst) reply.Send(w, hr);
        (P<I>::Free(s, std::get<I>(s), hr), ...);
        if (ok && !kOneWay && !replyFirst) reply.Send(w, hr);
        return ok;
    }
};

// One method: its member pointer and one kind per parameter.
template <auto Pm, class... K> struct Method : CMethodImpl<Pm, decltype(Pm), std::tuple<K...>> {
};

// The base of an interface that derives from IUnknown directly.
struct NoBase {
    static constexpr size_t kCount = 0;
    template <size_t First> static void Fill(CMethodSlot*) {}
};

// An interface: its type, the description of the interface it derives from
// (or NoBase), and its own methods in vtable order.
template <class Itf, class Base, class... Ms> struct Interface {
    using Type = Itf;
    static constexpr size_t kCount = Base::kCount + sizeof...(Ms);

    // Fills slots[First ..] with the methods after IUnknown's three.
    template <size_t First> static void Fill(CMethodSlot* slots)
    {
        Base::template Fill<First>(slots);
        FillOwn<First + Base::kCount>(slots, std::index_sequence_for<Ms...>{});
    }

private:
    template <size_t First, size_t... J> static void FillOwn(CMethodSlot* slots, std::index_sequence<J...>)
    {
        ((slots[First + J] =
              CMethodSlot{reinterpret_cast<void (*)()>(&Ms::template Thunk<3 + First + J>), &Ms::Stub, Ms::kOneWay}),
         ...);
    }
};

// Makes an interface able to cross processes. methods holds the slots after
// IUnknown's three; type is the interface's type information (proxies carry
// it where a C++ object does).
void RegisterInterface(REFIID iid, const std::type_info& type, std::vector<CMethodSlot> methods);

template <class D> void Register()
{
    std::vector<CMethodSlot> slots(D::kCount);
    D::template Fill<0>(slots.data());
    RegisterInterface(__uuidof(typename D::Type), typeid(typename D::Type), std::move(slots));
}

// IDispatch, the base of every dual interface's description. Type
// information does not cross (ITypeInfo has no description).
using IDispatchDesc = Interface<IDispatch, NoBase, Method<&IDispatch::GetTypeInfoCount, Out>,
                                Method<&IDispatch::GetTypeInfo, In, In, NoItf>,
                                Method<&IDispatch::GetIDsOfNames, In, InArray<2>, In, In, OutArray<2>>,
                                Method<&IDispatch::Invoke, In, In, In, In, DispParams, OutOpt, OutOpt, OutOpt>>;

} // namespace com::rpc
