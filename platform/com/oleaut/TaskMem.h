// The task allocator: one heap for the whole process, so a block allocated in
// one module (an in-process server, a platform library) is freed by another.
// Thread-safe. CCoTaskArray owns a task-memory array until it is detached.
#pragma once

#include <new>
#include <utility>

#include "platform/win/WinTypes.h"

// A zero-byte request still returns a distinct block; nullptr means out of memory.
STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
// Realloc of nullptr allocates; realloc to zero bytes frees and returns nullptr.
STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
STDAPI_(void) CoTaskMemFree(LPVOID pv);

// An array of trivially copyable T in task memory, zero-filled, freed unless
// detached: the usual owner of an out-parameter array.
template <class T> class CCoTaskArray {
public:
    CCoTaskArray() = default;
    explicit CCoTaskArray(size_t count) : m_count(count)
    {
        if (count > SIZE_MAX / sizeof(T)) return;
        m_p = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
        if (m_p) std::memset(static_cast<void*>(m_p), 0, count * sizeof(T));
    }
    CCoTaskArray(const CCoTaskArray&) = delete;
    CCoTaskArray& operator=(const CCoTaskArray&) = delete;
    CCoTaskArray(CCoTaskArray&& other) noexcept
        : m_p(std::exchange(other.m_p, nullptr)), m_count(std::exchange(other.m_count, 0))
    {
    }
    CCoTaskArray& operator=(CCoTaskArray&& other) noexcept
    {
        if (this != &other) {
            CoTaskMemFree(m_p);
            m_p = std::exchange(other.m_p, nullptr);
            m_count = std::exchange(other.m_count, 0);
        }
        return *this;
    }
    ~CCoTaskArray() { CoTaskMemFree(m_p); }

    explicit operator bool() const { return m_p != nullptr; }
    T& operator[](size_t i) { return m_p[i]; }
    const T& operator[](size_t i) const { return m_p[i]; }
    T* Get() const { return m_p; }
    size_t Count() const { return m_p ? m_count : 0; }
    T* Detach()
    {
        m_count = 0;
        return std::exchange(m_p, nullptr);
    }

private:
    T* m_p = nullptr;
    size_t m_count = 0;
};
