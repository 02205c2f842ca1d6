// opc_test_server: serves the fake OPC group (OpcTestGroup.h) to the tests
// of the OPC marshaling descriptions, as rpc_test_server -control does for
// the object layer's own tests, until its standard input ends.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/com/Atl.h"
#include "platform/com/rpc/tests/RpcTestServerMain.h"
#include "platform/opc/tests/OpcTestGroup.h"
#include "platform/win/WinThread.h"

namespace {

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_RpcOpcTest, CRpcOpcTestGroup)
END_OBJECT_MAP()

} // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    _Module.Init(ObjectMap, nullptr);
    HRESULT hr = _Module.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
    std::printf("registered %d %08x\n", int(::getpid()), unsigned(hr));
    std::fflush(stdout);
    ServeControlCommands(std::chrono::steady_clock::now() + std::chrono::minutes(2));
    _Module.RevokeClassObjects();
    ExitProcess(0);
}
