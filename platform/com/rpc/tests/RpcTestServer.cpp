// rpc_test_server: a local server for the object layer's tests. It
// registers CLSID_RpcTest for other processes and serves it until it is
// told to stop. With -control it reads commands from standard input
// ("resume", "suspend"; end of input stops it) and answers each with "ok";
// with -suspended the class is registered suspended. Started for an
// activation (-Embedding) it lives as a local server does: it ends once no
// object is left, or when no client came within the idle bound. Either way
// it ends after two minutes at most, and removes its socket as it goes.
// -handshake-ms, -idle-ms, -incoming-bytes, -stall-ms, -lane-wait-ms and -files N set
// the exporter's bounds (and the file limit) for the tests that reach them.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Atl.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/Rpc.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"
#include "platform/com/rpc/tests/RpcTestServerMain.h"
#include "platform/com/runtime/CLocalServerLifetime.h"
#include "platform/win/HeapArenas.h"
#include "platform/win/WinMemory.h"
#include "platform/win/WinThread.h"

namespace {

// Guards the counts below and is the mutex for waits on both g_changed and g_ended. It is not
// recursive, so nothing that can run FinalRelease may be called while it is held.
std::mutex g_lock;
std::condition_variable g_changed;
// Counts only the objects made by CreateChild; the object a client activates is not included.
int g_children = 0;
int g_objects = 0;
// Calls now inside WaitLiveObjects. A client reads it through GetLiveObjects to learn that its
// waiting call has really arrived.
int g_waiting = 0;

// The thread that fires events later, in the multithreaded apartment; it
// lives as long as the process.
class CFirer {
public:
    // Queues work for the one thread, which the first call starts. The thread may start before the
    // push, but it cannot look at the queue until this lock is released, so it finds the work
    // either way.
    void Post(std::function<void()> work)
    {
        std::scoped_lock lock(m_lock);
        if (!m_started) {
            m_started = true;
            std::thread([this] { Run(); }).detach();
        }
        m_work.push_back(std::move(work));
        m_changed.notify_one();
    }

private:
    void Run()
    {
        // There is no matching CoUninitialize because the loop below never ends.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_lock);
                // The predicate covers work posted before the wait began, whose notification
                // nobody heard, as well as spurious wakeups.
                m_changed.wait(lock, [this] { return !m_work.empty(); });
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            // Runs without the lock, so a slow call into a client does not block Post, and the
            // work itself may post more.
            work();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_work;
    bool m_started = false;
};

// The server ends through ExitProcess, which destroys no statics under the
// running thread.
CFirer& Firer()
{
    static CFirer firer;
    return firer;
}

// The object served to clients. It offers the test calls, a data object with advise sinks, a small
// IDispatch and a connection point for IRpcTestSink. Children from CreateChild are of this same
// class and differ only in m_child. Calls may come on several threads at once, so shared state
// sits behind g_lock or m_sinkLock.
class CRpcTestObject : public CComObjectRootEx<CComMultiThreadModel>,
                       public CComCoClass<CRpcTestObject, &CLSID_RpcTest>,
                       public IRpcTest,
                       public IRpcTestInternal,
                       public IDataObject,
                       public IDispatch,
                       public IConnectionPointContainerImpl<CRpcTestObject>,
                       public IConnectionPointImpl<CRpcTestObject, &IID_IRpcTestSink> {
public:
    DECLARE_NO_REGISTRY()
    DECLARE_NOT_AGGREGATABLE(CRpcTestObject)

    BEGIN_COM_MAP(CRpcTestObject)
    COM_INTERFACE_ENTRY(IRpcTest)
    COM_INTERFACE_ENTRY(IRpcTestInternal)
    COM_INTERFACE_ENTRY(IDataObject)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CRpcTestObject)
    CONNECTION_POINT_ENTRY(IID_IRpcTestSink)
    END_CONNECTION_POINT_MAP()

    HRESULT FinalConstruct()
    {
        std::scoped_lock lock(g_lock);
        ++g_objects;
        return S_OK;
    }
    void FinalRelease()
    {
        // Gives back the references taken in DAdvise. This happens before g_lock is taken, because
        // releasing a sink can run code outside this object and should not hold up the counts.
        for (auto& sink : m_dataSinks) sink->Release();
        std::scoped_lock lock(g_lock);
        --g_objects;
        if (m_child) --g_children;
        // Wakes the calls in WaitLiveObjects, which then compare the new count with their limit.
        g_changed.notify_all();
    }

