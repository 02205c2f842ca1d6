// CSubItemMap: a tag's entries by sub-item id, kept sorted. A tag has one
// entry, sometimes a few: the one is kept in place, inside the tag, so a
// store finds it in the tag's own lines; two or more share one vector.
// Inserting and erasing invalidate iterators and references, as with any
// vector; the last erase frees the vector's block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/win/Windows.h"

// One entry: read as a pair (first the id, second the value, also with a
// structured binding). The value comes first in memory, so the id takes the
// room its end leaves: a tag's sample and its id take less room.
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
    using iterator = value_type*;
    using const_iterator = const value_type*;

    iterator begin() { return m_many.empty() ? One() : m_many.data(); }
    iterator end() { return begin() + size(); }
    const_iterator begin() const { return m_many.empty() ? One() : m_many.data(); }
    const_iterator end() const { return begin() + size(); }
    bool empty() const { return size() == 0; }
    size_t size() const { return m_many.empty() ? (m_one ? 1 : 0) : m_many.size(); }

    iterator find(DWORD key)
    {
        auto found = LowerBound(key);
        return found != end() && found->first == key ? found : end();
    }

    std::pair<iterator, bool> try_emplace(DWORD key)
    {
        auto found = LowerBound(key);
        if (found != end() && found->first == key) return {found, false};
        if (empty()) {
            m_one.emplace(key);
            return {One(), true};
        }
        auto index = found - begin();
        if (m_many.empty()) {
            // A second entry: both move to the vector.
            m_many.reserve(2);
            m_many.push_back(std::move(*m_one));
            m_one.reset();
        }
        return {&*m_many.emplace(m_many.begin() + index, key), true};
    }
    T& operator[](DWORD key) { return try_emplace(key).first->second; }
    iterator erase(iterator at)
    {
        if (m_many.empty()) {
            m_one.reset();
            return end();
        }
        const auto index = at - m_many.data();
        m_many.erase(m_many.begin() + index);
        if (m_many.size() == 1) {
            // The one left goes back in place.
            m_one.emplace(std::move(m_many.front()));
            std::vector<value_type>().swap(m_many);
        }
        return begin() + index;
    }

private:
    value_type* One() { return m_one ? &*m_one : nullptr; }
    const value_type* One() const { return m_one ? &*m_one : nullptr; }
    iterator LowerBound(DWORD key)
    {
        return std::lower_bound(begin(), end(), key, [](const value_type& entry, DWORD k) { return entry.first < k; });
    }

    std::optional<value_type> m_one; // while there is at most one entry
    std::vector<value_type> m_many;  // while there are two or more
};
