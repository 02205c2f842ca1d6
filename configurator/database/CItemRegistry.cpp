/*
 * Keeps the lookup tables over the tree's items and supplies the hash and match functions they
 * work with. The tables point at items and read the keys back from them, so an item must carry its
 * handle or ID before it is inserted and keep it while entered. Tables for a child table or an ID
 * index are made on first use and dropped when their last entry leaves.
 */
#include "configurator/database/CItemRegistry.h"

#include "configurator/database/CTagItem.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/win/WinString.h"

namespace configdb {

namespace {

// The registry's tables start at the size the "ItemHashTableSize" setting
// gives; a level's names start small, as levels are many.
size_t ItemTableSize()
{
    // The maximum is taken on the signed value, before the cast: a setting of -1 gives 17, not a
    // huge size.
    return size_t(std::max(GetSettingsOptions().m_ItemHashTableSize, 17));
}

} // namespace

// ---- Traits ----

std::uint32_t CItemNameTraits::Hash(std::string_view name)
{
    // The upper-casing must agree with the caseless comparison in Matches: names that compare
    // equal but hash differently would not be found. The cast to std::uint8_t keeps a negative
    // char from being sign-extended into the upper bits of the hash.
    std::uint32_t hash = 2166136261U; // FNV-1a over the upper-cased name
    for (char c : name) hash = (hash ^ std::uint8_t(win::AsciiUpper(c))) * 16777619U;
    return MixKey(hash);
}

bool CItemNameTraits::Matches(const CTagItem& item, std::string_view name)
{
    return win::EqualNoCase(item.GetName(false), name);
}

bool CItemHandleTraits::Matches(const CTagItem& item, DWORD handle)
{
    return item.GetHandle() == handle;
}

bool CItemIDTraits::Matches(const CTagItem& item, LONG id)
{
    return item.GetIndexedID() == id;
}

std::uint32_t CItemHandleTraits::HashOf(const CTagItem& item)
{
    return Hash(item.GetHandle());
}

std::uint32_t CItemIDTraits::HashOf(const CTagItem& item)
{
    return Hash(item.GetIndexedID());
}

// ---- CLevelNameMap ----

CLevelNameMap::CNames* CLevelNameMap::FindNames(const CDataAccessBase* table)
{
    for (auto& [t, names] : m_names)
        if (t == table) return &names;
    return nullptr;
}

void CLevelNameMap::DropIfEmpty(const CDataAccessBase* table)
{
    for (auto it = m_names.begin(); it != m_names.end(); ++it) {
        if (it->first != table) continue;
        // Erasing moves the later entries of the vector, so a pointer from FindNames must not be
        // used after this call.
        if (it->second.Empty()) m_names.erase(it);
        return;
    }
}

void CLevelNameMap::AddName(CTagItem* item, const std::string& name)
{
    CNames* names = FindNames(item->GetTable());
    if (names == nullptr) names = &m_names.emplace_back(item->GetTable(), CNames()).second;
    names->Insert(name, item);
}

void CLevelNameMap::RemoveName(CTagItem* item, const std::string& name)
{
    // After RemoveAll there is nothing left to take out, so the item is not even asked for its
    // table.
    if (m_clearing) return;
    CNames* names = FindNames(item->GetTable());
    if (names == nullptr) return;
    names->EraseObject(name, item);
    DropIfEmpty(item->GetTable());
}

void CLevelNameMap::RenameItem(CTagItem* item, const std::string& oldName, const std::string& newName)
{
    CNames* names = FindNames(item->GetTable());
    // A change of case alone, such as "Pump" to "PUMP", keeps the same hash and the same match, so
    // the entry can stay.
    if (win::EqualNoCase(oldName, newName) || names == nullptr) return;
    names->Erase(oldName);
    names->Insert(newName, item);
}

void CLevelNameMap::RemoveAll()
{
    m_names.clear();
    m_clearing = true;
}

CTagItem* CLevelNameMap::Find(const CDataAccessBase* table, const std::string& name) const
{
    for (const auto& [t, names] : m_names)
        if (t == table) return names.Find(name);
    return nullptr;
}

// ---- CItemRegistry ----

DWORD CItemRegistry::RegisterHandle(CTagItem* item)
{
    // The search starts at the counter and passes over 0 and handles in use. After handle
    // 0xFFFFFFFF the counter wraps to 0, so the next call skips 0 and tries 1, then 2 if 1 is
    // taken.
    DWORD handle = m_counter;
    while (handle == 0 || m_handles.Find(handle)) ++handle;
    if (m_handles.Empty()) m_handles.SetMinCapacity(ItemTableSize());
    // Set before the insert, because the table hashes and matches an item by the handle it
    // reports.
    item->m_handle = handle;
    m_handles.Insert(handle, item);
    m_counter = handle + 1;
    return handle;
}

void CItemRegistry::UnregisterHandle(DWORD handle)
{
    m_handles.Erase(handle);
}

CTagLevel* CItemRegistry::FindLevel(DWORD handle) const
{
    // Only RegisterLevel fills this map, so the handle of an item that is not a level gives null.
    auto it = m_levels.find(handle);
    return it == m_levels.end() ? nullptr : it->second;
}

void CItemRegistry::RegisterIndexedItem(const std::string& table, LONG id, CTagItem* item)
{
    CItemIndex& index = m_ids[table];
    if (index.Empty()) index.SetMinCapacity(ItemTableSize());
    item->m_indexedID = id;
    index.Insert(id, item);
}

void CItemRegistry::UnregisterIndexedItem(const std::string& table, LONG id)
{
    auto it = m_ids.find(table);
    if (it == m_ids.end()) return;
    it->second.Erase(id);
    // HasIndexFor tests only for the entry, so an empty index must not stay behind. Pointers from
    // GetIndex end here too.
    if (it->second.Empty()) m_ids.erase(it);
}

CTagItem* CItemRegistry::FindIndexedItem(const std::string& table, LONG id) const
{
    auto it = m_ids.find(table);
    return it == m_ids.end() ? nullptr : it->second.Find(id);
}

const CItemIndex* CItemRegistry::GetIndex(const std::string& table) const
{
    auto it = m_ids.find(table);
    return it == m_ids.end() ? nullptr : &it->second;
}

} // namespace configdb