    // IRpcTest
    STDMETHOD(Ping)() override { return S_OK; }
    STDMETHOD(EchoValues)(DWORD dwCount, VARIANT* pIn, VARIANT** ppOut) override
    {
        return CopyValues(dwCount, pIn, ppOut);
    }
    STDMETHOD(Reverse)(LPCWSTR szIn, DWORD dwCount, LONG* plIn, LPWSTR* pszOut, LONG** pplOut) override
    {
        if (pszOut == nullptr || pplOut == nullptr) return E_POINTER;
        *pszOut = nullptr;
        *pplOut = nullptr;
        if (szIn == nullptr) return E_INVALIDARG;
        std::u16string text(szIn);
        // The order is reversed by UTF-16 code unit: "abc" becomes "cba".
        text.assign(text.rbegin(), text.rend());
        auto* s = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
        std::memcpy(s, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        CCoTaskArray<LONG> numbers(dwCount);
        // With dwCount 3, numbers[0] takes plIn[2], numbers[1] takes plIn[1] and numbers[2] takes
        // plIn[0].
        for (DWORD i = 0; i < dwCount; ++i) numbers[i] = plIn[dwCount - 1 - i];
        *pszOut = s;
        *pplOut = numbers.Detach();
        return S_OK;
    }
    STDMETHOD(CreateChild)(REFIID riid, IUnknown** ppUnk) override
    {
        if (ppUnk == nullptr) return E_POINTER;
        *ppUnk = nullptr;
        CComObject<CRpcTestObject>* child = nullptr;
        HRESULT hr = CComObject<CRpcTestObject>::CreateInstance(&child);
        if (FAILED(hr)) return hr;
        // CreateInstance hands out the object with a reference count of zero. This reference keeps
        // it alive through QueryInterface, whose own AddRef and Release could otherwise destroy
        // it.
        child->AddRef();
        {
            // The mark and the count change together and before the object is handed out, so
            // FinalRelease takes back exactly what was added here. The block ends before the
            // Release below, which may reach FinalRelease and take g_lock again.
            std::scoped_lock lock(g_lock);
            child->m_child = true;
            ++g_children;
        }
        hr = child->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
        // If riid is not supported this was the last reference: the child is destroyed at once and
        // g_children drops back. Otherwise the caller's reference in *ppUnk remains.
        child->Release();
        return hr;
    }
    STDMETHOD(GetLiveObjects)(DWORD* pdwCount, DWORD* pdwWaiting) override
    {
        if (pdwCount == nullptr || pdwWaiting == nullptr) return E_POINTER;
        std::scoped_lock lock(g_lock);
        *pdwCount = DWORD(g_children);
        *pdwWaiting = DWORD(g_waiting);
        return S_OK;
    }
    STDMETHOD(WaitLiveObjects)(DWORD dwCount, DWORD dwTimeoutMs) override
    {
        std::unique_lock lock(g_lock);
        ++g_waiting;
        // The wait lets go of g_lock while it sleeps, so other call threads can release children
        // and reach the notify in FinalRelease. The limit is inclusive: with dwCount 2 the call
        // returns as soon as two children are left, and at once if there are no more than two
        // already.
        const bool reached = g_changed.wait_for(lock, std::chrono::milliseconds(dwTimeoutMs),
                                                [&] { return g_children <= int(dwCount); });
        --g_waiting;
        return reached ? S_OK : RPC_E_TIMEOUT;
    }
    STDMETHOD(GetProcessId)(DWORD* pdwPid) override
    {
        if (pdwPid == nullptr) return E_POINTER;
        *pdwPid = DWORD(::getpid());
        return S_OK;
    }
    STDMETHOD(Reflect)(IUnknown* pIn, IUnknown** ppOut) override
    {
        if (ppOut == nullptr) return E_POINTER;
        *ppOut = pIn;
        // The pointer handed back carries a reference of its own, as an out parameter must. A null
        // pIn comes back as null with S_OK.
        if (pIn) pIn->AddRef();
        return S_OK;
    }
    STDMETHOD(CallBack)(IRpcTestSink* pSink, DWORD dwCount) override
    {
        if (pSink == nullptr) return E_POINTER;
        // The events run on the calling thread while the client is still waiting for this call, so
        // the client has to accept calls in the meantime. The first failure ends the loop and is
        // returned; a count of 0 only gives S_OK.
        for (DWORD i = 0; i < dwCount; ++i) {
            HRESULT hr = pSink->OnEvent(i, u"during the call");
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    STDMETHOD(FireLater)(DWORD dwCount) override
    {
        // The work below captures this pointer by value, which keeps the enumerator alive after
        // the call has returned.
        CComPtr<IEnumConnections> connections;
        HRESULT hr = GetConnectionPoint()->EnumConnections(&connections);
        if (FAILED(hr)) return hr;
        // One long-lived thread of the server fires, as a server's update
        // thread would: it keeps its lanes to the clients it called.
        Firer().Post([connections, dwCount] {
            CONNECTDATA data{};
            // Asking for a single element allows the null count argument. Next answers S_FALSE at
            // the end, which stops the loop.
            while (connections->Next(1, &data, nullptr) == S_OK) {
                CComPtr<IRpcTestSink> sink;
                // The sink pointer holds a reference of its own, separate from the one Next put
                // into data.pUnk; that one is released below whether or not the query succeeded.
                if (SUCCEEDED(data.pUnk->QueryInterface(&sink.p)))
                    for (DWORD i = 0; i < dwCount; ++i)
                        if (FAILED(sink->OnEvent(i, u"from a server thread"))) break;
                data.pUnk->Release();
            }
        });
        return S_OK;
    }
    STDMETHOD(SendData)(DWORD dwBytes) override
    {
        std::vector<CComPtr<IAdviseSink>> sinks;
        {
            // The sinks are copied with a reference each, so the thread needs neither this object
            // nor its lock: DAdvise can go on during the sends, and sinks added later are not part
            // of this round.
            std::scoped_lock lock(m_sinkLock);
            for (auto* sink : m_dataSinks) sinks.emplace_back(sink);
        }
        std::thread([sinks, dwBytes] {
            // A new thread belongs to no apartment of its own and has to enter one before it calls
            // the sinks.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (const auto& sink : sinks) {
                // Each sink gets a block of its own, since the block is freed after every call.
                // The index -1 stands for the whole of the data.
                FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
                STGMEDIUM medium{};
                medium.tymed = TYMED_HGLOBAL;
                medium.hGlobal = GlobalAlloc(GMEM_MOVEABLE, dwBytes);
                auto* bytes = static_cast<BYTE*>(GlobalLock(medium.hGlobal));
                // The pattern starts again after 251 bytes: byte 250 is 250, byte 251 is 0 and
                // byte 300 is 49. A receiver can therefore check content as well as size.
                for (DWORD i = 0; i < dwBytes; ++i) bytes[i] = BYTE(i % 251);
                GlobalUnlock(medium.hGlobal);
                // OnDataChange returns nothing, so a sink that cannot be reached goes unnoticed
                // here and the next one still gets its data.
                sink->OnDataChange(&format, &medium);
                // The medium stays the caller's: freed as soon as the call returns.
                GlobalFree(medium.hGlobal);
            }
            CoUninitialize();
        }).detach();
        return S_OK;
    }
    // The class inherits IUnknown through several interfaces, so the cast picks one of them; a
    // plain this would be ambiguous.
    STDMETHOD(Disconnect)() override { return CoDisconnectObject(static_cast<IRpcTest*>(this), 0); }
    // Copies by byte length and not up to a terminator, so embedded zeros and an odd number of
    // bytes survive: a string of 3 bytes comes back with 3. A null string stays null, apart from
    // an empty one.
    STDMETHOD(EchoBstr)(BSTR bstrIn, BSTR* pbstrOut) override
    {
        if (pbstrOut == nullptr) return E_POINTER;
        *pbstrOut =
            bstrIn ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bstrIn), SysStringByteLen(bstrIn)) : nullptr;
        return S_OK;
    }

