#include "configurator/database/CItemRegistry.h"

#include "configurator/database/CTagItem.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/win/WinString.h"

namespace configdb {

namespace {

// Inner maps are sized by the "ItemHashTableSize" setting.
template <class Map> void SizeNew(Map& map)
{
    if (map.empty()) map.reserve(size_t(std::max(GetSettingsOptions().m_ItemHashTableSize, 17)));
}

} // namespace

std::string CLevelNameMap::UpperName(const std::string& name)
{
    std::string upper = name;
    for (char& c : upper) c = win::AsciiUpper(c);
    return upper;
}

void CLevelNameMap::AddName(CTagItem* item, const std::string& name)
{
    auto& names = m_names[item->GetTable()];
    SizeNew(names);
    names[UpperName(name)] = item;
}

void CLevelNameMap::RemoveName(CTagItem* item, const std::string& name)
{
    if (m_clearing) return;
    auto it = m_names.find(item->GetTable());
    if (it == m_names.end()) return;
    auto found = it->second.find(UpperName(name));
    if (found != it->second.end() && found->second == item) it->second.erase(found);
    if (it->second.empty()) m_names.erase(it);
}

void CLevelNameMap::RenameItem(CTagItem* item, const std::string& oldName, const std::string& newName)
{
    const std::string oldUpper = UpperName(oldName), newUpper = UpperName(newName);
    auto it = m_names.find(item->GetTable());
    if (oldUpper == newUpper || it == m_names.end()) return;
    it->second.erase(oldUpper);
    it->second[newUpper] = item;
}

void CLevelNameMap::RemoveAll()
{
    m_names.clear();
    m_clearing = true;
}

CTagItem* CLevelNameMap::Find(const CDataAccessBase* table, const std::string& name) const
{
    auto it = m_names.find(table);
    if (it == m_names.end()) return nullptr;
    auto found = it->second.find(UpperName(name));
    return found == it->second.end() ? nullptr : found->second;
}

DWORD CItemRegistry::RegisterHandle(CTagItem* item)
{
    DWORD handle = m_counter;
    while (handle == 0 || m_handles.count(handle)) ++handle;
    SizeNew(m_handles);
    m_handles[handle] = item;
    m_counter = handle + 1;
    return handle;
}

CTagItem* CItemRegistry::FindItem(DWORD handle) const
{
    auto it = m_handles.find(handle);
    return it == m_handles.end() ? nullptr : it->second;
}

CTagLevel* CItemRegistry::FindLevel(DWORD handle) const
{
    auto it = m_levels.find(handle);
    return it == m_levels.end() ? nullptr : it->second;
}

void CItemRegistry::RegisterIndexedItem(const std::string& table, LONG id, CTagItem* item)
{
    auto& index = m_ids[table];
    SizeNew(index);
    index[id] = item;
}

void CItemRegistry::UnregisterIndexedItem(const std::string& table, LONG id)
{
    auto it = m_ids.find(table);
    if (it == m_ids.end()) return;
    it->second.erase(id);
    if (it->second.empty()) m_ids.erase(it);
}

CTagItem* CItemRegistry::FindIndexedItem(const std::string& table, LONG id) const
{
    auto it = m_ids.find(table);
    if (it == m_ids.end()) return nullptr;
    auto found = it->second.find(id);
    return found == it->second.end() ? nullptr : found->second;
}

const std::unordered_map<LONG, CTagItem*>* CItemRegistry::GetIndex(const std::string& table) const
{
    auto it = m_ids.find(table);
    return it == m_ids.end() ? nullptr : &it->second;
}

} // namespace configdb
