/*
 * Keeps one cleanup discipline for DA records: the Init functions put a record into a state its
 * matching Free or Clear function can take at any later point, even half filled. Free functions
 * release nested strings, blobs and variants before the array that holds them, since the array is
 * the only way to reach them. Before delivery, the Normalize functions walk parallel arrays,
 * dropping values whose quality makes them meaningless and folding S_FALSE into S_OK. Callers must
 * pass the count the arrays were built with.
 */
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"

#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/win/WinTime.h"

UINT DataFormatId = 0;
UINT DataTimeFormatId = 0;
UINT WriteCompleteFormatId = 0;

namespace {

constexpr WORD kSubStatusMask = 0x1C;

} // namespace

// Must run before the ids are used; registering a name again yields the same id, so repeated calls
// are harmless.
void RegisterStreamFormats()
{
    DataFormatId = RegisterClipboardFormatA("OPCSTMFORMATDATA");
    DataTimeFormatId = RegisterClipboardFormatA("OPCSTMFORMATDATATIME");
    WriteCompleteFormatId = RegisterClipboardFormatA("OPCSTMFORMATWRITECOMPLETE");
}

void FreeVariantArray(DWORD count, VARIANT* values)
{
    if (values == nullptr) return;
    for (DWORD i = 0; i < count; ++i)
        if (values[i].vt != VT_EMPTY) VariantClear(&values[i]);
    CoTaskMemFree(values);
}

void FreeItemValueArrays(DWORD count, OPCHANDLE* clientHandles, VARIANT* values, WORD* qualities, FILETIME* timeStamps,
                         HRESULT* errors)
{
    FreeVariantArray(count, values);
    CoTaskMemFree(clientHandles);
    CoTaskMemFree(qualities);
    CoTaskMemFree(timeStamps);
    CoTaskMemFree(errors);
}

void InitItemDef(OPCITEMDEF& def)
{
    def.szAccessPath = nullptr;
    def.szItemID = nullptr;
    def.bActive = TRUE;
    def.hClient = 0;
    def.dwBlobSize = 0;
    def.pBlob = nullptr;
    def.vtRequestedDataType = VT_EMPTY;
    def.wReserved = 0;
}

void FreeItemDef(OPCITEMDEF& def)
{
    // CoTaskMemFree ignores null, so unset fields need no test. The pointers are not reset: run
    // InitItemDef before the record is used or freed again.
    CoTaskMemFree(def.szAccessPath);
    CoTaskMemFree(def.szItemID);
    CoTaskMemFree(def.pBlob);
}

void FreeItemDefArray(DWORD count, OPCITEMDEF* defs)
{
    if (defs == nullptr) return;
    for (DWORD i = 0; i < count; ++i) FreeItemDef(defs[i]);
    CoTaskMemFree(defs);
}

void FreeItemResult(OPCITEMRESULT& result)
{
    CoTaskMemFree(result.pBlob);
}

void FreeItemResultArray(DWORD count, OPCITEMRESULT* results)
{
    if (results == nullptr) return;
    for (DWORD i = 0; i < count; ++i) FreeItemResult(results[i]);
    CoTaskMemFree(results);
}

void InitItemState(OPCITEMSTATE& state)
{
    state.hClient = 0;
    state.ftTimeStamp = {};
    state.wQuality = 0;
    state.wReserved = 0;
    // VariantInit overwrites without releasing, so a state that already holds a value has to go
    // through ClearItemState first.
    VariantInit(&state.vDataValue);
}

void ClearItemState(OPCITEMSTATE& state)
{
    if (state.vDataValue.vt != VT_EMPTY) VariantClear(&state.vDataValue);
}

// Only the values are released; the array block stays allocated and its owner still frees it.
void ClearItemStateArray(DWORD count, OPCITEMSTATE** states)
{
    if (states == nullptr || *states == nullptr) return;
    for (DWORD i = 0; i < count; ++i) ClearItemState((*states)[i]);
}

void FreeItemAttributes(OPCITEMATTRIBUTES& attributes)
{
    CoTaskMemFree(attributes.szAccessPath);
    CoTaskMemFree(attributes.szItemID);
    CoTaskMemFree(attributes.pBlob);
    VariantClear(&attributes.vEUInfo);
}

int AllocItemPropertyArray(DWORD count, OPCITEMPROPERTIES& properties)
{
    // A count of 0 still allocates one record, so a null pointer can only mean that memory ran
    // out.
    auto* records = static_cast<OPCITEMPROPERTY*>(CoTaskMemAlloc(sizeof(OPCITEMPROPERTY) * (count ? count : 1)));
    if (records == nullptr) {
        properties.pItemProperties = nullptr;
        return 0;
    }
    for (DWORD i = 0; i < count; ++i) {
        OPCITEMPROPERTY& record = records[i];
        record.vtDataType = VT_EMPTY;
        record.wReserved = 0;
        record.dwPropertyID = 0;
        record.hrErrorID = S_OK;
        record.dwReserved = 0;
        VariantInit(&record.vValue);
        StringToCoTaskMem(u"", &record.szItemID);
        StringToCoTaskMem(u"", &record.szDescription);
    }
    properties.pItemProperties = records;
    properties.hrErrorID = S_OK;
    properties.dwNumProperties = count;
    return 1;
}

bool IsQualityBad(WORD quality)
{
    return (quality & OPC_QUALITY_MASK) == OPC_QUALITY_BAD;
}
bool IsQualityGood(WORD quality)
{
    return (quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD;
}

HRESULT ClearValueForQuality(WORD quality, VARIANT& value)
{
    // The mask drops the two limit bits: 0x15 (last known, low limited) gives 0x14 and keeps its
    // value, while 0x18 (communication failure) is cleared.
    if (!IsQualityBad(quality) || (quality & kSubStatusMask) == OPC_QUALITY_LAST_KNOWN) return S_OK;
    return VariantClear(&value);
}

void MapFalseResult(WORD, HRESULT* result, BOOL keep)
{
    if (!keep && *result == S_FALSE) *result = S_OK;
}

// With a nonzero count, errors must hold count entries; NormalizeValueArrays below accepts null
// for values or errors instead.
void NormalizeItemStateArray(DWORD count, OPCITEMSTATE* states, HRESULT* errors, BOOL keep)
{
    if (states == nullptr) return;
    for (DWORD i = 0; i < count; ++i) {
        ClearValueForQuality(states[i].wQuality, states[i].vDataValue);
        MapFalseResult(states[i].wQuality, &errors[i], keep);
    }
}

void NormalizeValueArrays(DWORD count, const WORD* qualities, VARIANT* values, HRESULT* errors, BOOL keep)
{
    if (qualities == nullptr) return;
    for (DWORD i = 0; i < count; ++i) {
        if (values) ClearValueForQuality(qualities[i], values[i]);
        if (errors) MapFalseResult(qualities[i], &errors[i], keep);
    }
}

FILETIME MaxFileTime(const FILETIME& first, const FILETIME& second)
{
    // Widening before the shift keeps the high half: high 1, low 0 becomes 4294967296 and beats
    // high 0, low 0xFFFFFFFF.
    const auto value = [](const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return value(first) > value(second) ? first : second;
}

WORD MinWord(WORD first, WORD second)
{
    return first < second ? first : second;
}

int GetTimeZoneBias(LONG* bias)
{
    TIME_ZONE_INFORMATION zone{};
    // TIME_ZONE_ID_UNKNOWN is a success here: it means a zone without daylight saving.
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 0;
    *bias = zone.Bias;
    return 1;
}
