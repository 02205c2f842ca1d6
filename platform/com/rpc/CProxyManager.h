// The proxy side: one CProxyManager per remote object (its identity: every
// proxy of the object answers IUnknown with it), holding the object's
// remote references and one CInterfaceProxy per interface asked for. An
// interface proxy is a vtable of thunks from the interface's description
// and points back at its manager.
//
// The table of managers (by exporter and object id) has its own lock; a
// manager's lock guards its interface proxies and remote reference count.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/com/oleaut/Unknwn.h"
#include "platform/com/rpc/InterfaceRegistry.h"

namespace com::rpc {

class CConnection;
class CProxyManager;

// An interface proxy: its first word is the vtable, as a COM object's.
struct CInterfaceProxy {
    const void* vtable;
    CProxyManager* manager;
    const CInterfaceDescription* description;
};

class CProxyManager final : public IUnknown {
public:
    // The proxy of object id of exporter (reached through connection) for
    // iid, which the object is known to answer; references is the number
    // of remote references the caller hands to the manager.
    static HRESULT ProxyFor(const std::shared_ptr<CConnection>& connection, uint64_t id, uint64_t references,
                            REFIID iid, void** ppv);
    // The manager behind p when p is a proxy (with a reference), else null.
    static CProxyManager* FromInterface(IUnknown* p);
    // The connections that this process's proxies call through.
    static std::unordered_set<const CConnection*> Connections();

    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    // Hands one of the remote references to a reference going home; false
    // when the manager holds only the one it needs itself.
    bool GiveRemoteRef();

    const std::shared_ptr<CConnection>& Connection() const { return m_connection; }
    const std::string& Exporter() const { return m_exporter; }
    uint64_t ObjectId() const { return m_objectId; }

private:
    CProxyManager(std::shared_ptr<CConnection> connection, uint64_t id, uint64_t references);
    ~CProxyManager();
    bool TryAddRef();
    // The proxy of a described interface the object answers, with a reference.
    IUnknown* InterfaceProxy(const CInterfaceDescription* description);

    std::shared_ptr<CConnection> m_connection;
    std::string m_exporter;
    uint64_t m_objectId;
    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    uint64_t m_remoteRefs;
    std::vector<std::unique_ptr<CInterfaceProxy>> m_interfaces;
};

// The three IUnknown entries of every proxy vtable (i = 0, 1, 2).
void (*ProxyUnknownSlot(int i))();

} // namespace com::rpc
