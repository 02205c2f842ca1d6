// CTableLoader: one pass over one table through one accessor: the SQL of
// the pass (the whole table, a range of change sequences, or a table's
// deletions in a range of deletion sequences), the rowset, and the row loop
// that hands every row to a handler. A loader lives for one pass on one
// thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "modbus_driver/tables/TableAccessors.h"
#include "platform/db/CSession.h"

class CTableLoader {
public:
    // The upper bound of a whole-table pass.
    static constexpr LONG kAllSequences = 2147483647;

    explicit CTableLoader(CAccessorBase& accessor) : m_accessor(accessor) {}

    // The rows of table: all of them when last is 0 and upper kAllSequences,
    // else those with a Sequence from last + 1 to upper, in Sequence order.
    HRESULT Open(db::CSession& session, LPCWSTR table, LONG last, LONG upper);
    // The DeletedObjects rows of a table ID with a Sequence from..to, in
    // Sequence order.
    HRESULT OpenDeleted(db::CSession& session, LONG tableId, LONG from, LONG to);
    // Reads every row into the accessor and hands it to handler. Ends with
    // the handler's first failure, a failure to read a row, or the success
    // code of the end of the rows.
    HRESULT LoadRows(const std::function<HRESULT()>& handler);
    // A row left out: the reason, and the column that arrived NULL (empty
    // when the handler refused the row's values).
    using BadRow = std::function<void(HRESULT hr, const std::u16string& nullColumn)>;
    // As LoadRows, but a row with a NULL in a required column, or one whose
    // values the handler refuses, goes to badRow and the pass goes on. Out
    // of memory and failures of the rowset itself still end the pass.
    HRESULT LoadRowsSkippingBad(const std::function<HRESULT()>& handler, const BadRow& badRow);

private:
    HRESULT Pass(const std::function<HRESULT()>& handler, const BadRow* badRow);
    HRESULT Execute(db::CSession& session, const std::u16string& sql);

    CAccessorBase& m_accessor;
    std::unique_ptr<db::CRowset> m_rows;
};
