// The template link of a device or folder row: a simple template when
// UseTemplateSimple is exactly -1 and TemplateIDSimple names one, else a
// parameterised template (with its starting-address base) when
// UseTemplateParam is exactly -1 and TemplateIDParam names one. A row that
// uses neither unlinks the branch.
#pragma once

#include <atomic>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKBranch.h"

struct CTemplateColumns {
    SHORT useTemplateSimple;
    LONG templateIdSimple;
    SHORT useTemplateParam;
    LONG templateIdParam;
    LONG startingAddressBase;
};

// Links (or unlinks) branch as the columns say through its owner's node
// map; a failed link leaves the earlier one.
void ApplyTemplateLink(IOPCTKBranch* branch, const CTemplateColumns& columns, std::atomic<WORD>& startingAddressBase);
