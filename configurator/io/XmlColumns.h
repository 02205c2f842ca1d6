// Which columns of a table the XML configuration file carries: every named
// column but the keys that the nesting of elements already says (ParentID,
// RecursiveParentID, role 5) and the change sequence. The ID travels only
// for tables that other tables refer to.
#pragma once

#include "configurator/database/CDataAccessBase.h"

namespace configio {

inline bool IsExportedColumn(const configdb::DAB_COLUMN_INFO& column)
{
    return !column.name.empty() && column.role != configdb::DAB_ROLE_PARENTID &&
           column.role != configdb::DAB_ROLE_RECURSIVEPARENT && column.role != 5 &&
           column.role != configdb::DAB_ROLE_SEQUENCE;
}

} // namespace configio
