// How column values travel through the configurator: as VARIANTs. The
// mapping from database types to VARIANT types, the conversion of a value
// read from a column, the coercion with the configurator's Boolean rule
// (TRUE is the number 1, any nonzero number is TRUE), the type names of the
// conversion message, and the evaluation of a column's default text.
// User-interface thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/oleaut/ComVariant.h"
#include "platform/db/CDbValue.h"
#include "platform/db/OleDb.h"

namespace configdb {

// Inline: asked for every column of every row written.
inline VARTYPE DbTypeToVarType(DBTYPE type)
{
    switch (type & ~DBTYPE_BYREF) {
    case DBTYPE_I2:
    case DBTYPE_I1: return VT_I2;
    case DBTYPE_I4:
    case DBTYPE_UI2: return VT_I4;
    case DBTYPE_R4: return VT_R4;
    case DBTYPE_R8:
    case DBTYPE_UI4:
    case DBTYPE_I8:
    case DBTYPE_UI8: return VT_R8;
    case DBTYPE_CY: return VT_CY;
    case DBTYPE_DATE: return VT_DATE;
    case DBTYPE_BOOL: return VT_BOOL;
    case DBTYPE_VARIANT: return VT_VARIANT;
    case DBTYPE_IUNKNOWN: return VT_ARRAY | VT_UI1;
    case DBTYPE_UI1: return VT_UI1;
    case DBTYPE_STR:
    case DBTYPE_WSTR: return VT_BSTR;
    default: return VT_EMPTY;
    }
}

// The VARIANT of a value read from a column bound as type: a NULL value is
// VT_EMPTY, a value that the type cannot hold is VT_EMPTY too. Binary data
// is a VT_UI1 array whatever the type.
CComVariant RawValueToVariant(const db::CDbValue& value, DBTYPE type);

// Binary data as a one-dimensional VT_UI1 array from index 0; VT_EMPTY when
// memory runs out.
CComVariant MakeByteArray(std::vector<BYTE> bytes);
// The bytes of a one-dimensional array from index 0 with one-byte elements;
// false, and bytes empty, for any other value.
bool GetByteArray(const VARIANT& value, std::vector<BYTE>& bytes);

// Converts value to type in place. A Boolean source becomes 1 or 0 first; a
// Boolean target takes any nonzero number as TRUE. On failure: with report
// message 50019 is shown; either way CUserException is thrown.
void CoerceVariant(VARIANT& value, VARTYPE type, bool report);
// CoerceVariant without report; false instead of the exception.
bool TryCoerceVariant(VARIANT& value, VARTYPE type);
// The plain automation conversion used by CoerceVariant.
void ChangeTypeOrReport(VARIANT& value, VARTYPE type, bool report);

// "VT_I4", "VT_BSTR" ...; "Undefined type" for other values and combinations.
std::string VarTypeName(VARTYPE type);

// The value of a column default as the schema gives it: a quoted text (the
// text between the quotes, doubled quotes undone), a number (kept as its
// text; the caller's coercion makes it a number), Yes/No/True/False, or the
// current date and time for the date forms. Anything else is VT_EMPTY: a
// default is never run as SQL.
CComVariant EvaluateColumnDefault(std::string_view text);

// The text of a VT_BSTR value as UTF-8 (empty for other types).
std::string VariantText(const VARIANT& value);

// The current local date and time as an automation date.
DATE CurrentLocalDate();

} // namespace configdb
