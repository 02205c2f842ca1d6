// What the runtime type library provides: the description of its registry
// entries, and the marshaling descriptions of its interfaces, which clients
// call from other processes. A client process compiles this file in too.
#include "ServerToolkit/RuntimeLIB/VelmoraRuntimeLib.h"

#include "platform/com/RpcDescription.h"

namespace velmora::rpc {

// Parameter kinds of BSTRs: [in] BSTR and [out] BSTR*. A BSTR has the type
// of a plain string pointer, so it needs kinds of its own to cross with the
// automation allocator.
struct InBstr {};
struct OutBstr {};

} // namespace velmora::rpc

namespace com::rpc {

template <class A>
struct ParamOf<velmora::rpc::InBstr, A> : ParamBase {
    using Storage = BSTR;
    template <class Args>
    static void Send(CWriter& w, Args&, BSTR a)
    {
        WriteBstr(w, a);
    }
    template <class St>
    static void Read(CReader& r, St&, Storage& s)
    {
        if (r.Ok()) ReadBstr(r, s);
    }
    static BSTR Arg(Storage& s) { return s; }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        SysFreeString(s);
        s = nullptr;
    }
};

template <class A>
struct ParamOf<velmora::rpc::OutBstr, A> : ParamBase {
    using Storage = BSTR;
    template <class Args>
    static HRESULT Check(Args&, BSTR* a)
    {
        return a ? S_OK : E_POINTER;
    }
    template <class Args>
    static void Receive(CReader& r, Args&, BSTR* a)
    {
        *a = nullptr;
        if (r.Ok()) ReadBstr(r, *a);
    }
    static void Clear(BSTR* a)
    {
        if (a) *a = nullptr;
    }
    static BSTR* Arg(Storage& s) { return &s; }
    template <class St>
    static void Write(CWriter& w, St&, Storage& s, HRESULT)
    {
        WriteBstr(w, s);
    }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        SysFreeString(s);
        s = nullptr;
    }
};

namespace {

using velmora::rpc::InBstr;
using velmora::rpc::OutBstr;

// The base of the dual interfaces.
using IDispatchDesc = Interface<IDispatch, NoBase,
    Method<&IDispatch::GetTypeInfoCount, Out>,
    Method<&IDispatch::GetTypeInfo, In, In, NoItf>,
    Method<&IDispatch::GetIDsOfNames, In, InArray<2>, In, In, OutArray<2>>,
    Method<&IDispatch::Invoke, In, In, In, In, DispParams, OutOpt, OutOpt, OutOpt>>;

using IOPCTKComponentManagerDesc = Interface<IOPCTKComponentManager, IDispatchDesc,
    Method<&IOPCTKComponentManager::ClearCounters>,
    Method<&IOPCTKComponentManager::ClearCounters2, In, In>,
    Method<&IOPCTKComponentManager::get_Counter, In, Out>,
    Method<&IOPCTKComponentManager::get_CountersClearedDateTime, Out>,
    Method<&IOPCTKComponentManager::get_BandWidth, Out>,
    Method<&IOPCTKComponentManager::ClearTagPerformanceCounts>,
    Method<&IOPCTKComponentManager::ConfigurationChanged>,
    Method<&IOPCTKComponentManager::ShutdownOPCServerRequest, InBstr>,
    Method<&IOPCTKComponentManager::GetServerStatus, Out, Out, Out, Out, Out, Out, Out, OutBstr>,
    Method<&IOPCTKComponentManager::GetCompanyName, OutBstr>,
    Method<&IOPCTKComponentManager::GetApplicationName, OutBstr>>;

using IOPCTKDAComponentManagerDesc = Interface<IOPCTKDAComponentManager, IDispatchDesc>;
using IOPCTKAEComponentManagerDesc = Interface<IOPCTKAEComponentManager, IDispatchDesc>;

using IOPCTKManagerDesc = Interface<IOPCTKManager, IDispatchDesc,
    Method<&IOPCTKManager::GetComponentManager, OutItf<>>,
    Method<&IOPCTKManager::get_HoldDA, Out>,
    Method<&IOPCTKManager::put_HoldDA, In>,
    Method<&IOPCTKManager::get_HoldAE, Out>,
    Method<&IOPCTKManager::put_HoldAE, In>,
    Method<&IOPCTKManager::GetDAComponentManager, OutItf<>>,
    Method<&IOPCTKManager::GetAEComponentManager, OutItf<>>>;

[[maybe_unused]] const bool g_registered = [] {
    Register<IOPCTKComponentManagerDesc>();
    Register<IOPCTKDAComponentManagerDesc>();
    Register<IOPCTKAEComponentManagerDesc>();
    Register<IOPCTKManagerDesc>();
    return true;
}();

const TYPELIB_INTERFACE_DESCRIPTION kInterfaces[] = {
    {&IID_IOPCTKComponentManager, u"IOPCTKComponentManager", false},
    {&IID_IOPCTKManager, u"IOPCTKManager", false},
    {&IID_IOPCTKDAComponentManager, u"IOPCTKDAComponentManager", true},
    {&IID_IOPCTKAEComponentManager, u"IOPCTKAEComponentManager", true},
    {nullptr, nullptr, false},
};

} // namespace
} // namespace com::rpc

// A program that takes this file from a static library references the
// description, which brings the registration of the marshaling along.
const TYPELIB_DESCRIPTION g_VelmoraRuntimeTypeLib = {
    &LIBID_VelmoraRuntimeLib, 1, 0, 0x409, u"VelmoraRuntime 1.0 Type Library", com::rpc::kInterfaces,
};
