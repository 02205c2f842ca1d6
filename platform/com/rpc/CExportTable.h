// The objects of this process that other processes hold references to,
// each under one object id for its identity (its IUnknown), with the
// interface pointers asked for, the apartment it lives in (the thread of a
// single-threaded apartment that first exported it, or none) and the number
// of remote references held through each connection.
//
// m_lock guards everything; objects are released after it is left, on
// their apartment's thread when they have one.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/com/oleaut/Unknwn.h"

namespace com::rpc {

class CConnection;

class CExportTable {
public:
    struct CTarget {
        IUnknown* itf = nullptr; // with a reference for the caller
        DWORD apartment = 0;     // thread id of its single-threaded apartment, or 0
    };

    // Counts one reference for connection on object p (exporting it under a
    // new id when it is new) and gives its id. E_NOINTERFACE when p does not
    // answer iid.
    HRESULT Export(IUnknown* p, REFIID iid, CConnection* connection, uint64_t& id);
    // A connection reaches only the objects it holds references to; any
    // other id answers RPC_E_DISCONNECTED, as an id that never was.

    // The interface iid of object id, for a call that came through connection.
    HRESULT Resolve(CConnection* connection, uint64_t id, REFIID iid, CTarget& target);
    // Whether object id answers iid (remembering the pointer).
    HRESULT QueryInterface(CConnection* connection, uint64_t id, REFIID iid);
    // Interface iid of object id, for a reference that came home through
    // connection with one of its references, which it gives up.
    HRESULT ReturnHome(CConnection* connection, uint64_t id, REFIID iid, void** ppv);
    void Release(CConnection* connection, uint64_t id, uint64_t count);
    // Every reference held through connection.
    void ReleaseConnection(CConnection* connection);
    // The connections that hold a reference or a transfer token.
    std::unordered_set<const CConnection*> Holders();
    // Forgets the object: every remote reference to it is cut.
    HRESULT Disconnect(IUnknown* p);
    // One more reference for connection, to be handed on to a third process
    // with the token; Redeem moves it to the redeeming connection, and
    // RedeemHome drops it for a reference that came back to this process,
    // giving interface iid of the object.
    HRESULT AddRefForTransfer(CConnection* connection, uint64_t id, uint64_t& token);
    HRESULT Redeem(CConnection* connection, uint64_t id, uint64_t token);
    HRESULT RedeemHome(uint64_t id, uint64_t token, REFIID iid, void** ppv);

private:
    struct CEntry {
        uint64_t id;
        IUnknown* identity;
        DWORD apartment;
        std::vector<std::pair<IID, IUnknown*>> interfaces;
        std::vector<std::pair<CConnection*, uint64_t>> refs;
    };
    struct CToken {
        uint64_t id;
        CConnection* connection;
    };

    IUnknown* FindInterfaceLocked(CEntry& entry, REFIID iid);
    // The entry of id when connection holds a reference to it, else null.
    CEntry* HeldLocked(CConnection* connection, uint64_t id);
    // Interface iid of identity (a reference of the caller's), released.
    static HRESULT QueryIdentity(IUnknown* identity, REFIID iid, void** ppv);
    static void AddRefLocked(CEntry& entry, CConnection* connection);
    // Drops count references of connection; the entry, when it has none
    // left, is removed and returned.
    std::unique_ptr<CEntry> ReleaseLocked(CEntry& entry, CConnection* connection, uint64_t count);
    std::unique_ptr<CEntry> RemoveLocked(uint64_t id);
    static void Destroy(std::unique_ptr<CEntry> entry);

    std::mutex m_lock;
    std::unordered_map<uint64_t, std::unique_ptr<CEntry>> m_byId;
    std::unordered_map<IUnknown*, CEntry*> m_byIdentity;
    std::unordered_map<uint64_t, CToken> m_tokens;
    uint64_t m_nextId = 1;
    uint64_t m_nextToken = 1;
};

} // namespace com::rpc
