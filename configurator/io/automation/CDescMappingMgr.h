// How a descriptor's columns meet one table's columns: for each table asked
// for, the pairs (descriptor position, table column index). Built for one
// browse or one update call. For writing, only the columns a client may set
// are mapped (plain, reference and long columns): the keys, the parent and
// the change sequence stay the document's.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "configurator/database/CDataAccessBase.h"

namespace configio {

class CAutoDescriptor;

// (descriptor column position, table column index)
using CDescMappingList = std::vector<std::pair<DWORD, int>>;

enum class EMappingUse { Read, Write };

class CDescMappingMgr {
public:
    CDescMappingMgr(const CAutoDescriptor& descriptor, EMappingUse use) : m_descriptor(descriptor), m_use(use) {}

    // The table's list, built (again) now.
    const CDescMappingList& GetList(const configdb::CDataAccessBase& table);
    // The list built for a table type id; null when none was.
    const CDescMappingList* FindList(UINT typeId) const;
    size_t GetDescriptorColumnCount() const;

private:
    const CAutoDescriptor& m_descriptor;
    EMappingUse m_use;
    std::map<UINT, CDescMappingList> m_lists;
};

} // namespace configio
