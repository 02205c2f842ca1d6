// Proxies, their calls, and the marshaling of interface pointers.
#include "platform/com/rpc/CProxyManager.h"

#include <map>
#include <utility>

#include "platform/win/ComErrors.h"
#include "platform/com/rpc/CRpcEngine.h"

namespace com::rpc {
namespace {

// Answered only by proxy managers: how the layer recognises its proxies.
DEFINE_GUID(IID_IRpcProxyManager, 0x6F1C3B52, 0x8E0D, 0x4A57, 0x9B, 0x61, 0x2C, 0x4D, 0x7A, 0x90, 0x13, 0xE8);

// Gives local code proxies for objects in other processes and carries interface pointers in and
// out of call frames. UnmarshalInterface turns a remote reference into a proxy through ProxyFor,
// which finds or creates the object's manager in a process-wide table; the manager hands out one
// CInterfaceProxy per interface, all sharing its reference count. A call through a proxy builds a
// CProxyCall, sends it with Transact and checks the outs with Finish. MarshalInterface goes the
// other way, telling proxies from local objects. Where both are needed, the table's lock is taken
// before a manager's m_lock.
struct CProxyTable {
    std::mutex lock;
    // Each export table numbers its objects from 1, so the id alone would mix up objects of
    // different exporters.
    std::map<std::pair<std::string, uint64_t>, CProxyManager*> byObject; // (exporter, object id)
};

// Never destroyed: the exporter's threads may still read it while the
// process exits.
CProxyTable& Proxies()
{
    static CProxyTable& table = *new CProxyTable;
    return table;
}

CInterfaceProxy* AsProxy(void* self)
{
    return static_cast<CInterfaceProxy*>(self);
}

HRESULT STDMETHODCALLTYPE ProxyQueryInterface(void* self, REFIID riid, void** ppv)
{
    return AsProxy(self)->manager->QueryInterface(riid, ppv);
}
ULONG STDMETHODCALLTYPE ProxyAddRef(void* self)
{
    return AsProxy(self)->manager->AddRef();
}
ULONG STDMETHODCALLTYPE ProxyRelease(void* self)
{
    return AsProxy(self)->manager->Release();
}

} // namespace

void (*ProxyUnknownSlot(int i))()
{
    switch (i) {
    case 0: return reinterpret_cast<void (*)()>(&ProxyQueryInterface);
    case 1: return reinterpret_cast<void (*)()>(&ProxyAddRef);
    default: return reinterpret_cast<void (*)()>(&ProxyRelease);
    }
}

CProxyManager::CProxyManager(std::shared_ptr<CConnection> connection, uint64_t id, uint64_t references)
    : m_connection(std::move(connection)), m_objectId(id), m_remoteRefs(references)
{
    m_exporter = m_connection->PeerName();
}

CProxyManager::~CProxyManager() = default;

// Fails once the count has reached 0, because the manager is then on its way to deletion and must
// not be revived. A failed exchange reloads refs, so 1 becomes 2 only if no other thread lowered
// it to 0 first.
bool CProxyManager::TryAddRef()
{
    ULONG refs = m_refs.load();
    while (refs != 0)
        if (m_refs.compare_exchange_weak(refs, refs + 1)) return true;
    return false;
}

// references is the number the exporter has already counted for this connection; it is added to
// the manager's share, which the last Release gives back.
HRESULT CProxyManager::ProxyFor(const std::shared_ptr<CConnection>& connection, uint64_t id, uint64_t references,
                                REFIID iid, void** ppv)
{
    *ppv = nullptr;
    const CInterfaceDescription* description = nullptr;
    if (iid != IID_IUnknown && (description = FindInterface(iid)) == nullptr) return E_NOINTERFACE;
    CProxyManager* manager = nullptr;
    {
        CProxyTable& proxies = Proxies();
        std::scoped_lock lock(proxies.lock);
        auto key = std::make_pair(connection->PeerName(), id);
        auto it = proxies.byObject.find(key);
        // The table's lock keeps a found manager from being deleted while TryAddRef looks at it,
        // since Release takes the same lock before its delete. A manager on a closed connection is
        // passed over, so a new connection to the same exporter gets its own.
        if (it != proxies.byObject.end() && !it->second->m_connection->Closed() && it->second->TryAddRef()) {
            manager = it->second;
            std::scoped_lock managerLock(manager->m_lock);
            manager->m_remoteRefs += references;
        } else {
            // A manager whose last reference is going is replaced; it
            // removes itself only while the table still names it.
            manager = new CProxyManager(connection, id, references);
            proxies.byObject[key] = manager;
        }
    }
    if (description == nullptr) {
        *ppv = static_cast<IUnknown*>(manager);
        return S_OK;
    }
    *ppv = manager->InterfaceProxy(description);
    // InterfaceProxy took a reference for the caller, so the one held here goes.
    manager->Release();
    return S_OK;
}

// Gives the manager with a reference the caller must release, or null for an object that is no
// proxy. QueryInterface hands back the manager's IUnknown, so that base must stay at its start.
CProxyManager* CProxyManager::FromInterface(IUnknown* p)
{
    CProxyManager* manager = nullptr;
    if (FAILED(p->QueryInterface(IID_IRpcProxyManager, reinterpret_cast<void**>(&manager)))) return nullptr;
    return manager;
}

// The proxy can be cast to IUnknown because its first member is the vtable pointer, which is all a
// COM caller looks at. AddRef and Release on it go to the manager, so the proxies live until the
// manager is deleted.
IUnknown* CProxyManager::InterfaceProxy(const CInterfaceDescription* description)
{
    std::scoped_lock lock(m_lock);
    for (auto& proxy : m_interfaces)
        if (proxy->description == description) {
            AddRef();
            return reinterpret_cast<IUnknown*>(proxy.get());
        }
    m_interfaces.push_back(
        std::make_unique<CInterfaceProxy>(CInterfaceProxy{description->ProxyVTable(), this, description}));
    AddRef();
    return reinterpret_cast<IUnknown*>(m_interfaces.back().get());
}

bool CProxyManager::GiveRemoteRef()
{
    std::scoped_lock lock(m_lock);
    // The last reference stays with the proxy, which still needs it to reach the object: 2 becomes
    // 1 and gives true, 1 stays 1 and gives false.
    if (m_remoteRefs < 2) return false;
    --m_remoteRefs;
    return true;
}

STDMETHODIMP CProxyManager::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (riid == IID_IUnknown || riid == IID_IRpcProxyManager) {
        AddRef();
        *ppvObject = static_cast<IUnknown*>(this);
        return S_OK;
    }
    // Only described interfaces cross; the others are not asked for.
    const CInterfaceDescription* description = FindInterface(riid);
    if (description == nullptr) return E_NOINTERFACE;
    {
        std::scoped_lock lock(m_lock);
        for (auto& proxy : m_interfaces)
            if (proxy->description == description) {
                AddRef();
                *ppvObject = proxy.get();
                return S_OK;
            }
    }
    // m_lock is not held during the remote call. InterfaceProxy searches again under it, so two
    // threads asking for the same interface end up with one proxy.
    CRpcEngine* engine = CRpcEngine::Started();
    if (engine == nullptr) return RPC_E_DISCONNECTED;
    HRESULT hr = engine->RemQueryInterface(m_connection, m_objectId, riid);
    if (FAILED(hr)) return hr;
    *ppvObject = InterfaceProxy(description);
    return S_OK;
}

