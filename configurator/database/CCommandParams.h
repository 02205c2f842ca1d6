// The "?" parameters of an INSERT or UPDATE text of a table object, in the
// order of their markers: texts, numbers and dates. Each keeps the column's
// database type; a text for a VARIANT column is sent as text. The values
// are not copied: a list lives for one save of a row, within the life of
// the row's values.
#pragma once

#include <vector>

#include "platform/com/oleaut/ComVariant.h"
#include "platform/db/OleDb.h"

namespace db {
class CPreparedCommand;
}

namespace configdb {

struct PARAM {
    const VARIANT* value = nullptr;
    DBTYPE type = DBTYPE_EMPTY;
};

class CCommandParams {
public:
    void Reserve(size_t count) { m_params.reserve(count); }
    void Add(const VARIANT& value, DBTYPE columnType);
    bool IsEmpty() const { return m_params.empty(); }
    size_t GetCount() const { return m_params.size(); }
    const PARAM& operator[](size_t i) const { return m_params[i]; }
    // Binds the values to the command's markers, texts unchanged (no quote
    // is doubled in a parameter). A value that can't be sent as its type
    // fails with DISP_E_TYPEMISMATCH.
    HRESULT Bind(db::CPreparedCommand& command) const;

private:
    std::vector<PARAM> m_params;
};

} // namespace configdb
