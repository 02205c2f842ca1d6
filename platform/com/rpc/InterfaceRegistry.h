// The described interfaces of this process, by interface id: their method
// slots and the vtable of their proxies. Registered once (from static
// initialisers) and kept for the life of the process, so proxies may point
// at them. Thread-safe.
#pragma once

#include <cstring>
#include <vector>

#include "platform/com/RpcDescription.h"

namespace com::rpc {

struct CInterfaceDescription {
    IID iid;
    std::vector<CMethodSlot> methods; // the slots after IUnknown's three
    // The words before a vtable (offset to the top, type information), then
    // IUnknown's three entries and the methods.
    std::vector<const void*> vtable;

    // The vtable a proxy's first word points at.
    const void* ProxyVTable() const { return vtable.data() + 2; }
    // The method of vtable slot `slot`, or null when there is none.
    const CMethodSlot* Slot(uint16_t slot) const
    {
        return slot >= 3 && size_t(slot - 3) < methods.size() ? &methods[slot - 3] : nullptr;
    }
};

struct GuidHash {
    size_t operator()(const GUID& g) const
    {
        uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const uint8_t*>(&g) + 8, 8);
        return size_t(a * 0x9E3779B97F4A7C15ull ^ b);
    }
};

// Null when iid has no description (IUnknown has one without methods).
const CInterfaceDescription* FindInterface(REFIID iid);

} // namespace com::rpc