std::unordered_set<const CConnection*> CProxyManager::Connections()
{
    std::unordered_set<const CConnection*> connections;
    CProxyTable& proxies = Proxies();
    std::scoped_lock lock(proxies.lock);
    for (const auto& [key, manager] : proxies.byObject) connections.insert(manager->m_connection.get());
    return connections;
}

STDMETHODIMP_(ULONG) CProxyManager::AddRef()
{
    return ++m_refs;
}

STDMETHODIMP_(ULONG) CProxyManager::Release()
{
    ULONG refs = --m_refs;
    if (refs != 0) return refs;
    {
        CProxyTable& proxies = Proxies();
        std::scoped_lock lock(proxies.lock);
        auto it = proxies.byObject.find(std::make_pair(m_exporter, m_objectId));
        // ProxyFor may have put a new manager under this key since the count reached 0; that entry
        // must stay.
        if (it != proxies.byObject.end() && it->second == this) proxies.byObject.erase(it);
    }
    // With the count at 0, TryAddRef fails and ProxyFor no longer adds to m_remoteRefs, so it is
    // read without m_lock. One RemRelease gives back the whole share.
    if (CRpcEngine* engine = CRpcEngine::Started(); engine && m_remoteRefs && !m_connection->Closed())
        engine->RemRelease(m_connection, m_objectId, m_remoteRefs);
    delete this;
    return 0;
}

