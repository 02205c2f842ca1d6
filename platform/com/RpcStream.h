// The byte streams of the object layer between processes: a reusable
// buffer, the writer that marshals values into it and the reader that takes
// them out of a peer's frame, checking every size before it is used.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/oleaut/Unknwn.h"
#include "platform/com/RpcProtocol.h"

namespace com::rpc {

class CConnection;

// Blocks of the layer's buffers and call arenas above this size fail to be
// allocated, as they would with the system out of memory (a seam for tests,
// FailAllocationsAbove; none fails by default).
inline std::atomic<size_t> g_failAllocationsAbove{SIZE_MAX};

// A growable byte buffer that keeps its memory between uses.
class CBuffer {
public:
    CBuffer() = default;
    CBuffer(CBuffer&& other) noexcept
        : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    CBuffer& operator=(CBuffer&& other) noexcept
    {
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        return *this;
    }
    uint8_t* Data() { return m_data.get(); }
    const uint8_t* Data() const { return m_data.get(); }
    size_t Size() const { return m_size; }
    size_t Capacity() const { return m_capacity; }
    void Clear() { m_size = 0; }
    // Gives the memory back.
    void Release()
    {
        m_data.reset();
        m_size = m_capacity = 0;
    }
    void Reserve(size_t n)
    {
        if (n > m_capacity) Grow(n);
    }
    void Resize(size_t n)
    {
        Reserve(n);
        m_size = n;
    }
    uint8_t* Extend(size_t n)
    {
        if (m_capacity - m_size < n) Grow(m_size + n);
        uint8_t* p = m_data.get() + m_size;
        m_size += n;
        return p;
    }
    // Extend, or null (the buffer as it was) when the memory cannot be had.
    uint8_t* TryExtend(size_t n)
    {
        if (m_capacity - m_size < n && !TryGrow(m_size + n)) return nullptr;
        uint8_t* p = m_data.get() + m_size;
        m_size += n;
        return p;
    }
    // Reserve, or false when the memory cannot be had.
    bool TryReserve(size_t n) { return n <= m_capacity || TryGrow(n); }
    void Assign(const void* p, size_t n)
    {
        Resize(n);
        if (n) std::memcpy(m_data.get(), p, n);
    }

private:
    // Out of line: the callers' common path holds no handler.
    [[gnu::noinline, gnu::cold]] bool TryGrow(size_t need)
    {
        try {
            Grow(need);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    void Grow(size_t need)
    {
        size_t capacity = std::max<size_t>({need, m_capacity * 2, 256});
        if (capacity > g_failAllocationsAbove.load(std::memory_order_relaxed)) throw std::bad_alloc();
        auto data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        if (m_size) std::memcpy(data.get(), m_data.get(), m_size);
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<uint8_t[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Memory for what a stub reads for one call (its in-arrays and their
// strings), handed out in 8-byte aligned pieces and freed all together when
// the call is over. One thread uses it at a time.
class CCallArena {
public:
    // n bytes (not zeroed) that live until Reset; null when out of memory.
    void* Allocate(size_t n)
    {
        n = (n + 7) & ~size_t(7);
        // A fresh arena has no block yet, even for nothing.
        if (m_left < n || m_next == nullptr) return AllocateBlock(n);
        void* p = m_next;
        m_next += n;
        m_left -= n;
        return p;
    }
    // Frees everything handed out; keeps the first block unless a large
    // call grew it.
    void Reset();
    // The memory held now.
    size_t HeldBytes() const
    {
        size_t held = 0;
        for (const CBlock& block : m_blocks) held += block.size;
        return held;
    }

private:
    void* AllocateBlock(size_t n);

    struct CFree {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    struct CBlock {
        std::unique_ptr<uint8_t, CFree> data;
        size_t size;
    };
    std::vector<CBlock> m_blocks;
    uint8_t* m_next = nullptr; // the last block's first byte not handed out
    size_t m_left = 0;         // and the bytes after it
};

// What a call run here holds of the exporter's incoming budget, and what it
// has taken so far: its frame, the values its stub reads (counted as they
// are made) and its reply. Past what it holds, it asks for more room (More,
// which may wait for it). One thread uses it.
class CCallCharge {
public:
    // Counts n bytes more; false when the call can never have room for them.
    bool Add(size_t n)
    {
        m_used += n;
        return m_used <= m_held || More();
    }

protected:
    CCallCharge(size_t held, size_t used) : m_held(held), m_used(used) {}
    ~CCallCharge() = default;
    // Takes room for what m_used passes m_held, raising m_held.
    virtual bool More() = 0;

    size_t m_held;
    size_t m_used;
};

// Appends marshaled values to a buffer. A value that cannot cross records
// the failure; the call then fails with it and nothing is sent.
class CWriter {
public:
    CWriter(CBuffer& buffer, CConnection* connection) : m_buffer(buffer), m_connection(connection) {}

    // Memory that cannot be had fails the call (E_OUTOFMEMORY), not the
    // process.
    void Put(const void* p, size_t n)
    {
        if (n == 0) return;
        if (uint8_t* at = m_buffer.TryExtend(n))
            std::memcpy(at, p, n);
        else
            Fail(E_OUTOFMEMORY);
    }
    // Room for n bytes more at the buffer's end; false (the write failed)
    // when it cannot be had.
    bool Reserve(size_t n)
    {
        if (m_buffer.TryReserve(m_buffer.Size() + n)) return true;
        Fail(E_OUTOFMEMORY);
        return false;
    }
    template <class T> void Put(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        Put(&value, sizeof value);
    }
    void Fail(HRESULT hr)
    {
        if (SUCCEEDED(m_hr)) m_hr = hr;
    }
    bool Failed() const { return FAILED(m_hr); }
    HRESULT Error() const { return m_hr; }
    CConnection* Connection() const { return m_connection; }
    CBuffer& Buffer() { return m_buffer; }
    // One level deeper into a nested value; false (and the write fails) past
    // the depth a reader accepts. Leave() pairs with a successful Enter().
    bool Enter()
    {
        if (m_depth >= kMaxVariantDepth) {
            Fail(E_INVALIDARG);
            return false;
        }
        ++m_depth;
        return true;
    }
    void Leave() { --m_depth; }
    // Whether Enter() would succeed.
    bool CanEnter() const { return m_depth < kMaxVariantDepth; }
    // Whether an object reference was written (its release may be seen by a peer).
    void NoteObject() { m_objects = true; }
    bool WroteObjects() const { return m_objects; }

private:
    CBuffer& m_buffer;
    CConnection* m_connection;
    HRESULT m_hr = S_OK;
    int m_depth = 0;
    bool m_objects = false;
};

// Reads marshaled values. Malformed input (short, over a limit, invalid)
// stops the reader: the message is refused and its connection closed. A
// well-formed value that cannot be delivered (a reference to an object that
// is gone) is a soft error: the call fails with it.
class CReader {
public:
    CReader(const uint8_t* p, size_t n, CConnection* connection) : m_p(p), m_end(p + n), m_connection(connection) {}

    bool Get(void* p, size_t n)
    {
        if (!m_ok || size_t(m_end - m_p) < n) return Fail();
        if (n) std::memcpy(p, m_p, n);
        m_p += n;
        return true;
    }
    template <class T> bool Get(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        return Get(&value, sizeof value);
    }
    // The next n bytes in place, or null when fewer are left.
    const uint8_t* Take(size_t n)
    {
        if (!m_ok || size_t(m_end - m_p) < n) {
            Fail();
            return nullptr;
        }
        const uint8_t* p = m_p;
        m_p += n;
        return p;
    }
    size_t Remaining() const { return size_t(m_end - m_p); }
    // Whether count elements of at least minWire bytes each can follow;
    // asked before memory is allocated for them.
    bool CanHold(uint64_t count, size_t minWire)
    {
        if (!m_ok || count > kMaxArrayElements || count * minWire > Remaining()) return Fail();
        return true;
    }
    bool Fail()
    {
        m_ok = false;
        return false;
    }
    // A value that memory cannot be had for: the read stops as for a
    // malformed one, but the call fails with E_OUTOFMEMORY and its
    // connection stays.
    bool FailOutOfMemory()
    {
        m_outOfMemory = true;
        return Fail();
    }
    bool OutOfMemory() const { return m_outOfMemory; }
    bool Ok() const { return m_ok; }
    void SoftFail(HRESULT hr)
    {
        if (SUCCEEDED(m_soft)) m_soft = hr;
    }
    HRESULT SoftError() const { return m_soft; }
    CConnection* Connection() const { return m_connection; }
    // One level deeper into a nested value; a value nested deeper than a
    // writer may send is malformed.
    bool Enter() { return m_depth < kMaxVariantDepth ? (++m_depth, true) : Fail(); }
    void Leave() { --m_depth; }
    bool CanEnter() const { return m_depth < kMaxVariantDepth; }
    // The unread bytes, for a caller that checked Remaining() before it
    // skips what it took.
    const uint8_t* Cursor() const { return m_p; }
    void Skip(size_t n) { m_p += n; }
    // Whether an object reference was read (releasing it may call a peer).
    void NoteObject() { m_objects = true; }
    bool ReadObjects() const { return m_objects; }
    // Where a stub's in-arrays and strings go instead of the task allocator
    // (null: the task allocator).
    void SetArena(CCallArena* arena) { m_arena = arena; }
    CCallArena* Arena() const { return m_arena; }
    // What a stub reads counts in its call's charge (null: nothing counts,
    // as for a reply its caller reads).
    void SetCharge(CCallCharge* charge) { m_charge = charge; }
    // Counts n bytes that a value read takes, before they are allocated;
    // false (the read fails) when the call can never have room for them.
    bool Account(size_t n) { return m_charge == nullptr || m_charge->Add(n) || Fail(); }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
    CConnection* m_connection;
    bool m_ok = true;
    bool m_outOfMemory = false;
    HRESULT m_soft = S_OK;
    int m_depth = 0;
    bool m_objects = false;
    CCallArena* m_arena = nullptr;
    CCallCharge* m_charge = nullptr;
};

} // namespace com::rpc
