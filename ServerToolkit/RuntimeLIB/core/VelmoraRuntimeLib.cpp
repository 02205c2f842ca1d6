// What the runtime type library provides: the description of its registry
// entries, and the marshaling descriptions of its interfaces, which clients
// call from other processes. A client process compiles this file in too.
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"

#include "platform/com/RpcDescription.h"

namespace com::rpc {

namespace {

using IOPCTKComponentManagerDesc = Interface<
    IOPCTKComponentManager, IDispatchDesc, Method<&IOPCTKComponentManager::ClearCounters>,
    Method<&IOPCTKComponentManager::ClearCounters2, In, In>, Method<&IOPCTKComponentManager::get_Counter, In, Out>,
    Method<&IOPCTKComponentManager::get_CountersClearedDateTime, Out>,
    Method<&IOPCTKComponentManager::get_BandWidth, Out>, Method<&IOPCTKComponentManager::ClearTagPerformanceCounts>,
    Method<&IOPCTKComponentManager::ConfigurationChanged>,
    Method<&IOPCTKComponentManager::ShutdownOPCServerRequest, InBstr>,
    Method<&IOPCTKComponentManager::GetServerStatus, Out, Out, Out, Out, Out, Out, Out, OutBstr>,
    Method<&IOPCTKComponentManager::GetCompanyName, OutBstr>,
    Method<&IOPCTKComponentManager::GetApplicationName, OutBstr>>;

using IOPCTKDAComponentManagerDesc = Interface<IOPCTKDAComponentManager, IDispatchDesc>;
using IOPCTKAEComponentManagerDesc = Interface<IOPCTKAEComponentManager, IDispatchDesc>;

using IOPCTKManagerDesc = Interface<IOPCTKManager, IDispatchDesc, Method<&IOPCTKManager::GetComponentManager, OutItf<>>,
                                    Method<&IOPCTKManager::get_HoldDA, Out>, Method<&IOPCTKManager::put_HoldDA, In>,
                                    Method<&IOPCTKManager::get_HoldAE, Out>, Method<&IOPCTKManager::put_HoldAE, In>,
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
