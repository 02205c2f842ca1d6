#include "configurator/database/CCommandParams.h"

#include "platform/db/DbVariant.h"

namespace configdb {

void CCommandParams::Add(const VARIANT& value, DBTYPE columnType)
{
    PARAM param;
    param.value = value;
    param.type = (columnType == DBTYPE_VARIANT && value.vt == VT_BSTR) ? DBTYPE(DBTYPE_STR) : columnType;
    m_params.push_back(std::move(param));
}

HRESULT CCommandParams::Bind(std::vector<db::CDbValue>& values) const
{
    values.clear();
    values.reserve(m_params.size());
    for (const PARAM& param : m_params) {
        const VARIANT& v = param.value;
        db::CDbValue value;
        switch (v.vt) {
        case VT_BSTR:
            value = db::CDbValue::Text(v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string());
            break;
        case VT_R8: value = db::CDbValue::Double(v.dblVal); break;
        case VT_R4: value = db::CDbValue::Double(double(v.fltVal)); break;
        case VT_DATE: value = db::CDbValue::Date(v.date); break;
        default:
            if (HRESULT hr = db::VariantToDbValue(v, value); FAILED(hr)) return hr;
        }
        values.push_back(std::move(value));
    }
    return S_OK;
}

} // namespace configdb
