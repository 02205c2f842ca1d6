// libFuzzer target: the bytes another process sends over the object layer,
// on both ends of a connection. The first byte chooses:
//   bit 0 clear: a client's bytes to this process's exporter, which serves
//                the test class. Bits 1-2: 0 the bytes as they are (the
//                handshake too); 1 a proper handshake first; 2 a handshake
//                and a new test object, then the rest as requests, each
//                "kind u8, target u8, method u16, size u16, parameters"
//                (kind bit 0: one-way; target 0 the control object, 1 the
//                class factory, 2 the object, 3 the object as IUnknown).
//   bit 0 set:   a server's bytes to this process as it connects: bit 1
//                clear, the bytes answer the handshake themselves (the
//                server's name is "1-0fa7e"); set, a proper answer first.
// Whatever comes, the exporter closes that one connection and goes on:
// after each input the peer's end sees the connection closed.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Atl.h"
#include "platform/com/Rpc.h"
#include "platform/com/RpcProtocol.h"
#include "platform/com/rpc/CRpcEngine.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"
#include "platform/win/WinMemory.h"

using namespace com::rpc;

namespace {

// The test class, with the methods whose parameters are values; the others
// answer E_NOTIMPL so that no input can make the exporter wait.
class CFuzzObject : public CComObjectRootEx<CComMultiThreadModel>,
                    public CComCoClass<CFuzzObject, &CLSID_RpcTest>,
                    public IRpcTest {
public:
    DECLARE_NO_REGISTRY()
    DECLARE_NOT_AGGREGATABLE(CFuzzObject)
    BEGIN_COM_MAP(CFuzzObject)
    COM_INTERFACE_ENTRY(IRpcTest)
    END_COM_MAP()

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
        if (szIn == nullptr || (dwCount && plIn == nullptr)) return E_INVALIDARG;
        std::u16string text(szIn);
        text.assign(text.rbegin(), text.rend());
        auto* s = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
        CCoTaskArray<LONG> numbers(dwCount);
        if (s == nullptr || (!numbers && dwCount)) {
            CoTaskMemFree(s);
            return E_OUTOFMEMORY;
        }
        std::memcpy(s, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        for (DWORD i = 0; i < dwCount; ++i) numbers[i] = plIn[dwCount - 1 - i];
        *pszOut = s;
        *pplOut = numbers.Detach();
        return S_OK;
    }
    STDMETHOD(CreateChild)(REFIID, IUnknown** ppUnk) override
    {
        if (ppUnk) *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(GetLiveObjects)(DWORD* pdwCount, DWORD* pdwWaiting) override
    {
        if (pdwCount == nullptr || pdwWaiting == nullptr) return E_POINTER;
        *pdwCount = *pdwWaiting = 0;
        return S_OK;
    }
    STDMETHOD(WaitLiveObjects)(DWORD, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetProcessId)(DWORD*) override { return E_NOTIMPL; }
    // The reference back, through the identity of whatever came.
    STDMETHOD(Reflect)(IUnknown* pIn, IUnknown** ppOut) override
    {
        if (ppOut == nullptr) return E_POINTER;
        *ppOut = nullptr;
        return pIn ? pIn->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppOut)) : S_OK;
    }
    STDMETHOD(CallBack)(IRpcTestSink*, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(FireLater)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SendData)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Disconnect)() override { return E_NOTIMPL; }
    STDMETHOD(EchoBstr)(BSTR bstrIn, BSTR* pbstrOut) override
    {
        if (pbstrOut == nullptr) return E_POINTER;
        *pbstrOut =
            bstrIn ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bstrIn), SysStringByteLen(bstrIn)) : nullptr;
        return S_OK;
    }
};

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_RpcTest, CFuzzObject)
END_OBJECT_MAP()

constexpr char kFakeServer[] = "1-0fa7e";
constexpr char kFakeClient[] = "1-0c1e";
constexpr int kPeerTimeoutMs = 20000;