    // IRpcTestInternal
    STDMETHOD(Nothing)() override { return S_OK; }

    // IDataObject: data advise connections, and CF_TEXT "text" on GetData.
    STDMETHOD(GetData)(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override
    {
        if (pformatetcIn == nullptr || pmedium == nullptr) return E_POINTER;
        // Only the clipboard format is compared. The tymed asked for is not looked at, and the
        // answer is an HGLOBAL in each case.
        if (pformatetcIn->cfFormat != CF_TEXT) return DV_E_FORMATETC;
        pmedium->tymed = TYMED_HGLOBAL;
        // With no release object, the block belongs to the receiver, who frees it through
        // ReleaseStgMedium.
        pmedium->pUnkForRelease = nullptr;
        // Four letters and the terminating zero make the 5 bytes.
        pmedium->hGlobal = GlobalAlloc(GMEM_MOVEABLE, 5);
        std::memcpy(GlobalLock(pmedium->hGlobal), "text", 5);
        GlobalUnlock(pmedium->hGlobal);
        return S_OK;
    }
    STDMETHOD(GetDataHere)(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHOD(QueryGetData)(FORMATETC* pformatetc) override
    {
        return pformatetc && pformatetc->cfFormat == CF_TEXT ? S_OK : DV_E_FORMATETC;
    }
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    STDMETHOD(SetData)(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(EnumFormatEtc)(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    // The format is required but does not filter what a sink gets. The connection number is the
    // length of the list after the push, so the first is 1 and 0 is never given out. Numbers stay
    // unique because entries leave the list only with the object.
    STDMETHOD(DAdvise)(FORMATETC* pformatetc, DWORD, IAdviseSink* pAdvSink, DWORD* pdwConnection) override
    {
        if (pformatetc == nullptr || pAdvSink == nullptr || pdwConnection == nullptr) return E_POINTER;
        std::scoped_lock lock(m_sinkLock);
        pAdvSink->AddRef();
        m_dataSinks.push_back(pAdvSink);
        *pdwConnection = DWORD(m_dataSinks.size());
        return S_OK;
    }
    STDMETHOD(DUnadvise)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA**) override { return E_NOTIMPL; }

    // IDispatch: "Add"(a, [ref] b) answers a + b and sets b to 100; "Fail"
    // raises an exception.
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override
    {
        // Zero tells callers that there is no type information, so they have to go through
        // GetIDsOfNames and Invoke.
        if (pctinfo == nullptr) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo) *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < cNames; ++i) {
            const std::u16string name = rgszNames[i];
            // Names are compared with their case. An unknown one does not stop the loop, so every
            // slot is filled: "Add", "Other" gives 1 and DISPID_UNKNOWN, and the call returns
            // DISP_E_UNKNOWNNAME.
            rgDispId[i] = name == u"Add" ? 1 : name == u"Fail" ? 2 : DISPID_UNKNOWN;
            if (rgDispId[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    STDMETHOD(Invoke)
    (DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
     UINT* puArgErr) override
    {
        if (pDispParams == nullptr) return E_INVALIDARG;
        if (dispIdMember == 2) {
            // A caller may pass null when it does not want the details; the result code is the
            // same. The strings set here become the caller's to free.
            if (pExcepInfo) {
                *pExcepInfo = EXCEPINFO{};
                pExcepInfo->scode = E_FAIL;
                pExcepInfo->bstrSource = SysAllocString(u"test");
                pExcepInfo->bstrDescription = SysAllocString(u"it failed");
            }
            return DISP_E_EXCEPTION;
        }
        if (dispIdMember != 1) return DISP_E_MEMBERNOTFOUND;
        if (pDispParams->cArgs != 2) return DISP_E_BADPARAMCOUNT;
        // Arguments arrive last first: rgvarg[1] is a, rgvarg[0] the reference b.
        const VARIANT& a = pDispParams->rgvarg[1];
        VARIANT& b = pDispParams->rgvarg[0];
        // The types must match exactly, nothing is converted: a VT_I2 or a b passed by value is
        // refused.
        if (a.vt != VT_I4 || b.vt != (VT_BYREF | VT_I4)) {
            // The index is the position in rgvarg, so 1 means a and 0 means b. When both are
            // wrong, a is reported.
            if (puArgErr) *puArgErr = a.vt != VT_I4 ? 1 : 0;
            return DISP_E_TYPEMISMATCH;
        }
        // The sum is taken before b is overwritten: with a = 5 and b = 7 the result is 12 and b
        // becomes 100. A caller that wants no result passes null, and b is still set.
        if (pVarResult) {
            pVarResult->vt = VT_I4;
            pVarResult->lVal = a.lVal + *b.plVal;
        }
        *b.plVal = 100;
        return S_OK;
    }

private:
    // Set by CreateChild under g_lock; it decides whether FinalRelease lowers g_children.
    bool m_child = false;
    std::mutex m_sinkLock;
    // Raw pointers, each owning the one reference DAdvise took. Guarded by m_sinkLock, except in
    // FinalRelease, where no other caller holds the object any more.
    std::vector<IAdviseSink*> m_dataSinks;
};

// Tells main that the lifetime may have ended. It is waited on with g_lock.
std::condition_variable g_ended;

// Where the peers the object layer cuts off are written (-cut-log, or
// $RPC_TEST_CUT_LOG), one line each: "<peer>: <bound>".
std::FILE* g_cutLog = nullptr;

// Installed as the handler only once g_cutLog is open, so the stream needs no check here.
void LogCutOff(const char* peer, const char* bound)
{
    std::fprintf(g_cutLog, "%s: %s\n", peer, bound);
    // Flushed after each line because the fixture ends its servers with SIGKILL, which would lose
    // whatever is still in the buffer.
    std::fflush(g_cutLog);
}

// The module: its lock count ends the server as a local server's does.
class CTestModule : public CComModule {
public:
    LONG Unlock() override
    {
        const LONG count = CComModule::Unlock();
        if (count == 0) m_lifetime.Unlocked();
        return count;
    }
    com::CLocalServerLifetime m_lifetime{[this] { return GetLockCount(); },
                                         [] {
                                             // Taking g_lock keeps the notification from falling
                                             // between main's check of Ended and its sleep, where
                                             // it would be lost. This callback must therefore not
                                             // be reached with g_lock held.
                                             std::scoped_lock lock(g_lock);
                                             g_ended.notify_all();
                                         }};
};

CTestModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_RpcTest, CRpcTestObject)
END_OBJECT_MAP()

} // namespace

// Options come first, so the bounds and the cut-off handler are in place before the class is
// registered and a client can connect. After that the process announces itself, waits for its end
// in one of two ways, and leaves through the same shutdown.
int main(int argc, char** argv)
{
    // Before any thread, as the runtime's servers: memory freed by one call
    // thread serves the next, whichever runs it.
    win::UseOneHeapArena();
    bool control = false, suspended = false;
    // A server left running ends after this long whatever it serves.
    auto lifetime = std::chrono::seconds(120);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        control |= arg == "-control";
        suspended |= arg == "-suspended";
        // Bounds of the exporter, set low by the tests that reach them.
        if (i + 1 < argc && arg == "-handshake-ms") com::rpc::SetHandshakeTimeout(DWORD(std::atol(argv[++i])));
        // An option with a value takes the next argument by moving i on, so the value is not read
        // as an option itself. The test on argc ignores an option that comes last without its
        // value.
        if (i + 1 < argc && arg == "-idle-ms") com::rpc::SetIdleThreadTimeout(DWORD(std::atol(argv[++i])));
        if (i + 1 < argc && arg == "-incoming-bytes") com::rpc::SetIncomingMemoryLimit(size_t(std::atoll(argv[++i])));
        if (i + 1 < argc && arg == "-stall-ms") com::rpc::SetSendStallTimeout(DWORD(std::atol(argv[++i])));
        if (i + 1 < argc && arg == "-lane-wait-ms") com::rpc::SetLaneWaitTimeout(DWORD(std::atol(argv[++i])));
        if (i + 1 < argc && arg == "-fail-alloc-above") com::rpc::FailAllocationsAbove(size_t(std::atoll(argv[++i])));
        if (i + 1 < argc && arg == "-cut-log") g_cutLog = std::fopen(argv[++i], "a");
        if (i + 1 < argc && arg == "-lifetime-s") lifetime = std::chrono::seconds(std::atol(argv[++i]));
        if (i + 1 < argc && arg == "-files") {
            // Braces evaluate from left to right: the first atol moves i to the value and the
            // second reads the same one. Soft and hard limit are thus equal, and an unprivileged
            // process cannot raise its limit again.
            const rlimit files{rlim_t(std::atol(argv[++i])), rlim_t(std::atol(argv[i]))};
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
    }
    // A file opened through -cut-log wins over the environment. Append mode lets several servers
    // of one test write to the same file.
    if (const char* log = std::getenv("RPC_TEST_CUT_LOG"); log && !g_cutLog) g_cutLog = std::fopen(log, "a");
    if (g_cutLog) com::rpc::SetPeerCutOffHandler(&LogCutOff);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    _Module.Init(ObjectMap, nullptr);
    HRESULT hr = _Module.RegisterClassObjects(CLSCTX_LOCAL_SERVER,
                                              DWORD(REGCLS_MULTIPLEUSE) | (suspended ? DWORD(REGCLS_SUSPENDED) : 0));
    // The fixture waits for this line and checks that it begins with "registered". It comes after
    // the registration, so whoever has read it knows the attempt is over; hr tells how it went.
    std::printf("registered %d %08x\n", int(::getpid()), unsigned(hr));
    // Standard output is fully buffered when it is a pipe. Without the flush the line would stay
    // here while the fixture waits for it.
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + lifetime;
    if (control) {
        ServeControlCommands(deadline);
    } else {
        _Module.m_lifetime.Start(std::chrono::seconds(5));
        std::unique_lock lock(g_lock);
        // The result is not needed: whether the lifetime ended or the deadline passed, the server
        // shuts down the same way.
        g_ended.wait_until(lock, deadline, [] { return _Module.m_lifetime.Ended(); });
    }
    _Module.m_lifetime.Stop();
    _Module.RevokeClassObjects();
    ExitProcess(0);
}
