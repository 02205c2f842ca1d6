// The "?" parameters of an INSERT or UPDATE text of a table object, in the
// order of their markers: texts, floating-point and date values. Each keeps
// the column's database type; a text for a VARIANT column is sent as text.
// One list lives for one save of a row.
#pragma once

#include <vector>

#include "platform/com/ComVariant.h"
#include "platform/db/CDbValue.h"
#include "platform/db/OleDb.h"

namespace configdb {

struct PARAM {
    CComVariant value;
    DBTYPE type = DBTYPE_EMPTY;
};

class CCommandParams {
public:
    void Add(const VARIANT& value, DBTYPE columnType);
    bool IsEmpty() const { return m_params.empty(); }
    size_t GetCount() const { return m_params.size(); }
    const PARAM& operator[](size_t i) const { return m_params[i]; }
    // The values as the command takes them, texts unchanged (no quote is
    // doubled in a parameter). A value that can't be sent as its type fails
    // with DISP_E_TYPEMISMATCH.
    HRESULT Bind(std::vector<db::CDbValue>& values) const;

private:
    std::vector<PARAM> m_params;
};

} // namespace configdb
