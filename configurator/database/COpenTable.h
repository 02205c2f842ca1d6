// A hash set of pointers to objects that carry their own key: a slot holds
// only the pointer (and, where reading an object's key is dear, the key's
// hash beside it), so no key is copied. Linear probing over a power-of-two
// number of slots; it doubles before it is 3/4 full, halves (or lets its
// slots go) once less than 1/8 is used, and an erase shifts the rest of the
// probing chain back instead of leaving a tombstone.
//
// Traits give:
//   using Key;                                 what lookups are given
//   static std::uint32_t Hash(const Key&);     well mixed in the low bits
//   static bool Matches(const T&, const Key&); the object's own key is that
//   static constexpr bool kKeepHash;           keep each hash beside its slot
//   static std::uint32_t HashOf(const T&);     its own key's hash (needed
//                                              only without kKeepHash)
// An object entered under a key must hold that key (or come to hold it
// before the table is next changed) for as long as it is in the table.
// Not thread-safe: the owner's thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>

namespace configdb {

template <class T, class Traits> class COpenTable {
public:
    using Key = typename Traits::Key;

    COpenTable() = default;
    COpenTable(const COpenTable&) = delete;
    COpenTable& operator=(const COpenTable&) = delete;
    COpenTable(COpenTable&& other) noexcept { *this = std::move(other); }
    COpenTable& operator=(COpenTable&& other) noexcept
    {
        m_slots = std::move(other.m_slots);
        m_hashes = std::move(other.m_hashes);
        m_mask = std::exchange(other.m_mask, 0);
        m_size = std::exchange(other.m_size, 0);
        m_minCapacity = other.m_minCapacity;
        return *this;
    }

    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    size_t Capacity() const { return m_slots ? m_mask + 1 : 0; }

    // The number of slots it starts with once something is entered, and
    // below which it does not shrink while it holds anything.
    void SetMinCapacity(size_t count) { m_minCapacity = SlotsFor(count); }

    T* Find(const Key& key) const
    {
        const size_t slot = FindSlot(key, Traits::Hash(key));
        return slot == kNone ? nullptr : m_slots[slot];
    }

    // Enters object under key; the object entered under an equal key
    // before leaves and is handed back.
    T* Insert(const Key& key, T* object)
    {
        const std::uint32_t hash = Traits::Hash(key);
        size_t slot = hash & m_mask;
        if (m_slots) {
            // The chain ends at the empty slot that takes a new object.
            for (; m_slots[slot]; slot = (slot + 1) & m_mask) {
                if (!SlotMatches(slot, key, hash)) continue;
                T* old = m_slots[slot];
                Place(slot, object, hash);
                return old;
            }
        }
        if ((m_size + 1) * 4 > Capacity() * 3) {
            Rehash(std::max(m_minCapacity, Capacity() * 2));
            for (slot = hash & m_mask; m_slots[slot];) slot = (slot + 1) & m_mask;
        }
        Place(slot, object, hash);
        ++m_size;
        return nullptr;
    }

    // Takes out the object entered under key; it is handed back.
    T* Erase(const Key& key)
    {
        const size_t slot = FindSlot(key, Traits::Hash(key));
        if (slot == kNone) return nullptr;
        T* old = m_slots[slot];
        EraseSlot(slot);
        return old;
    }

    // Takes object out if it is entered under key, without reading the key
    // of any object in the table.
    bool EraseObject(const Key& key, const T* object)
    {
        if (!m_slots) return false;
        const std::uint32_t hash = Traits::Hash(key);
        for (size_t slot = hash & m_mask; m_slots[slot]; slot = (slot + 1) & m_mask) {
            if (m_slots[slot] != object) continue;
            if (HashAt(slot) != hash) return false;
            EraseSlot(slot);
            return true;
        }
        return false;
    }

    // Empties the table and lets its slots go.
    void Clear()
    {
        m_slots.reset();
        m_hashes.reset();
        m_mask = 0;
        m_size = 0;
    }

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T*;
        using difference_type = std::ptrdiff_t;
        using pointer = T* const*;
        using reference = T* const&;

        iterator() = default;
        iterator(T* const* slot, T* const* end) : m_slot(slot), m_end(end) { SkipEmpty(); }
        reference operator*() const { return *m_slot; }
        iterator& operator++()
        {
            ++m_slot;
            SkipEmpty();
            return *this;
        }
        iterator operator++(int)
        {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const { return m_slot == other.m_slot; }

    private:
        void SkipEmpty()
        {
            while (m_slot != m_end && *m_slot == nullptr) ++m_slot;
        }
        T* const* m_slot = nullptr;
        T* const* m_end = nullptr;
    };
    iterator begin() const { return {m_slots.get(), m_slots.get() + Capacity()}; }
    iterator end() const { return {m_slots.get() + Capacity(), m_slots.get() + Capacity()}; }

private:
    static constexpr size_t kNone = ~size_t(0);

    // The slots that hold count objects under 3/4 full.
    static size_t SlotsFor(size_t count)
    {
        size_t slots = 8;
        while (slots * 3 < count * 4) slots *= 2;
        return slots;
    }

    std::uint32_t HashAt(size_t slot) const
    {
        if constexpr (Traits::kKeepHash)
            return m_hashes[slot];
        else
            return Traits::HashOf(*m_slots[slot]);
    }

    void Place(size_t slot, T* object, std::uint32_t hash)
    {
        m_slots[slot] = object;
        if constexpr (Traits::kKeepHash) m_hashes[slot] = hash;
    }

    size_t FindSlot(const Key& key, std::uint32_t hash) const
    {
        if (!m_slots) return kNone;
        for (size_t slot = hash & m_mask; m_slots[slot]; slot = (slot + 1) & m_mask)
            if (SlotMatches(slot, key, hash)) return slot;
        return kNone;
    }

    bool SlotMatches(size_t slot, const Key& key, std::uint32_t hash) const
    {
        if constexpr (Traits::kKeepHash)
            if (m_hashes[slot] != hash) return false;
        return Traits::Matches(*m_slots[slot], key);
    }

    void EraseSlot(size_t hole)
    {
        // Each object further along the chain whose home slot is not
        // between the hole and itself moves into the hole.
        for (size_t next = (hole + 1) & m_mask; m_slots[next]; next = (next + 1) & m_mask) {
            const std::uint32_t hash = HashAt(next);
            const size_t home = hash & m_mask;
            if (((next - home) & m_mask) < ((next - hole) & m_mask)) continue;
            Place(hole, m_slots[next], hash);
            hole = next;
        }
        m_slots[hole] = nullptr;
        if (--m_size == 0)
            Clear();
        else if (m_size * 8 < Capacity() && Capacity() > m_minCapacity)
            Rehash(std::max(m_minCapacity, SlotsFor(m_size * 2)));
    }

    void Rehash(size_t capacity)
    {
        std::unique_ptr<T*[]> slots = std::move(m_slots);
        std::unique_ptr<std::uint32_t[]> hashes = std::move(m_hashes);
        const size_t oldCapacity = slots ? m_mask + 1 : 0;
        m_slots = std::make_unique<T*[]>(capacity); // value-initialised: empty
        if constexpr (Traits::kKeepHash) m_hashes = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
        m_mask = capacity - 1;
        for (size_t i = 0; i < oldCapacity; ++i) {
            if (!slots[i]) continue;
            std::uint32_t hash;
            if constexpr (Traits::kKeepHash)
                hash = hashes[i];
            else
                hash = Traits::HashOf(*slots[i]);
            size_t slot = hash & m_mask;
            while (m_slots[slot]) slot = (slot + 1) & m_mask;
            Place(slot, slots[i], hash);
        }
    }

    std::unique_ptr<T*[]> m_slots;
    std::unique_ptr<std::uint32_t[]> m_hashes; // with kKeepHash
    size_t m_mask = 0;
    size_t m_size = 0;
    size_t m_minCapacity = 8;
};

// A 32-bit integer key spread over the low bits.
inline std::uint32_t MixKey(std::uint32_t key)
{
    key ^= key >> 16;
    key *= 0x7feb352dU;
    key ^= key >> 15;
    key *= 0x846ca68bU;
    key ^= key >> 16;
    return key;
}

} // namespace configdb
