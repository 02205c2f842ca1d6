// All-or-nothing registry changes: while a batch lives, every registry call
// of the thread that made it belongs to one transaction per hive, undone
// unless Commit succeeds. Other threads and processes wait for the hive
// meanwhile, as for any write. Used by reg import.
#pragma once

#include "platform/win/WinTypes.h"

namespace reg {

class CRegistryBatch {
public:
    CRegistryBatch();
    ~CRegistryBatch();
    CRegistryBatch(const CRegistryBatch&) = delete;
    CRegistryBatch& operator=(const CRegistryBatch&) = delete;

    // Makes the changes durable; a failure (or no Commit) undoes them. Over
    // two hives, every change of both is written before either commits; a
    // failure to write them leaves both unchanged.
    LONG Commit();

private:
    bool m_owner = false;   // a batch made inside another one adds nothing
};

} // namespace reg
