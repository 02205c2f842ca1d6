// Building, copying and releasing the AE records that cross to clients
// (ONEVENTSTRUCT, OPCCONDITIONSTATE). Every string and array they carry is a
// block of the task allocator. Stateless and lock-free.
#pragma once

#include "platform/opc/OpcAe.h"

// VariantCopy into a destination that holds nothing; a copy that fails
// leaves VT_ERROR holding the failure code.
void CopyVariantOrError(VARIANT& destination, const VARIANT& value);
// Every member zero or null, wReserved kept.
void ClearEventStruct(ONEVENTSTRUCT& event);
// Frees the five strings (reset to null) and the attribute values.
void FreeEventStruct(ONEVENTSTRUCT& event);
// A deep copy into destination, cleared first. On failure the destination
// owns nothing and must not be freed again.
HRESULT CopyEventStruct(const ONEVENTSTRUCT& source, ONEVENTSTRUCT& destination);
// Every member zero or null but the two reserved words.
void InitConditionState(OPCCONDITIONSTATE& state);
// Frees everything the state owns; the record itself stays.
void FreeConditionState(OPCCONDITIONSTATE& state);
