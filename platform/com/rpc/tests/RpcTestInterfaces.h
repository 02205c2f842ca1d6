// The interfaces and class of the object layer's tests, shared by the test
// programs (the server, the client that is killed, the tests and the
// benchmark). Their descriptions are in RpcTestInterfaces.cpp.
#pragma once

#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/OleAuto.h"

DEFINE_GUID(CLSID_RpcTest, 0x51E0A7C1, 0x6B2D, 0x4E83, 0x9F, 0x14, 0x2A, 0x7C, 0x5D, 0x90, 0x3B, 0x61);
DEFINE_GUID(IID_IRpcTest, 0x51E0A7C2, 0x6B2D, 0x4E83, 0x9F, 0x14, 0x2A, 0x7C, 0x5D, 0x90, 0x3B, 0x61);
DEFINE_GUID(IID_IRpcTestSink, 0x51E0A7C3, 0x6B2D, 0x4E83, 0x9F, 0x14, 0x2A, 0x7C, 0x5D, 0x90, 0x3B, 0x61);
// Answered by the test object but never described: it must not cross.
DEFINE_GUID(IID_IRpcTestInternal, 0x51E0A7C4, 0x6B2D, 0x4E83, 0x9F, 0x14, 0x2A, 0x7C, 0x5D, 0x90, 0x3B, 0x61);

inline constexpr char16_t kRpcTestProgId[] = u"Velmora.RpcTest.1";

struct IRpcTestSink : IUnknown {
    STDMETHOD(OnEvent)(DWORD dwIndex, LPCWSTR szText) PURE;
};
DECLARE_INTERFACE_IID(IRpcTestSink, IID_IRpcTestSink);

struct IRpcTestInternal : IUnknown {
    STDMETHOD(Nothing)() PURE;
};
DECLARE_INTERFACE_IID(IRpcTestInternal, IID_IRpcTestInternal);

struct IRpcTest : IUnknown {
    STDMETHOD(Ping)() PURE;
    // Copies of the values.
    STDMETHOD(EchoValues)(DWORD dwCount, VARIANT* pIn, VARIANT** ppOut) PURE;
    // The text and the numbers reversed.
    STDMETHOD(Reverse)(LPCWSTR szIn, DWORD dwCount, LONG* plIn, LPWSTR* pszOut, LONG** pplOut) PURE;
    // A new child object (counted by GetLiveObjects) as riid.
    STDMETHOD(CreateChild)(REFIID riid, IUnknown** ppUnk) PURE;
    // The children alive, and the calls waiting in WaitLiveObjects.
    STDMETHOD(GetLiveObjects)(DWORD* pdwCount, DWORD* pdwWaiting) PURE;
    // S_OK once no more than dwCount children live, RPC_E_TIMEOUT after dwTimeoutMs.
    STDMETHOD(WaitLiveObjects)(DWORD dwCount, DWORD dwTimeoutMs) PURE;
    STDMETHOD(GetProcessId)(DWORD* pdwPid) PURE;
    // Gives pIn back.
    STDMETHOD(Reflect)(IUnknown* pIn, IUnknown** ppOut) PURE;
    // Calls pSink->OnEvent dwCount times before it returns.
    STDMETHOD(CallBack)(IRpcTestSink* pSink, DWORD dwCount) PURE;
    // Calls the sinks of its connection point dwCount times from a thread of
    // its own, after it has returned; a sink whose call fails gets no more.
    STDMETHOD(FireLater)(DWORD dwCount) PURE;
    // Sends an HGLOBAL block of dwBytes (byte i = i % 251) to the sinks
    // advised through IDataObject::DAdvise, from a thread of its own.
    STDMETHOD(SendData)(DWORD dwBytes) PURE;
    // Cuts every remote connection to this object (CoDisconnectObject).
    STDMETHOD(Disconnect)() PURE;
    // A copy of the string.
    STDMETHOD(EchoBstr)(BSTR bstrIn, BSTR* pbstrOut) PURE;
};
DECLARE_INTERFACE_IID(IRpcTest, IID_IRpcTest);

// IRpcTest::EchoValues of the test objects: task-memory copies of the
// values in *ppOut (null, with E_POINTER, E_INVALIDARG or the copy's
// failure, when there are none).
HRESULT CopyValues(DWORD dwCount, const VARIANT* pIn, VARIANT** ppOut);
