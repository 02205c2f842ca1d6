// Building, copying, cleaning and releasing the published DA records that
// cross to clients (the AE records: AE/AERecords.h), quality tests, the cleaning of values and per-item
// results before delivery, and the three DA 1.0 stream format ids. Every
// string, blob and array a record carries is a task-allocator block. No
// function takes a lock or traces; all are reentrant.
#pragma once

#include "platform/opc/OpcDa.h"

// The registered clipboard formats of the DA 1.0 streams; 0 until
// registered (RegisterStreamFormats) or when the registration failed.
extern UINT DataFormatId;
extern UINT DataTimeFormatId;
extern UINT WriteCompleteFormatId;
// Registers the three formats ("OPCSTMFORMATDATA", "OPCSTMFORMATDATATIME",
// "OPCSTMFORMATWRITECOMPLETE"); their ids are the same in every process.
void RegisterStreamFormats();

void FreeVariantArray(DWORD count, VARIANT* values);
void FreeItemValueArrays(DWORD count, OPCHANDLE* clientHandles, VARIANT* values, WORD* qualities, FILETIME* timeStamps,
                         HRESULT* errors);

void InitItemDef(OPCITEMDEF& def);
void FreeItemDef(OPCITEMDEF& def);
void FreeItemDefArray(DWORD count, OPCITEMDEF* defs);
void FreeItemResult(OPCITEMRESULT& result);
void FreeItemResultArray(DWORD count, OPCITEMRESULT* results);
void InitItemState(OPCITEMSTATE& state);
void ClearItemState(OPCITEMSTATE& state);
void ClearItemStateArray(DWORD count, OPCITEMSTATE** states);
void FreeItemAttributes(OPCITEMATTRIBUTES& attributes);

// count records with empty (allocated) strings in properties; 1, or 0 when
// the array cannot be had (properties unchanged then).
int AllocItemPropertyArray(DWORD count, OPCITEMPROPERTIES& properties);

bool IsQualityBad(WORD quality);
bool IsQualityGood(WORD quality);
// Clears the value unless the quality keeps it (good, uncertain, 0x80, or
// bad with "last known value").
HRESULT ClearValueForQuality(WORD quality, VARIANT& value);
// S_FALSE becomes S_OK unless keep is set.
void MapFalseResult(WORD quality, HRESULT* result, BOOL keep);
void NormalizeItemStateArray(DWORD count, OPCITEMSTATE* states, HRESULT* errors, BOOL keep);
void NormalizeValueArrays(DWORD count, const WORD* qualities, VARIANT* values, HRESULT* errors, BOOL keep);

FILETIME MaxFileTime(const FILETIME& first, const FILETIME& second);
WORD MinWord(WORD first, WORD second);
// 1 and the local bias in minutes (UTC = local + bias); 0 with *bias
// unchanged when the system has no time-zone information.
int GetTimeZoneBias(LONG* bias);
