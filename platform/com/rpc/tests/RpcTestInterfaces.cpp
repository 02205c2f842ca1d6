// Descriptions of the test interfaces: how a program adds its own.
#include "platform/com/RpcDescription.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"

namespace {

using namespace com::rpc;

using IRpcTestSinkDesc = Interface<IRpcTestSink, NoBase,
    Method<&IRpcTestSink::OnEvent, In, In>>;

using IRpcTestDesc = Interface<IRpcTest, NoBase,
    Method<&IRpcTest::Ping>,
    Method<&IRpcTest::EchoValues, In, InArray<0>, OutAlloc<0>>,
    Method<&IRpcTest::Reverse, In, In, InArray<1>, Out, OutAlloc<1>>,
    Method<&IRpcTest::CreateChild, In, OutItf<0>>,
    Method<&IRpcTest::GetLiveObjects, Out, Out>,
    Method<&IRpcTest::WaitLiveObjects, In, In>,
    Method<&IRpcTest::GetProcessId, Out>,
    Method<&IRpcTest::Reflect, In, OutItf<>>,
    Method<&IRpcTest::CallBack, In, In>,
    Method<&IRpcTest::FireLater, In>,
    Method<&IRpcTest::SendData, In>,
    Method<&IRpcTest::Disconnect>,
    Method<&IRpcTest::EchoBstr, InBstr, OutBstr>>;

[[maybe_unused]] const bool g_registered = [] {
    Register<IRpcTestSinkDesc>();
    Register<IRpcTestDesc>();
    return true;
}();

} // namespace
