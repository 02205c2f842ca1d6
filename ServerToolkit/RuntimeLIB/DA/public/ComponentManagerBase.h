// ComponentManagerBase: the common base of the DA and AE component managers.
// It keeps the component and the configuration it was handed (neither
// counted: the component owns the manager and the configuration), runs
// Initialize and Run on Start and Halt on Stop, and keeps the set of the
// manager's server objects.
//
// Threads: any. m_lock, the manager lock (re-entrant: a server object that
// goes away while it is disconnected unregisters on the same thread), guards
// the server sets; the walks over them take a reference on every live server
// under it and call the servers after leaving it.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentManagerInternal.h"
#include "platform/com/Atl.h"

class ComponentManagerBase : public CComObjectRootEx<CComMultiThreadModel>, public IOPCComponentManagerInternal {
public:
    // IOPCComponentManagerInternal
    STDMETHOD(Start)() override;
    STDMETHOD(Stop)() override;
    STDMETHOD(SetSettings)(IOPCComponentInternal* component) override;
    STDMETHOD(SetConfiguration)(IOPCTKConfiguration* configuration) override;

    // Steps of Start and Stop; here they do nothing.
    virtual HRESULT Run();
    virtual HRESULT Halt();
    virtual HRESULT Initialize();

protected:
    IOPCComponentInternal* Component() const { return m_component.load(); }
    IOPCTKConfiguration* Configuration() const { return m_configuration.load(); }
    // The component's server state, E_FAIL once the component is gone.
    HRESULT ComponentServerState(DWORD* state);

    // Server sets: Add keeps no reference and no duplicate; Remove gives
    // E_INVALIDARG for a server not in the set.
    template <class Server> HRESULT AddServer(std::set<Server*>& servers, Server* server)
    {
        if (server == nullptr) return E_INVALIDARG;
        std::scoped_lock lock(m_lock);
        servers.insert(server);
        return S_OK;
    }
    template <class Server> HRESULT RemoveServer(std::set<Server*>& servers, Server* server)
    {
        std::scoped_lock lock(m_lock);
        return servers.erase(server) != 0 ? S_OK : E_INVALIDARG;
    }
    // Calls call(server) for every server of the set that is not being
    // destroyed (Server::AddRefIfAlive): each is taken with a reference
    // under the manager lock and called after the lock is left, so no server
    // is used after it went and no client callback runs under the lock.
    // S_FALSE when any call answered other than S_OK.
    template <class Server, class Call> HRESULT ForEachServer(const std::set<Server*>& servers, Call call)
    {
        std::vector<CComPtr<Server>> alive;
        {
            std::scoped_lock lock(m_lock);
            for (Server* server : servers) {
                if (server->AddRefIfAlive() != S_OK) continue;
                CComPtr<Server> held;
                held.Attach(server);
                alive.push_back(std::move(held));
            }
        }
        HRESULT result = S_OK;
        for (const CComPtr<Server>& server : alive)
            if (call(server.p) != S_OK) result = S_FALSE;
        return result;
    }

    std::recursive_mutex m_lock;

private:
    std::atomic<IOPCComponentInternal*> m_component{nullptr};
    std::atomic<IOPCTKConfiguration*> m_configuration{nullptr};
};
