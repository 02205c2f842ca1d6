// All-or-nothing registry changes: while a batch lives, every registry call
// of the thread that made it belongs to one transaction per hive, undone
// unless Commit succeeds. Other threads and processes wait for the hive
// meanwhile, as for any write, and another thread's batch waits for this
// one to end. Used by reg import.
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
    // failure to write them leaves both unchanged. The hive committing first
    // keeps the other's changes in a journal until the other has them, so
    // that a process ended between the commits leaves the batch to be
    // completed when a hive is next opened (or before the next batch):
    // afterwards both hives show the batch or neither does.
    LONG Commit();

private:
    bool m_owner = false; // a batch made inside another one adds nothing
};

// The points of a commit over several hives, for tests that end a process
// there: every change written, nothing committed; the first hive committed;
// every hive committed; the journal cleared.
enum class BatchStep { Journaled, FirstCommitted, Committed, JournalCleared };
// Called at each point; null (the default) for none.
void SetBatchStepHook(void (*hook)(BatchStep));

} // namespace reg
