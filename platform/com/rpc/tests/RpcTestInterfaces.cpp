// Descriptions of the test interfaces (how a program adds its own), and
// what the test objects share.
#include "platform/com/RpcDescription.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/com/oleaut/AutoTypes.h"

#include <cstring>

namespace {

using namespace com::rpc;

using IRpcTestSinkDesc = Interface<IRpcTestSink, NoBase, Method<&IRpcTestSink::OnEvent, In, In>>;

using IRpcTestDesc =
    Interface<IRpcTest, NoBase, Method<&IRpcTest::Ping>, Method<&IRpcTest::EchoValues, In, InArray<0>, OutAlloc<0>>,
              Method<&IRpcTest::Reverse, In, In, InArray<1>, Out, OutAlloc<1>>,
              Method<&IRpcTest::CreateChild, In, OutItf<0>>, Method<&IRpcTest::GetLiveObjects, Out, Out>,
              Method<&IRpcTest::WaitLiveObjects, In, In>, Method<&IRpcTest::GetProcessId, Out>,
              Method<&IRpcTest::Reflect, In, OutItf<>>, Method<&IRpcTest::CallBack, In, In>,
              Method<&IRpcTest::FireLater, In>, Method<&IRpcTest::SendData, In>, Method<&IRpcTest::Disconnect>,
              Method<&IRpcTest::EchoBstr, InBstr, OutBstr>>;

// This runs during static initialization, before main, so a program that links this code has both
// descriptions registered without calling anything. The variable exists only to hold the
// initializer.
[[maybe_unused]] const bool g_registered = [] {
    Register<IRpcTestSinkDesc>();
    Register<IRpcTestDesc>();
    return true;
}();

} // namespace

HRESULT CopyValues(DWORD dwCount, const VARIANT* pIn, VARIANT** ppOut)
{
    if (ppOut == nullptr) return E_POINTER;
    *ppOut = nullptr;
    if (dwCount && pIn == nullptr) return E_INVALIDARG;
    CCoTaskArray<VARIANT> out(dwCount);
    // A null array counts as a failure only when values were asked for: with dwCount 0 the call
    // goes on, copies nothing and returns S_OK.
    if (!out && dwCount) return E_OUTOFMEMORY;
    // Values held wholly in the VARIANT are copied with the array; strings,
    // objects and arrays get copies of their own.
    if (dwCount) std::memcpy(static_cast<void*>(&out[0]), pIn, dwCount * sizeof(VARIANT));
    for (DWORD i = 0; i < dwCount; ++i) {
        const VARTYPE vt = pIn[i].vt;
        if (oleaut::IsVariantScalarType(vt) && vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH) continue;
        // After the memcpy this element still holds the caller's own pointer. VariantCopy clears
        // its destination first, so without VT_EMPTY it would free the caller's string or release
        // its object.
        out[i].vt = VT_EMPTY;
        const HRESULT hr = VariantCopy(&out[i], &pIn[i]);
        if (SUCCEEDED(hr)) continue;
        // Only the elements before i own their copies. Those after i still share pointers with pIn
        // and must not be cleared: a failure at index 2 clears 0 and 1 and leaves 3 onwards alone.
        for (DWORD j = 0; j < i; ++j) VariantClear(&out[j]);
        return hr;
    }
    *ppOut = out.Detach();
    return S_OK;
}
