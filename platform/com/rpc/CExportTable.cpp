// The exported objects and their remote references.
#include "platform/com/rpc/CExportTable.h"

#include <algorithm>
#include <functional>

#include "platform/win/ComErrors.h"
#include "platform/com/ComProcessHooks.h"
#include "platform/com/rpc/CRpcEngine.h"
#include "platform/win/WinThread.h"

namespace com::rpc {

// Keeps local objects alive for remote holders and counts the references held through each
// connection. Export finds or creates an object's entry and counts a reference; Resolve and
// QueryInterface look interfaces up through it; the release, disconnect and transfer methods take
// references away or move them. m_byId owns the entries, while m_byIdentity and m_tokens refer to
// them. Helpers ending in Locked expect m_lock to be held, and an entry they take out of the maps
// goes to Destroy only after the lock is left.
IUnknown* CExportTable::FindInterfaceLocked(CEntry& entry, REFIID iid)
{
    // The result is borrowed: a caller that uses it past the lock must take its own reference
    // first. IID_IUnknown is answered from identity and so gets no row in interfaces.
    if (iid == IID_IUnknown) return entry.identity;
    for (auto& [known, p] : entry.interfaces)
        if (known == iid) return p;
    return nullptr;
}

HRESULT CExportTable::Export(IUnknown* p, REFIID iid, CConnection* connection, uint64_t& id)
{
    IUnknown* identity = nullptr;
    // COM answers IID_IUnknown with one fixed pointer per object, whatever interface p is, which
    // makes it usable as the key of m_byIdentity.
    HRESULT hr = p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (FAILED(hr)) return E_NOINTERFACE;
    IUnknown* itf = nullptr;
    if (iid != IID_IUnknown) {
        hr = p->QueryInterface(iid, reinterpret_cast<void**>(&itf));
        if (FAILED(hr)) {
            identity->Release();
            return E_NOINTERFACE;
        }
    }
    // Collects the pointers the entry does not keep, to be released after the lock. A first export
    // under an interface leaves it empty, since the entry takes over both references; a repeat of
    // the same export puts both in it and only raises the connection's count.
    std::vector<IUnknown*> extra;
    {
        std::scoped_lock lock(m_lock);
        // A connection is marked closed before its references are released
        // under this lock: a reference counted for it after that never would be.
        if (connection->Closed()) {
            hr = RPC_E_DISCONNECTED;
            extra = {identity, itf};
        } else {
            CEntry* entry;
            auto found = m_byIdentity.find(identity);
            if (found != m_byIdentity.end()) {
                entry = found->second;
                extra.push_back(identity);
            } else {
                auto created = std::make_unique<CEntry>();
                created->id = m_nextId++;
                created->identity = identity;
                created->apartment = CurrentApartment() == ApartmentKind::SingleThreaded ? GetCurrentThreadId() : 0;
                entry = created.get();
                m_byIdentity[identity] = entry;
                m_byId[entry->id] = std::move(created);
            }
            if (itf) {
                if (FindInterfaceLocked(*entry, iid))
                    extra.push_back(itf);
                else
                    entry->interfaces.emplace_back(iid, itf);
            }
            AddRefLocked(*entry, connection);
            id = entry->id;
            hr = S_OK;
        }
    }
    for (IUnknown* q : extra)
        if (q) q->Release();
    return hr;
}

CExportTable::CEntry* CExportTable::HeldLocked(CConnection* connection, uint64_t id)
{
    auto it = m_byId.find(id);
    if (it == m_byId.end()) return nullptr;
    for (const auto& ref : it->second->refs)
        if (ref.first == connection) return it->second.get();
    return nullptr;
}

// Uses up the caller's reference on success and failure alike, so callers AddRef identity under
// m_lock and then call this without it, as the object's own QueryInterface runs here.
HRESULT CExportTable::QueryIdentity(IUnknown* identity, REFIID iid, void** ppv)
{
    HRESULT hr = identity->QueryInterface(iid, ppv);
    identity->Release();
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CExportTable::Resolve(CConnection* connection, uint64_t id, REFIID iid, CTarget& target)
{
    IUnknown* identity = nullptr;
    {
        std::scoped_lock lock(m_lock);
        CEntry* entry = HeldLocked(connection, id);
        if (entry == nullptr) return RPC_E_DISCONNECTED;
        target.apartment = entry->apartment;
        if (IUnknown* itf = FindInterfaceLocked(*entry, iid)) {
            // Taken under the lock, since the table's own reference may be dropped as soon as the
            // lock is left.
            itf->AddRef();
            target.itf = itf;
            return S_OK;
        }
        identity = entry->identity;
        identity->AddRef();
    }
    // An interface the client has not asked for through this table yet.
    return QueryIdentity(identity, iid, reinterpret_cast<void**>(&target.itf));
}

HRESULT CExportTable::QueryInterface(CConnection* connection, uint64_t id, REFIID iid)
{
    IUnknown* identity = nullptr;
    {
        std::scoped_lock lock(m_lock);
        CEntry* entry = HeldLocked(connection, id);
        if (entry == nullptr) return RPC_E_DISCONNECTED;
        if (FindInterfaceLocked(*entry, iid)) return S_OK;
        identity = entry->identity;
        identity->AddRef();
    }
    IUnknown* itf = nullptr;
    if (FAILED(QueryIdentity(identity, iid, reinterpret_cast<void**>(&itf)))) return E_NOINTERFACE;
    {
        // The object was asked without the lock, so the entry may have gone or another thread may
        // have stored iid meanwhile; both are checked again. When the pointer is stored, the entry
        // takes over the reference and itf is cleared; otherwise it is released below.
        std::scoped_lock lock(m_lock);
        auto it = m_byId.find(id);
        if (it != m_byId.end() && !FindInterfaceLocked(*it->second, iid)) {
            it->second->interfaces.emplace_back(iid, itf);
            itf = nullptr;
        }
    }
    if (itf) itf->Release();
    return S_OK;
}

HRESULT CExportTable::ReturnHome(CConnection* connection, uint64_t id, REFIID iid, void** ppv)
{
    IUnknown* identity = nullptr;
    std::unique_ptr<CEntry> gone;
    {
        std::scoped_lock lock(m_lock);
        CEntry* entry = HeldLocked(connection, id);
        if (entry == nullptr) return RPC_E_DISCONNECTED;
        identity = entry->identity;
        // This reference outlives the one given up next: if that was the last, the entry leaves
        // the table and Destroy releases the pointers it held.
        identity->AddRef();
        gone = ReleaseLocked(*entry, connection, 1);
    }
    HRESULT hr = QueryIdentity(identity, iid, ppv);
    Destroy(std::move(gone));
    return hr;
}

void CExportTable::AddRefLocked(CEntry& entry, CConnection* connection)
{
    auto ref = std::find_if(entry.refs.begin(), entry.refs.end(),
                            [connection](const auto& r) { return r.first == connection; });
    if (ref == entry.refs.end())
        entry.refs.emplace_back(connection, 1);
    else
        ++ref->second;
}

// Takes the entry out of both maps along with its unredeemed tokens. Ids only count up, so an old
// id stays unknown even when the same object is exported again.
std::unique_ptr<CExportTable::CEntry> CExportTable::RemoveLocked(uint64_t id)
{
    auto it = m_byId.find(id);
    if (it == m_byId.end()) return nullptr;
    std::unique_ptr<CEntry> entry = std::move(it->second);
    m_byId.erase(it);
    m_byIdentity.erase(entry->identity);
    std::erase_if(m_tokens, [id](const auto& t) { return t.second.id == id; });
    return entry;
}

std::unique_ptr<CExportTable::CEntry> CExportTable::ReleaseLocked(CEntry& entry, CConnection* connection,
                                                                  uint64_t count)
{
    auto ref = std::find_if(entry.refs.begin(), entry.refs.end(),
                            [connection](const auto& r) { return r.first == connection; });
    if (ref == entry.refs.end()) return nullptr;
    // Clamps instead of wrapping below zero: with 2 held, a count of 5 takes 2 and leaves 0, while
    // a count of 1 leaves 1.
    ref->second -= std::min(ref->second, count);
    if (ref->second == 0) entry.refs.erase(ref);
    return entry.refs.empty() ? RemoveLocked(entry.id) : nullptr;
}

void CExportTable::Destroy(std::unique_ptr<CEntry> entry)
{
    if (!entry) return;
    const DWORD apartment = entry->apartment;
    // std::function needs a copyable callable, so the entry moves from a unique_ptr to a
    // shared_ptr. The apartment is read beforehand because entry is empty afterwards.
    std::function<void()> release = [entry = std::shared_ptr<CEntry>(std::move(entry))] {
        for (auto& [iid, p] : entry->interfaces) p->Release();
        entry->identity->Release();
    };
    // An object of a single-threaded apartment is released on its thread.
    if (apartment != 0 && apartment != GetCurrentThreadId()) {
        if (CRpcEngine* engine = CRpcEngine::Started(); engine && engine->DispatchToApartment(apartment, release))
            return;
    }
    release();
}

void CExportTable::Release(CConnection* connection, uint64_t id, uint64_t count)
{
    std::unique_ptr<CEntry> gone;
    {
        std::scoped_lock lock(m_lock);
        auto it = m_byId.find(id);
        if (it == m_byId.end()) return;
        gone = ReleaseLocked(*it->second, connection, count);
    }
    Destroy(std::move(gone));
}

std::unordered_set<const CConnection*> CExportTable::Holders()
{
    std::unordered_set<const CConnection*> holders;
    std::scoped_lock lock(m_lock);
    for (const auto& [id, entry] : m_byId)
        for (const auto& ref : entry->refs) holders.insert(ref.first);
    // A connection can release its counted references while a token it made remains, as long as
    // another connection keeps the entry.
    for (const auto& [token, held] : m_tokens) holders.insert(held.connection);
    return holders;
}

void CExportTable::ReleaseConnection(CConnection* connection)
{
    std::vector<std::unique_ptr<CEntry>> gone;
    {
        std::scoped_lock lock(m_lock);
        std::erase_if(m_tokens, [connection](const auto& t) { return t.second.connection == connection; });
        // Ids are gathered first because ReleaseLocked may erase from m_byId, which would break
        // the loop over it. A connection has one pair per entry, so no id comes twice.
        std::vector<uint64_t> ids;
        for (auto& [id, entry] : m_byId)
            for (const auto& ref : entry->refs)
                if (ref.first == connection) ids.push_back(id);
        for (uint64_t id : ids)
            if (auto entry = ReleaseLocked(*m_byId[id], connection, UINT64_MAX)) gone.push_back(std::move(entry));
    }
    for (auto& entry : gone) Destroy(std::move(entry));
}

// An object that was not exported also gives S_OK; only a failed IUnknown query is an error.
// Afterwards the id and its tokens are unknown, so calls by remote holders get RPC_E_DISCONNECTED.
HRESULT CExportTable::Disconnect(IUnknown* p)
{
    IUnknown* identity = nullptr;
    if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return E_INVALIDARG;
    std::unique_ptr<CEntry> gone;
    {
        std::scoped_lock lock(m_lock);
        auto it = m_byIdentity.find(identity);
        if (it != m_byIdentity.end()) gone = RemoveLocked(it->second->id);
    }
    identity->Release();
    Destroy(std::move(gone));
    return S_OK;
}

HRESULT CExportTable::AddRefForTransfer(CConnection* connection, uint64_t id, uint64_t& token)
{
    std::scoped_lock lock(m_lock);
    auto it = m_byId.find(id);
    if (it == m_byId.end()) return RPC_E_DISCONNECTED;
    auto& refs = it->second->refs;
    auto ref = std::find_if(refs.begin(), refs.end(), [connection](const auto& r) { return r.first == connection; });
    // Only a holder of the object may hand it on.
    if (ref == refs.end()) return E_ACCESSDENIED;
    // The extra reference is counted for the sender until the token is redeemed: a count of 1
    // becomes 2, so the sender can release its own one and the object stays for the receiver.
    ++ref->second;
    token = m_nextToken++;
    m_tokens[token] = {id, connection};
    return S_OK;
}

HRESULT CExportTable::Redeem(CConnection* connection, uint64_t id, uint64_t token)
{
    std::unique_ptr<CEntry> gone;
    HRESULT hr = S_OK;
    {
        std::scoped_lock lock(m_lock);
        auto it = m_byId.find(id);
        auto transfer = m_tokens.find(token);
        if (it == m_byId.end()) {
            hr = RPC_E_DISCONNECTED;
        } else if (transfer == m_tokens.end() || transfer->second.id != id) {
            hr = E_ACCESSDENIED;
        } else {
            CEntry& entry = *it->second;
            CConnection* from = transfer->second.connection;
            m_tokens.erase(transfer);
            // The reference moves to the redeeming connection (dropped when
            // that connection has closed meanwhile).
            if (!connection->Closed())
                AddRefLocked(entry, connection);
            else
                hr = RPC_E_DISCONNECTED;
            // Comes after AddRefLocked so that the entry is not emptied in between: from holds 1,
            // connection gets 1, then from falls to 0 and the entry stays. If connection has
            // closed, this may remove the entry.
            gone = ReleaseLocked(entry, from, 1);
        }
    }
    Destroy(std::move(gone));
    return hr;
}

HRESULT CExportTable::RedeemHome(uint64_t id, uint64_t token, REFIID iid, void** ppv)
{
    IUnknown* identity = nullptr;
    std::unique_ptr<CEntry> gone;
    {
        std::scoped_lock lock(m_lock);
        auto it = m_byId.find(id);
        auto transfer = m_tokens.find(token);
        // Only a reference handed on by a holder comes home: a made-up id
        // and token reach nothing.
        if (it == m_byId.end() || transfer == m_tokens.end() || transfer->second.id != id) return RPC_E_DISCONNECTED;
        CConnection* from = transfer->second.connection;
        m_tokens.erase(transfer);
        // The token, not a parameter, names the connection whose count is lowered. identity gets
        // its reference before that, as the release may remove the entry.
        identity = it->second->identity;
        identity->AddRef();
        gone = ReleaseLocked(*it->second, from, 1);
    }
    HRESULT hr = QueryIdentity(identity, iid, ppv);
    Destroy(std::move(gone));
    return hr;
}

} // namespace com::rpc