// ---- Calls through proxies ---------------------------------------------------------------

struct CProxyCall::CState {
    std::shared_ptr<CConnection> connection;
    CScratch request;
    CSlotLease slot;
    uint16_t method;
    bool oneWay;
};

CProxyCall::CProxyCall(void* proxy, uint16_t method, bool oneWay) : m_state(std::make_unique<CState>())
{
    CInterfaceProxy* p = AsProxy(proxy);
    m_state->connection = p->manager->Connection();
    m_state->method = method;
    m_state->oneWay = oneWay;
    CBuffer& frame = m_state->request.Buffer();
    frame.Resize(sizeof(FrameHeader));
    m_writer.emplace(frame, m_state->connection.get());
    m_writer->Put(p->manager->ObjectId());
    m_writer->Put(p->description->iid);
}

CProxyCall::~CProxyCall() = default;

HRESULT CProxyCall::Transact()
{
    if (m_writer->Failed()) return m_writer->Error();
    CBuffer& frame = m_state->request.Buffer();
    if (frame.Size() - sizeof(FrameHeader) > kMaxFrameBytes) return E_OUTOFMEMORY;
    CRpcEngine* engine = CRpcEngine::Started();
    if (engine == nullptr || m_state->connection->Closed()) return RPC_E_DISCONNECTED;
    CCallSlot& slot = m_state->slot.Slot();
    HRESULT hr = S_OK;
    // One-way calls skip the lanes. When CallOnLane gives false, the ordinary Call is made and
    // sets hr; when it gives true, hr is already the result.
    if (m_state->oneWay || !CRpcEngine::UsesLanes() ||
        !engine->CallOnLane(*m_state->connection, frame, m_state->method, slot, hr))
        hr = engine->Call(*m_state->connection, frame, m_state->oneWay ? FrameType::OneWay : FrameType::Request,
                          m_state->method, m_state->oneWay ? nullptr : &slot);
    if (FAILED(hr) || m_state->oneWay) return hr;
    // The reader works on the reply in the slot, whose lease m_state keeps past this method, so
    // the outs can be read after it returns.
    m_reader.emplace(slot.reply.Data(), slot.reply.Size(), m_state->connection.get());
    int32_t result = 0;
    if (!m_reader->Get(result)) {
        m_state->connection->Shutdown();
        return RPC_E_INVALID_DATA;
    }
    m_hasOuts = (slot.flags & kReplyNoOuts) == 0;
    return result;
}

// Needs the reader, which Transact creates only once a reply has come. A malformed reply shuts the
// connection down, while a soft error, such as an interface that could not be unmarshaled,
// replaces only a successful result.
HRESULT CProxyCall::Finish(HRESULT hr)
{
    // Outs that memory could not be had for fail this call alone.
    if (m_reader->OutOfMemory()) return E_OUTOFMEMORY;
    if (!m_reader->Ok()) {
        m_state->connection->Shutdown();
        return RPC_E_INVALID_DATA;
    }
    if (SUCCEEDED(hr) && FAILED(m_reader->SoftError())) return m_reader->SoftError();
    return hr;
}

// ---- Interface pointers ------------------------------------------------------------------

