/*
 * Pairs the descriptor columns that a table has with that table's column indexes, and keeps the
 * pairs by table type id. GetList builds a list anew; FindList only returns what an earlier
 * GetList built.
 */
#include "configurator/io/automation/CDescMappingMgr.h"

#include "configurator/io/automation/CAutoDescriptor.h"

namespace configio {

namespace {

bool IsWritable(const configdb::DAB_COLUMN_INFO& column)
{
    return column.role == configdb::DAB_ROLE_NONE || column.role == configdb::DAB_ROLE_REFERENCE ||
           column.role == configdb::DAB_ROLE_LONG;
}

} // namespace

const CDescMappingList& CDescMappingMgr::GetList(const configdb::CDataAccessBase& table)
{
    CDescMappingList& list = m_lists[table.GetTypeID()];
    // Refilled in place: a reference returned earlier for the same type id shows the new pairs,
    // while lists of other tables stay where they are in the map.
    list.clear();
    for (size_t i = 0; i < m_descriptor.GetColumnCount(); ++i) {
        int index = -1;
        const configdb::DAB_COLUMN_INFO* column = table.FindColumn(m_descriptor.GetColumnName(i), &index);
        if (column == nullptr || index < 0) continue;
        if (m_use == EMappingUse::Write && !IsWritable(*column)) continue;
        // Skipped columns leave gaps, as i is the descriptor position: for Description, Name,
        // NoSuchColumn a reading list holds positions 0 and 1 and none for 2.
        list.emplace_back(DWORD(i), index);
    }
    return list;
}

const CDescMappingList* CDescMappingMgr::FindList(UINT typeId) const
{
    auto it = m_lists.find(typeId);
    return it == m_lists.end() ? nullptr : &it->second;
}

size_t CDescMappingMgr::GetDescriptorColumnCount() const
{
    return m_descriptor.GetColumnCount();
}

} // namespace configio
