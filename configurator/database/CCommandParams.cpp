/*
 * Turns the VARIANTs of a row into positional statement parameters: Add records pointers in marker
 * order, and Bind later chooses the call by each VARIANT's own type, not by the recorded column
 * type.
 */
#include "configurator/database/CCommandParams.h"

#include "platform/db/CPreparedCommand.h"
#include "platform/db/DbVariant.h"
#include "platform/win/WinString.h"

namespace configdb {

void CCommandParams::Add(const VARIANT& value, DBTYPE columnType)
{
    const DBTYPE type = (columnType == DBTYPE_VARIANT && value.vt == VT_BSTR) ? DBTYPE(DBTYPE_STR) : columnType;
    m_params.push_back({&value, type});
}

HRESULT CCommandParams::Bind(db::CPreparedCommand& command) const
{
    for (size_t i = 0; i < m_params.size(); ++i) {
        const VARIANT& v = *m_params[i].value;
        const int index = int(i + 1);
        switch (v.vt) {
        case VT_BSTR:
            // The length comes from SysStringLen, so a text with a NUL inside is passed on whole,
            // and a null BSTR, whose length is 0, is bound as an empty text.
            command.BindText(
                index, win::Utf16ToUtf8(std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal))));
            break;
        case VT_I4: command.BindInteger(index, v.lVal); break;
        case VT_R8: command.BindDouble(index, v.dblVal); break;
        case VT_R4: command.BindDouble(index, double(v.fltVal)); break;
        case VT_DATE: command.BindDouble(index, v.date); break;
        default: {
            db::CDbValue value;
            if (HRESULT hr = db::VariantToDbValue(v, value); FAILED(hr)) return hr;
            command.BindValue(index, value);
        }
        }
    }
    return S_OK;
}

} // namespace configdb