template <class T> void Put(std::vector<uint8_t>& out, const T& value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

void PutFrame(std::vector<uint8_t>& out, FrameType type, uint16_t method, uint64_t callId,
              const std::vector<uint8_t>& payload)
{
    Put(out, FrameHeader{uint32_t(payload.size()), uint8_t(type), 0, method, callId});
    out.insert(out.end(), payload.begin(), payload.end());
}

void PutName(std::vector<uint8_t>& out, const std::string& name)
{
    Put(out, uint16_t(name.size()));
    out.insert(out.end(), name.begin(), name.end());
}

bool SendAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        p += sent;
        n -= size_t(sent);
    }
    return true;
}

// Reads until the other end closes; a peer left open is a finding.
void AwaitClose(int fd)
{
    uint8_t buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPeerTimeoutMs) != 1) {
            std::fprintf(stderr, "the exporter left a connection open after its peer finished\n");
            std::abort();
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
    }
}

// Reads one frame; false when the connection ended first.
bool ReadFrame(int fd, FrameHeader& header, std::vector<uint8_t>& payload)
{
    auto readAll = [fd](void* p, size_t n) {
        auto* b = static_cast<uint8_t*>(p);
        while (n > 0) {
            pollfd pf{fd, POLLIN, 0};
            if (::poll(&pf, 1, kPeerTimeoutMs) != 1) return false;
            const ssize_t got = ::recv(fd, b, n, 0);
            if (got <= 0) return false;
            b += got;
            n -= size_t(got);
        }
        return true;
    };
    if (!readAll(&header, sizeof header) || header.size > kMaxFrameBytes) return false;
    payload.resize(header.size);
    return readAll(payload.data(), payload.size());
}

struct CProcess {
    CProcess()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        _Module.Init(ObjectMap, nullptr);
        if (FAILED(_Module.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE))) std::abort();
        engine = CRpcEngine::Get();
        if (engine == nullptr) std::abort();
        socketPath = ExporterDirectory() + "/" + engine->Name() + ".sock";
        fakePath = ExporterDirectory() + "/" + kFakeServer + ".sock";
    }
    // The registration holds the class object: revoked before the process
    // ends, so nothing of it is left.
    ~CProcess() { _Module.RevokeClassObjects(); }
    CRpcEngine* engine = nullptr;
    std::string socketPath;
    std::string fakePath;
};

CProcess& Process()
{
    static CProcess process;
    return process;
}

int Dial(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    return fd;
}

std::vector<uint8_t> Hello()
{
    std::vector<uint8_t> payload, frame;
    Put(payload, kHelloMagic);
    Put(payload, kLowestVersion);
    Put(payload, kHighestVersion);
    Put(payload, uint32_t(1));
    PutName(payload, kFakeClient);
    Put(payload, uint8_t(kHelloConnection));
    Put(payload, uint64_t(0x1234));
    PutFrame(frame, FrameType::Hello, 0, 0, payload);
    return frame;
}

// A two-way call made by hand; the object reference in its reply (the
// object id), or 0.
uint64_t CallForObject(int fd, uint64_t object, const IID& iid, uint16_t method, const std::vector<uint8_t>& params)
{
    std::vector<uint8_t> payload, frame;
    Put(payload, object);
    Put(payload, iid);
    payload.insert(payload.end(), params.begin(), params.end());
    PutFrame(frame, FrameType::Request, method, 1, payload);
    FrameHeader header{};
    std::vector<uint8_t> reply;
    if (!SendAll(fd, frame.data(), frame.size()) || !ReadFrame(fd, header, reply) || reply.size() < 13) return 0;
    int32_t hr = 0;
    uint64_t id = 0;
    std::memcpy(&hr, reply.data(), sizeof hr);
    std::memcpy(&id, reply.data() + 5, sizeof id);
    return hr == S_OK && reply[4] == kObjRefSender ? id : 0;
}

