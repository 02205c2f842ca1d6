/*
 * Builds the SELECT for one pass, runs it and feeds the resulting rows to a handler. Open or
 * OpenDeleted must succeed first, as both leave the rowset that the row loop consumes. The two
 * load methods share Pass, where a null badRow means that the first bad row ends the pass.
 */
#include "modbus_driver/tables/CTableLoader.h"

#include <string>

#include "platform/db/CCommand.h"
#include "platform/win/WinString.h"

namespace {

std::u16string Number(LONG value)
{
    return win::Utf8ToUtf16(std::to_string(value));
}

// "[T].[Sequence] BETWEEN from AND to ORDER BY [T].[Sequence]"
std::u16string SequenceRange(const std::u16string& table, LONG from, LONG to)
{
    const std::u16string sequence = u"[" + table + u"].[Sequence]";
    return sequence + u" BETWEEN " + Number(from) + u" AND " + Number(to) + u" ORDER BY " + sequence;
}

} // namespace

HRESULT CTableLoader::Execute(db::CSession& session, const std::u16string& sql)
{
    // The earlier rowset is released before the new command runs, so its rows can't be mistaken
    // for the new result.
    m_rows.reset();
    db::CCommand command(session);
    command.SetCommandText(sql);
    HRESULT hr = command.Execute(m_rows);
    if (FAILED(hr)) return hr;
    return m_rows ? S_OK : E_FAIL;
}

// The lower bound excludes last: last 5 and upper 9 give BETWEEN 6 AND 9.
HRESULT CTableLoader::Open(db::CSession& session, LPCWSTR table, LONG last, LONG upper)
{
    const std::u16string name = table;
    std::u16string sql = u"SELECT * FROM [" + name + u"]";
    // The whole table in the database's own order; the loaders place rows
    // whatever their order.
    if (last != 0 || upper != kAllSequences) sql += u" WHERE " + SequenceRange(name, LONG(ULONG(last) + 1u), upper);
    return Execute(session, sql);
}

HRESULT CTableLoader::OpenDeleted(db::CSession& session, LONG tableId, LONG from, LONG to)
{
    return Execute(session, u"SELECT * FROM [DeletedObjects] WHERE [DeletedObjects].[TableID] = " + Number(tableId) +
                                u" AND " + SequenceRange(u"DeletedObjects", from, to));
}

HRESULT CTableLoader::LoadRows(const std::function<HRESULT()>& handler)
{
    return Pass(handler, nullptr);
}

HRESULT CTableLoader::LoadRowsSkippingBad(const std::function<HRESULT()>& handler, const BadRow& badRow)
{
    return Pass(handler, &badRow);
}

HRESULT CTableLoader::Pass(const std::function<HRESULT()>& handler, const BadRow* badRow)
{
    if (!m_rows) return E_UNEXPECTED;
    HRESULT hr;
    while ((hr = m_rows->MoveNext()) == S_OK) {
        hr = m_accessor.Read(*m_rows);
        // A named column tells a required NULL from other read errors with the same code, which
        // still end the pass.
        if (badRow != nullptr && hr == DB_E_ERRORSOCCURRED && !m_accessor.NullColumn().empty()) {
            (*badRow)(hr, m_accessor.NullColumn());
            continue;
        }
        if (FAILED(hr)) return hr;
        hr = handler();
        // Running out of memory says nothing about the row, so it isn't reported as a bad one.
        if (badRow == nullptr || hr == E_OUTOFMEMORY) {
            if (FAILED(hr)) return hr;
        } else if (FAILED(hr)) {
            (*badRow)(hr, std::u16string());
        }
    }
    // Here hr is whatever MoveNext returned instead of S_OK: the end of the rows or a failure.
    return hr;
}
