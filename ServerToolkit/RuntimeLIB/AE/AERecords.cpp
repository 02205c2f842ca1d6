/*
 * Manages the memory inside event and condition-state records through a clear, fill, free cycle.
 * Clearing assumes the record owns nothing and merely overwrites its pointers, while freeing
 * releases each block and leaves null behind, so a repeated free does no harm. The event copy
 * builds on both: it clears its destination first, so that a copy broken off halfway can go
 * straight to the free routine. Freeing leaves the element counts alone, so a null pointer, not a
 * zero count, shows that an array is gone.
 */
#include "ServerToolkit/RuntimeLIB/AE/AERecords.h"

#include <utility>

#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/TaskMem.h"

namespace {

void FreeString(LPWSTR& text)
{
    CoTaskMemFree(std::exchange(text, nullptr));
}

// The count comes by value and the caller's field keeps its number; the null check on the pointer
// is what makes a second call do nothing.
void FreeValues(DWORD count, VARIANT*& values)
{
    if (values == nullptr) return;
    // The values may own strings or arrays of their own, which must go before the block that holds
    // them.
    for (DWORD i = 0; i < count; ++i) VariantClear(&values[i]);
    CoTaskMemFree(std::exchange(values, nullptr));
}

// A copy of a string that may be null: null stays null.
HRESULT CopyString(LPCWSTR source, LPWSTR& destination)
{
    destination = nullptr;
    return source ? StringToCoTaskMem(source, &destination) : S_OK;
}

} // namespace

void CopyVariantOrError(VARIANT& destination, const VARIANT& value)
{
    // The destination may be raw memory, and VariantCopy first clears whatever its target seems to
    // hold, so it needs a valid empty VARIANT.
    VariantInit(&destination);
    HRESULT hr = VariantCopy(&destination, &value);
    if (FAILED(hr)) {
        destination.vt = VT_ERROR;
        destination.scode = hr;
    }
}

// Frees nothing: strings or values still owned by the record would leak, so call FreeEventStruct
// first on a filled one.
void ClearEventStruct(ONEVENTSTRUCT& event)
{
    const WORD reserved = event.wReserved;
    event = ONEVENTSTRUCT{};
    event.wReserved = reserved;
}

void FreeEventStruct(ONEVENTSTRUCT& event)
{
    FreeString(event.szSource);
    FreeString(event.szMessage);
    FreeString(event.szConditionName);
    FreeString(event.szSubconditionName);
    FreeString(event.szActorID);
    FreeValues(event.dwNumEventAttrs, event.pEventAttributes);
}

// Source and destination must be different records, since the destination is cleared before the
// source is read. The source's wReserved is not carried over.
HRESULT CopyEventStruct(const ONEVENTSTRUCT& source, ONEVENTSTRUCT& destination)
{
    ClearEventStruct(destination);
    destination.wChangeMask = source.wChangeMask;
    destination.wNewState = source.wNewState;
    destination.ftTime = source.ftTime;
    destination.dwEventType = source.dwEventType;
    destination.dwEventCategory = source.dwEventCategory;
    destination.dwSeverity = source.dwSeverity;
    destination.wQuality = source.wQuality;
    destination.bAckRequired = source.bAckRequired;
    destination.ftActiveTime = source.ftActiveTime;
    destination.dwCookie = source.dwCookie;

    HRESULT hr = S_OK;
    // After the first failure the remaining strings are skipped and stay null from the clearing
    // above.
    for (auto [from, to] :
         {std::pair{source.szSource, &destination.szSource}, std::pair{source.szMessage, &destination.szMessage},
          std::pair{source.szConditionName, &destination.szConditionName},
          std::pair{source.szSubconditionName, &destination.szSubconditionName},
          std::pair{source.szActorID, &destination.szActorID}})
        if (SUCCEEDED(hr)) hr = CopyString(from, *to);

    if (SUCCEEDED(hr) && source.dwNumEventAttrs != 0) {
        destination.pEventAttributes = static_cast<VARIANT*>(CoTaskMemAlloc(source.dwNumEventAttrs * sizeof(VARIANT)));
        if (destination.pEventAttributes == nullptr) hr = CountOutOfMemory(E_OUTOFMEMORY);
        for (DWORD i = 0; SUCCEEDED(hr) && i < source.dwNumEventAttrs; ++i) {
            VariantInit(&destination.pEventAttributes[i]);
            hr = VariantCopy(&destination.pEventAttributes[i], &source.pEventAttributes[i]);
            // The count grows only after a value is complete, so clean-up never reaches raw
            // elements. With three attributes and a failure on the second, the count is 1:
            // FreeEventStruct clears element 0 and frees the array.
            if (SUCCEEDED(hr)) destination.dwNumEventAttrs = i + 1;
        }
    }
    if (FAILED(hr)) FreeEventStruct(destination);
    return hr;
}

void InitConditionState(OPCCONDITIONSTATE& state)
{
    const WORD reserved1 = state.wReserved1;
    const WORD reserved2 = state.wReserved2;
    state = OPCCONDITIONSTATE{};
    state.wReserved1 = reserved1;
    state.wReserved2 = reserved2;
}

void FreeConditionState(OPCCONDITIONSTATE& state)
{
    FreeString(state.szActiveSubCondition);
    FreeString(state.szASCDefinition);
    FreeString(state.szASCDescription);
    FreeString(state.szAcknowledgerID);
    FreeString(state.szComment);
    // One count covers the three parallel name, definition and description arrays, but each may be
    // missing on its own. Their strings must go before the arrays that point to them.
    for (DWORD i = 0; i < state.dwNumSCs; ++i) {
        if (state.pszSCNames) FreeString(state.pszSCNames[i]);
        if (state.pszSCDefinitions) FreeString(state.pszSCDefinitions[i]);
        if (state.pszSCDescriptions) FreeString(state.pszSCDescriptions[i]);
    }
    CoTaskMemFree(std::exchange(state.pszSCNames, nullptr));
    CoTaskMemFree(std::exchange(state.pszSCDefinitions, nullptr));
    CoTaskMemFree(std::exchange(state.pdwSCSeverities, nullptr));
    CoTaskMemFree(std::exchange(state.pszSCDescriptions, nullptr));
    FreeValues(state.dwNumEventAttrs, state.pEventAttributes);
    CoTaskMemFree(std::exchange(state.pErrors, nullptr));
}
