// rpc_test_client: a client that holds references and waits to be killed.
// "rpc_test_client hold N" activates CLSID_RpcTest, makes N children, then
// prints "ready" and waits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/com/Atl.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "hold") != 0) return 2;
    const int children = std::atoi(argv[2]);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IRpcTest> test;
    HRESULT hr = CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest,
                                  reinterpret_cast<void**>(&test));
    if (FAILED(hr)) return 1;
    std::vector<CComPtr<IUnknown>> held(size_t(children > 0 ? children : 0));
    for (auto& child : held)
        if (FAILED(test->CreateChild(IID_IRpcTest, &child.p))) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
