// The maps that find the objects of the item tree besides walking it: by
// handle (every object; the levels also in a map of their own), by table
// and ID (the table object's own name: a clone's rows stay apart from its
// master's), and, per level, by child table and upper-cased name
// (CLevelNameMap). The tree objects enter and leave them as they are made
// and freed; nothing else writes them. User-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "configurator/database/COpenTable.h"
#include "platform/db/CSession.h"
#include "platform/win/WinTypes.h"

namespace configdb {

class CDataAccessBase;
class CTagItem;
class CTagLevel;

// An item by its upper-cased name, read from the item itself; the name's
// hash is kept beside it, so that only an item of the same hash is asked
// for its name.
struct CItemNameTraits {
    using Key = std::string_view;
    static std::uint32_t Hash(std::string_view name);
    static bool Matches(const CTagItem& item, std::string_view name);
    static constexpr bool kKeepHash = true;
};

// An item by its handle. Most lookups find the item, which the caller reads
// next: a hash kept in a second array would cost one more cache miss.
struct CItemHandleTraits {
    using Key = DWORD;
    static std::uint32_t Hash(DWORD handle) { return MixKey(handle); }
    static bool Matches(const CTagItem& item, DWORD handle);
    static std::uint32_t HashOf(const CTagItem& item);
    static constexpr bool kKeepHash = false;
};
// An item by the ID under which it is indexed.
struct CItemIDTraits {
    using Key = LONG;
    static std::uint32_t Hash(LONG id) { return MixKey(std::uint32_t(id)); }
    static bool Matches(const CTagItem& item, LONG id);
    static std::uint32_t HashOf(const CTagItem& item);
    static constexpr bool kKeepHash = false;
};

using CItemIndex = COpenTable<CTagItem, CItemIDTraits>;

class CLevelNameMap {
public:
    // Enters item under name, which is its stored name or becomes it before
    // the map is next used.
    void AddName(CTagItem* item, const std::string& name);
    void RemoveName(CTagItem* item, const std::string& name);
    // Called while the item's stored name is still the old one.
    void RenameItem(CTagItem* item, const std::string& oldName, const std::string& newName);
    // Empties the map; later removals of single names do nothing.
    void RemoveAll();
    CTagItem* Find(const CDataAccessBase* table, const std::string& name) const;

private:
    using CNames = COpenTable<CTagItem, CItemNameTraits>;
    // One table of names per child table; a level has few.
    CNames* FindNames(const CDataAccessBase* table);
    void DropIfEmpty(const CDataAccessBase* table);

    std::vector<std::pair<const CDataAccessBase*, CNames>> m_names;
    bool m_clearing = false;
};

class CItemRegistry {
public:
    virtual ~CItemRegistry() = default;

    // The session on which the tree reads and writes rows (null when closed).
    virtual db::CSession* GetItemSession() const = 0;

    // A new nonzero handle not in use, given to item and entered for it.
    DWORD RegisterHandle(CTagItem* item);
    void UnregisterHandle(DWORD handle);
    void RegisterLevel(DWORD handle, CTagLevel* level) { m_levels[handle] = level; }
    void UnregisterLevel(DWORD handle) { m_levels.erase(handle); }
    CTagItem* FindItem(DWORD handle) const { return m_handles.Find(handle); }
    CTagLevel* FindLevel(DWORD handle) const;
    size_t GetItemCount() const { return m_handles.Size(); }
    // The next candidate handle (tests set it near the end of the range).
    void SetHandleCounter(DWORD counter) { m_counter = counter; }

    // Enters item under table and id, which becomes its indexed ID; an item
    // entered there before leaves the index.
    void RegisterIndexedItem(const std::string& table, LONG id, CTagItem* item);
    void UnregisterIndexedItem(const std::string& table, LONG id);
    CTagItem* FindIndexedItem(const std::string& table, LONG id) const;
    bool HasIndexFor(const std::string& table) const { return m_ids.count(table) != 0; }
    // The items of table by ID (null when none is indexed).
    const CItemIndex* GetIndex(const std::string& table) const;

private:
    COpenTable<CTagItem, CItemHandleTraits> m_handles;
    std::unordered_map<DWORD, CTagLevel*> m_levels;
    std::map<std::string, CItemIndex, std::less<>> m_ids;
    DWORD m_counter = 1;
};

} // namespace configdb
