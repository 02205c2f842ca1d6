// Conversions between the layer's values and automation VARIANTs, for the
// code that keeps row values and parameters as VARIANTs.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/db/CDbValue.h"

namespace db {

// Null: VT_NULL; Integer: VT_I4 when it fits, else VT_I8; Double: VT_R8;
// Date: VT_DATE; Text: VT_BSTR; Blob: a VT_UI1 array from index 0. *pOut
// is cleared first.
HRESULT DbValueToVariant(const CDbValue& value, VARIANT* pOut);

// VT_EMPTY and VT_NULL: Null; integer types: Integer (VT_BOOL as -1 or 0);
// VT_R4, VT_R8, VT_CY: Double; VT_DATE: Date; VT_BSTR: Text. Any other type
// (arrays, objects, references): DISP_E_TYPEMISMATCH.
HRESULT VariantToDbValue(const VARIANT& in, CDbValue& value);

} // namespace db
