// OPCClientItem: one item the test client added to its group.
#pragma once

#include <string>

#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/OpcDa.h"

namespace testclient {

struct OPCClientItem {
    std::string itemId; // as typed or browsed, UTF-8
    CComVariant value;  // empty until the first value arrives
    WORD quality = OPC_QUALITY_GOOD;
    OPCHANDLE hServer = 0;
    OPCHANDLE hClient = 0; // the document's key of this record
};

} // namespace testclient
