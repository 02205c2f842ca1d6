// Asking for memory ahead of its use on the hot paths of a poll.
#pragma once

#include <cstddef>

// Asks for the cache lines of [at, at + bytes) ahead of a write to them,
// so that their fetches from memory overlap the work before it. Any
// address will do: a prefetch never faults.
inline void PrefetchForWrite(const void* at, std::size_t bytes)
{
    for (std::size_t offset = 0; offset < bytes; offset += 64)
        __builtin_prefetch(static_cast<const char*>(at) + offset, 1);
}

// The same for an object of bytes reached through an interface pointer,
// which may lie up to a line past the object's start (the object's
// count and base come first): the line before is asked for too.
inline void PrefetchObjectForWrite(const void* interfacePointer, std::size_t bytes)
{
    PrefetchForWrite(static_cast<const char*>(interfacePointer) - 64, bytes + 64);
}