// The rest of the input as requests to the control object, the class
// factory and the test object.
std::vector<uint8_t> Requests(const uint8_t* p, size_t n, uint64_t factory, uint64_t object)
{
    std::vector<uint8_t> out;
    uint64_t callId = 100;
    while (n >= 6) {
        const uint8_t kind = p[0], target = p[1];
        uint16_t method = 0, size = 0;
        std::memcpy(&method, p + 2, 2);
        std::memcpy(&size, p + 4, 2);
        p += 6;
        n -= 6;
        size = uint16_t(std::min<size_t>(size, n));
        std::vector<uint8_t> payload;
        switch (target % 4) {
        case 0:
            Put(payload, kControlObject);
            Put(payload, IID{});
            break;
        case 1:
            Put(payload, factory);
            Put(payload, IID_IClassFactory);
            break;
        case 2:
            Put(payload, object);
            Put(payload, IID_IRpcTest);
            break;
        case 3:
            Put(payload, object);
            Put(payload, IID_IUnknown);
            break;
        }
        payload.insert(payload.end(), p, p + size);
        PutFrame(out, kind & 1 ? FrameType::OneWay : FrameType::Request, method, ++callId, payload);
        p += size;
        n -= size;
    }
    return out;
}

void AsClient(uint8_t mode, const uint8_t* p, size_t n)
{
    CProcess& process = Process();
    const int fd = Dial(process.socketPath);
    std::vector<uint8_t> bytes;
    if (mode == 0) {
        bytes.assign(p, p + n);
    } else {
        const std::vector<uint8_t> hello = Hello();
        FrameHeader header{};
        std::vector<uint8_t> ack;
        if (!SendAll(fd, hello.data(), hello.size()) || !ReadFrame(fd, header, ack)) std::abort();
        if (mode == 1) {
            bytes.assign(p, p + n);
        } else {
            std::vector<uint8_t> params;
            Put(params, CLSID_RpcTest);
            Put(params, IID_IClassFactory);
            const uint64_t factory = CallForObject(fd, kControlObject, IID{}, kActivate, params);
            params.clear();
            Put(params, uint8_t(kObjRefNull));
            Put(params, IID_IRpcTest);
            const uint64_t object = factory ? CallForObject(fd, factory, IID_IClassFactory, 3, params) : 0;
            if (object == 0) std::abort();
            bytes = Requests(p, n, factory, object);
        }
    }
    SendAll(fd, bytes.data(), bytes.size());
    ::shutdown(fd, SHUT_WR);
    AwaitClose(fd);
    ::close(fd);
}

void AsServer(bool properAnswer, const uint8_t* p, size_t n)
{
    CProcess& process = Process();
    ::unlink(process.fakePath.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, process.fakePath.c_str(), sizeof address.sun_path - 1);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0)
        std::abort();
    std::vector<uint8_t> bytes;
    if (properAnswer) {
        std::vector<uint8_t> payload;
        Put(payload, kHighestVersion);
        PutName(payload, kFakeServer);
        Put(payload, uint64_t(0x5678));
        PutFrame(bytes, FrameType::HelloAck, 0, 0, payload);
    }
    bytes.insert(bytes.end(), p, p + n);
    // Connect answers from a connection it still holds to the name (one the
    // exporter is closing) without dialing: the server then gives up.
    std::atomic<bool> connected{false};
    std::thread server([&] {
        pollfd pending{listener, POLLIN, 0};
        while (::poll(&pending, 1, 20) == 0)
            if (connected.load()) return;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        SendAll(fd, bytes.data(), bytes.size());
        ::shutdown(fd, SHUT_WR);
        AwaitClose(fd);
        ::close(fd);
    });
    HRESULT hr = S_OK;
    bool stale = false;
    process.engine->Connect(kFakeServer, hr, stale);
    connected.store(true);
    server.join();
    ::close(listener);
    ::unlink(process.fakePath.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    if (mode & 1)
        AsServer(mode & 2, data + 1, size - 1);
    else
        AsClient(uint8_t((mode >> 1) % 3), data + 1, size - 1);
    return 0;
}
