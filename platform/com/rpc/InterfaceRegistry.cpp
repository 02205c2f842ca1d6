// The table of described interfaces. Entries are never removed: the
// vtables of live proxies point into them.
#include "platform/com/rpc/InterfaceRegistry.h"

#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "platform/com/rpc/CProxyManager.h"

namespace com::rpc {
namespace {

struct CRegistry {
    std::shared_mutex lock;
    std::unordered_map<GUID, std::unique_ptr<CInterfaceDescription>, GuidHash> byIid;
};

CRegistry& Registry()
{
    // Never destroyed: pool threads and proxies may still use it while the
    // process exits.
    static CRegistry& registry = *new CRegistry;
    return registry;
}

} // namespace

void RegisterInterface(REFIID iid, const std::type_info& type, std::vector<CMethodSlot> methods)
{
    auto description = std::make_unique<CInterfaceDescription>();
    description->iid = iid;
    description->vtable = {nullptr, &type};
    for (int i = 0; i < 3; ++i) description->vtable.push_back(reinterpret_cast<const void*>(ProxyUnknownSlot(i)));
    for (const auto& method : methods) description->vtable.push_back(reinterpret_cast<const void*>(method.thunk));
    description->methods = std::move(methods);
    CRegistry& registry = Registry();
    std::unique_lock lock(registry.lock);
    registry.byIid.try_emplace(iid, std::move(description));
}

const CInterfaceDescription* FindInterface(REFIID iid)
{
    CRegistry& registry = Registry();
    std::shared_lock lock(registry.lock);
    auto it = registry.byIid.find(iid);
    return it == registry.byIid.end() ? nullptr : it->second.get();
}

} // namespace com::rpc
