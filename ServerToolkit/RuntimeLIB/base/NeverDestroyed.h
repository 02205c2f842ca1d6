// CNeverDestroyed<T>: a process-wide object made in place at its first use
// and never destroyed, for a function-local static: threads may still reach
// it while the program ends. Unlike one made with new, it lives in the
// binary's own storage, so the in-process library takes it along when it is
// unloaded instead of leaving it on the heap with nothing pointing to it.
#pragma once

#include <new>
#include <utility>

template <class T> class CNeverDestroyed {
public:
    template <class... Args> explicit CNeverDestroyed(Args&&... args)
    {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    CNeverDestroyed(const CNeverDestroyed&) = delete;
    CNeverDestroyed& operator=(const CNeverDestroyed&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};
