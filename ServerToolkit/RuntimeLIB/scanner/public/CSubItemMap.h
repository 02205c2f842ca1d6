// CSubItemMap: a tag's entries by sub-item id, kept sorted in one vector.
// A tag has one entry, sometimes a few: a vector holds them in one block
// where a tree would allocate a node each. Inserting and erasing invalidate
// iterators and references, as with any vector; the last erase frees the block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/win/Windows.h"

// One entry: read as a pair (first the id, second the value, also with a
// structured binding). The value comes first in memory, so the id takes the
// room its end leaves: a tag's sample and its id fit a smaller heap block.
template <typename T> struct CSubItemEntry {
    explicit CSubItemEntry(DWORD key) : first(key) {}

    [[no_unique_address]] T second{};
    DWORD first;

    template <std::size_t I> auto& get()
    {
        if constexpr (I == 0)
            return first;
        else
            return second;
    }
    template <std::size_t I> const auto& get() const
    {
        if constexpr (I == 0)
            return first;
        else
            return second;
    }
};

template <typename T> struct std::tuple_size<CSubItemEntry<T>> : std::integral_constant<std::size_t, 2> {
};
template <typename T> struct std::tuple_element<0, CSubItemEntry<T>> {
    using type = DWORD;
};
template <typename T> struct std::tuple_element<1, CSubItemEntry<T>> {
    using type = T;
};

template <typename T> class CSubItemMap {
public:
    using value_type = CSubItemEntry<T>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    bool empty() const { return m_entries.empty(); }
    size_t size() const { return m_entries.size(); }

    iterator find(DWORD key)
    {
        auto found = LowerBound(key);
        return found != end() && found->first == key ? found : end();
    }

    std::pair<iterator, bool> try_emplace(DWORD key)
    {
        auto found = LowerBound(key);
        if (found != end() && found->first == key) return {found, false};
        return {m_entries.emplace(found, key), true};
    }
    T& operator[](DWORD key) { return try_emplace(key).first->second; }
    iterator erase(iterator at)
    {
        auto next = m_entries.erase(at);
        if (m_entries.empty()) m_entries.shrink_to_fit();
        return next;
    }

private:
    iterator LowerBound(DWORD key)
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), key,
                                [](const value_type& entry, DWORD k) { return entry.first < k; });
    }

    std::vector<value_type> m_entries;
};
