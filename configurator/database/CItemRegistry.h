// The maps that find the objects of the item tree besides walking it: by
// handle (every object; the levels also in a map of their own), by table
// and ID (the table object's own name: a clone's rows stay apart from its
// master's), and, per level, by child table and upper-cased name
// (CLevelNameMap). The tree objects enter and leave them as they are made
// and freed; nothing else writes them. User-interface thread only.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

#include "platform/db/CSession.h"
#include "platform/win/WinTypes.h"

namespace configdb {

class CDataAccessBase;
class CTagItem;
class CTagLevel;

class CLevelNameMap {
public:
    void AddName(CTagItem* item, const std::string& name);
    void RemoveName(CTagItem* item, const std::string& name);
    void RenameItem(CTagItem* item, const std::string& oldName, const std::string& newName);
    // Empties the map; later removals of single names do nothing.
    void RemoveAll();
    CTagItem* Find(const CDataAccessBase* table, const std::string& name) const;
    static std::string UpperName(const std::string& name);

private:
    std::map<const CDataAccessBase*, std::unordered_map<std::string, CTagItem*>> m_names;
    bool m_clearing = false;
};

class CItemRegistry {
public:
    virtual ~CItemRegistry() = default;

    // The session on which the tree reads and writes rows (null when closed).
    virtual db::CSession* GetItemSession() const = 0;

    // A new nonzero handle not in use, entered for item.
    DWORD RegisterHandle(CTagItem* item);
    void UnregisterHandle(DWORD handle) { m_handles.erase(handle); }
    void RegisterLevel(DWORD handle, CTagLevel* level) { m_levels[handle] = level; }
    void UnregisterLevel(DWORD handle) { m_levels.erase(handle); }
    CTagItem* FindItem(DWORD handle) const;
    CTagLevel* FindLevel(DWORD handle) const;
    size_t GetItemCount() const { return m_handles.size(); }
    // The next candidate handle (tests set it near the end of the range).
    void SetHandleCounter(DWORD counter) { m_counter = counter; }

    void RegisterIndexedItem(const std::string& table, LONG id, CTagItem* item);
    void UnregisterIndexedItem(const std::string& table, LONG id);
    CTagItem* FindIndexedItem(const std::string& table, LONG id) const;
    bool HasIndexFor(const std::string& table) const { return m_ids.count(table) != 0; }
    const std::unordered_map<LONG, CTagItem*>* GetIndex(const std::string& table) const;

private:
    std::unordered_map<DWORD, CTagItem*> m_handles;
    std::unordered_map<DWORD, CTagLevel*> m_levels;
    std::map<std::string, std::unordered_map<LONG, CTagItem*>> m_ids;
    DWORD m_counter = 1;
};

} // namespace configdb