void MarshalInterface(CWriter& w, IUnknown* p, REFIID iid)
{
    if (p == nullptr) {
        w.Put(uint8_t(kObjRefNull));
        return;
    }
    w.NoteObject();
    if (iid != IID_IUnknown && FindInterface(iid) == nullptr) return w.Fail(E_NOINTERFACE);
    CConnection* connection = w.Connection();
    CRpcEngine* engine = CRpcEngine::Get();
    if (connection == nullptr || engine == nullptr) return w.Fail(E_UNEXPECTED);
    if (CProxyManager* manager = CProxyManager::FromInterface(p)) {
        HRESULT hr = S_OK;
        // The connection is compared first, so a proxy bound to another one keeps its count. The
        // exporter lowers its own count for this connection in ReturnHome, which keeps both sides
        // equal.
        if (manager->Connection().get() == connection && manager->GiveRemoteRef()) {
            // Going home with one of the proxy's references, which keeps
            // the object until the receiver has resolved it.
            w.Put(uint8_t(kObjRefReceiver));
            w.Put(manager->ObjectId());
        } else {
            // Elsewhere (or home without a reference to spare), with a
            // reference the owner counts for it until it is redeemed.
            uint64_t token = 0;
            hr = engine->RemAddRefForTransfer(manager->Connection(), manager->ObjectId(), token);
            if (SUCCEEDED(hr)) {
                w.Put(uint8_t(kObjRefThird));
                w.Put(uint16_t(manager->Exporter().size()));
                w.Put(manager->Exporter().data(), manager->Exporter().size());
                w.Put(manager->ObjectId());
                w.Put(token);
            }
        }
        manager->Release();
        if (FAILED(hr)) w.Fail(hr);
        return;
    }
    uint64_t id = 0;
    // Export counts one reference for the receiver's connection, the same 1 that
    // UnmarshalInterface passes to ProxyFor at the other end.
    HRESULT hr = engine->Exports().Export(p, iid, connection, id);
    if (FAILED(hr)) return w.Fail(hr);
    w.Put(uint8_t(kObjRefSender));
    w.Put(id);
}

// False means the bytes could not be read as a reference; true with a soft failure means the
// reference was read whole but gave no pointer, so the reader can go on to the next value.
bool UnmarshalInterface(CReader& r, REFIID iid, void** ppv)
{
    *ppv = nullptr;
    uint8_t tag = 0;
    if (!r.Get(tag)) return false;
    if (tag == kObjRefNull) return true;
    r.NoteObject();
    CRpcEngine* engine = CRpcEngine::Get();
    CConnection* connection = r.Connection();
    uint64_t id = 0;
    HRESULT hr = S_OK;
    switch (tag) {
    case kObjRefSender:
        if (!r.Get(id)) return false;
        if (engine == nullptr || connection == nullptr) return r.Fail();
        hr = CProxyManager::ProxyFor(connection->shared_from_this(), id, 1, iid, ppv);
        break;
    case kObjRefReceiver:
        if (!r.Get(id)) return false;
        if (engine == nullptr || connection == nullptr) return r.Fail();
        hr = engine->Exports().ReturnHome(connection, id, iid, ppv);
        break;
    case kObjRefThird: {
        uint16_t length = 0;
        uint64_t token = 0;
        if (!r.Get(length) || length > kMaxNameBytes) return r.Fail();
        const uint8_t* text = r.Take(length);
        if (text == nullptr || !r.Get(id) || !r.Get(token)) return false;
        if (engine == nullptr) return r.Fail();
        const std::string exporter(reinterpret_cast<const char*>(text), length);
        // The object lives in this process, so the token is redeemed in the local table and the
        // caller gets the object itself, not a proxy.
        if (exporter == engine->Name()) {
            hr = engine->Exports().RedeemHome(id, token, iid, ppv);
            break;
        }
        bool stale = false;
        std::shared_ptr<CConnection> owner = engine->Connect(exporter, hr, stale);
        // Redeeming comes first because it moves the token's reference to this process's
        // connection to the owner; that is the 1 ProxyFor then records.
        if (owner) hr = engine->RemRedeem(owner, id, token);
        if (SUCCEEDED(hr)) hr = CProxyManager::ProxyFor(owner, id, 1, iid, ppv);
        break;
    }
    default: return r.Fail();
    }
    if (FAILED(hr)) r.SoftFail(hr);
    return true;
}

} // namespace com::rpc
