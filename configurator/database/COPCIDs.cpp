/*
 * Keeps ranges of reserved row IDs in memory and refills them from the IDSequences table.
 * GetNextID serves from the ranges while they last and otherwise has ReserveBlock take one ID from
 * the database. ReserveIDs uses the same ReserveBlock to stock several at once. The number stored
 * in a row is the next free ID, so ReserveBlock raises it, reads it back and returns the value
 * before it.
 */
#include "configurator/database/COPCIDs.h"

#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "platform/db/CCommand.h"
#include "platform/db/CRowset.h"
#include "platform/win/WinString.h"

using configuiseam::FormatConfigString;
using configuiseam::ShowError;

namespace configdb {

namespace {

constexpr char16_t kSelectSequence[] = u"SELECT SeqName, ID FROM IDSequences WHERE \t  SeqName = ? ";

db::CDbValue NameParameter(const std::string& name)
{
    return db::CDbValue::Text(win::Utf8ToUtf16(name));
}

} // namespace

// A range {101, 103} gives 101, 102 and 103; next is then 104, past last, and the call after that
// drops the range and moves on to the following one. With peek the range is not advanced, so the
// next call sees the same ID.
bool CIDSeqDataMap::TakeNext(const std::string& name, LONG& id, bool peek)
{
    auto it = m_ranges.find(name);
    if (it == m_ranges.end()) return false;
    auto& ranges = it->second;
    while (!ranges.empty() && ranges.front().next > ranges.front().last) ranges.pop_front();
    if (ranges.empty()) return false;
    id = peek ? ranges.front().next : ranges.front().next++;
    return true;
}

// Both ends count, so {101, 103} is 3 IDs. A used-up range can still be in the list, as only
// TakeNext removes it, and adds nothing.
LONG CIDSeqDataMap::CountAvailable(const std::string& name) const
{
    auto it = m_ranges.find(name);
    if (it == m_ranges.end()) return 0;
    LONG count = 0;
    for (const auto& r : it->second) count += r.next > r.last ? 0 : r.last - r.next + 1;
    return count;
}

void CIDSeqDataMap::AddRange(const std::string& name, LONG first, LONG last)
{
    m_ranges[name].push_back({first, last});
}

CComVariant COPCIDs::GetNextID(const std::string& name)
{
    LONG id = 0;
    if (!m_ranges.TakeNext(name, id)) id = ReserveBlock(name, 1);
    return CComVariant(int(id));
}

// With 3 IDs left and count 10, n is 7; if ReserveBlock returns 117, the range added is 111 to
// 117.
void COPCIDs::ReserveIDs(const std::string& name, LONG count)
{
    const LONG available = m_ranges.CountAvailable(name);
    if (available >= count || count - available == 1) return;
    const LONG n = count - available;
    const LONG last = ReserveBlock(name, n);
    if (last != -1) m_ranges.AddRange(name, last - n + 1, last);
}

LONG COPCIDs::ReserveBlock(const std::string& name, LONG n)
{
    // The raise and the read back must lie in one transaction so that the number read is the one
    // this call wrote. A transaction that was already open is neither committed nor aborted here.
    const bool ownTransaction = !m_session.IsTransactionOpen();
    if (ownTransaction) {
        HRESULT hr = m_session.StartTransaction();
        if (FAILED(hr)) ThrowOleDbError(&m_session, hr, 50015, name.c_str());
    }
    LONG last = -1;
    try {
        db::CCommand command(m_session);
        command.SetCommandText(u"UPDATE IDSequences SET ID = ID + " + win::Utf8ToUtf16(std::to_string(n)) +
                               u" \t\t\t\t\t\t\t WHERE SeqName = ? ");
        command.SetParameters({NameParameter(name)});
        LONG rows = 0;
        HRESULT hr = command.Execute(&rows);
        if (FAILED(hr)) ThrowOleDbError(&command, hr);
        // No row was updated, so the sequence does not exist yet and is created with this block
        // already taken: for n = 5 the row gets 105, the last ID is 104 and the block is 100 to
        // 104.
        if (rows <= 0) {
            db::CCommand insert(m_session);
            insert.SetCommandText(u"INSERT INTO IDSequences ( ID, SeqName ) \t\t\t\t\t\t\t VALUES ( " +
                                  win::Utf8ToUtf16(std::to_string(n + 100)) + u", ? ) ");
            insert.SetParameters({NameParameter(name)});
            hr = insert.Execute(nullptr);
            if (FAILED(hr)) ThrowOleDbError(&insert, hr, 50016, name.c_str());
        }
        db::CCommand select(m_session);
        select.SetCommandText(kSelectSequence);
        select.SetParameters({NameParameter(name)});
        std::unique_ptr<db::CRowset> rowset;
        hr = select.Execute(rowset);
        if (FAILED(hr)) ThrowOleDbError(&select, hr);
        hr = rowset ? rowset->MoveNext() : E_FAIL;
        if (hr != S_OK) ThrowOleDbError(rowset.get(), FAILED(hr) ? hr : E_FAIL);
        db::CDbValue id;
        // Columns count from 1, so 2 is the ID of the SELECT.
        hr = rowset->GetValue(2, id);
        if (FAILED(hr) || id.Type() != db::DbValueType::Integer)
            ThrowOleDbError(rowset.get(), FAILED(hr) ? hr : E_FAIL);
        last = LONG(id.GetInteger() - 1);
    } catch (COLEDBException& e) {
        if (ownTransaction) {
            HRESULT hr = m_session.Abort();
            if (FAILED(hr)) ThrowOleDbError(&m_session, hr, 50015, name.c_str());
        }
        e.AddError(50015, name.c_str());
        throw;
    }
    if (ownTransaction) {
        HRESULT hr = m_session.Commit();
        if (FAILED(hr)) {
            // The exception takes the session's error before Abort is run on that same session.
            COLEDBException e(&m_session, hr);
            m_session.Abort();
            e.AddError(50015, name.c_str());
            throw e;
        }
    }
    return last;
}

// The first block of one raises 101 to 102 and so returns 101.
void COPCIDs::CreateSequence(const std::string& name)
{
    db::CCommand insert(m_session);
    insert.SetCommandText(u"INSERT INTO IDSequences ( ID, SeqName ) \t\t\t\t\t\t\t VALUES ( 101, ? ) ");
    insert.SetParameters({NameParameter(name)});
    HRESULT hr = insert.Execute(nullptr);
    if (FAILED(hr)) ThrowOleDbError(&insert, hr, 50016, name.c_str());
}

bool COPCIDs::ValidateTable(bool silent)
{
    std::vector<db::CDbColumnInfo> columns;
    HRESULT hr = m_session.GetColumns(u"IDSequences", columns);
    if (FAILED(hr)) ThrowOleDbError(&m_session, hr, 50005);
    bool seqName = false;
    bool id = false;
    for (const auto& c : columns) {
        seqName = seqName || win::EqualNoCase(c.name, u"SeqName");
        id = id || win::EqualNoCase(c.name, u"ID");
    }
    // An empty column list is taken as a missing table, whereas a failed query has already thrown.
    // When both columns are missing, the message names SeqName.
    if (columns.empty()) {
        if (!silent) ShowError(FormatConfigString(50006, "IDSequences"));
        return false;
    }
    if (!seqName || !id) {
        if (!silent) ShowError(FormatConfigString(50007, seqName ? "ID" : "SeqName", "IDSequences"));
        return false;
    }
    return true;
}

} // namespace configdb
