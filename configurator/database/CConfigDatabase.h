// The document's database object: the connection and the item registry.
// User-interface thread only.
#pragma once

#include "configurator/database/CDBConnect.h"
#include "configurator/database/CItemRegistry.h"

namespace configdb {

class CConfigDatabase : public CDBConnect, public CItemRegistry {
public:
    db::CSession* GetItemSession() const override { return GetSession(); }
};

} // namespace configdb
