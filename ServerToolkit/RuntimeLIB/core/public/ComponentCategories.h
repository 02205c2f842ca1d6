// The component categories that the runtime builds register: OPC Data Access
// 1.0, 2.0 and 3.0 and OPC Alarms and Events 1.0.
#pragma once

#include "platform/com/ComCat.h"

// One category: a null catid ends a table.
struct CATEGORY_TABLE_ENTRY {
    const CATID* pcatid;
    LCID lcid;
    LPCWSTR szDescription;
};

extern const CATEGORY_TABLE_ENTRY g_RuntimeCategories[];

// Registers each category of the table alone with the component categories
// manager, its description cut to 127 characters; the first failure stops
// and is returned. S_OK for an empty table; the manager's failure when it
// cannot be made. COM must be initialised on the calling thread.
HRESULT RegisterComponentCategories(const CATEGORY_TABLE_ENTRY* table);
