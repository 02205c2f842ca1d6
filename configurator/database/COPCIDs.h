// The ID allocator of a connection: every row of a tracked table gets the
// ID that the configurator assigns before inserting it, taken from the
// IDSequences row named after the table (the next free ID). IDs are
// reserved in blocks, written and committed to IDSequences before any of
// them is used, and handed out from memory; IDs reserved and not used are
// lost, never reused. Failures are COLEDBException.
// User-interface thread only.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "platform/com/oleaut/ComVariant.h"
#include "platform/db/CSession.h"

namespace configdb {

// The reserved ranges of each sequence, in the order they were reserved.
class CIDSeqDataMap {
public:
    // The next ID of the name (taken, or only looked at with peek); false
    // when nothing is reserved. Exhausted ranges are dropped on the way.
    bool TakeNext(const std::string& name, LONG& id, bool peek = false);
    LONG CountAvailable(const std::string& name) const;
    void AddRange(const std::string& name, LONG first, LONG last);
    void RemoveSequence(const std::string& name) { m_ranges.erase(name); }

private:
    struct CIDData {
        LONG next;
        LONG last;
    };
    std::map<std::string, std::deque<CIDData>> m_ranges;
};

class CIDsBase {
public:
    virtual ~CIDsBase() = default;
    virtual CComVariant GetNextID(const std::string& name) = 0;
    virtual void ReserveIDs(const std::string& name, LONG count) {}
    virtual bool ValidateTable(bool silent) = 0;
    virtual void CreateSequence(const std::string& name) = 0;
    virtual void ForgetSequence(const std::string& name) {}
};

class COPCIDs final : public CIDsBase {
public:
    explicit COPCIDs(db::CSession& session) : m_session(session) {}

    // The next ID (VT_I4); a block of one is reserved when none is left.
    CComVariant GetNextID(const std::string& name) override;
    // At least count IDs reserved in memory (the last one is left to
    // GetNextID when only one is missing).
    void ReserveIDs(const std::string& name, LONG count) override;
    // IDSequences with its columns SeqName and ID; messages 50006 / 50007
    // unless silent.
    bool ValidateTable(bool silent) override;
    // The row of a new sequence whose first block starts at 101.
    void CreateSequence(const std::string& name) override;
    void ForgetSequence(const std::string& name) override { m_ranges.RemoveSequence(name); }

    // Reserves n IDs in the database, in a transaction of its own unless the
    // session has one open (which it then joins); returns the last.
    LONG ReserveBlock(const std::string& name, LONG n);

private:
    db::CSession& m_session;
    CIDSeqDataMap m_ranges;
};

} // namespace configdb
