// Client-side helpers of the DA I/O tests, in this process or another:
// adding items to a group and reading them synchronously into plain
// results. Needs only the OPC declarations.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/com/AtlCom.h"
#include "platform/com/ComVariant.h"
#include "platform/com/TaskMem.h"
#include "platform/opc/Opc.h"

namespace da {

// The runtime's own counters as items: they exist without a database.
inline constexpr char16_t kStatusCalls[] = u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_GetStatus";
// A write to this item succeeds where one to kStatusCalls gives OPC_E_BADRIGHTS, so the two
// together cover both directions of access.
inline constexpr char16_t kClearCounters[] = u"__Counters._ClearCounters";   // write-only

// The ID is kept as a bare pointer and handed to AddItems as it is, so the text has to live until
// the CItems constructor has returned.
struct CItemDef {
    const char16_t* itemId;
    BOOL active;
    OPCHANDLE client;
};

// Items added to a group; their server handles by index. Every item must
// be accepted.
class CItems {
public:
    // All items go to the server in one AddItems call, and the handles are stored in the order of
    // the definitions, so items[0] belongs to the first.
    CItems(IUnknown* group, std::initializer_list<CItemDef> defs)
    {
        CComQIPtr<IOPCItemMgt> items(group);
        std::vector<OPCITEMDEF> records;
        for (const CItemDef& def : defs) {
            OPCITEMDEF record{};
            // The OPC record declares its strings as non-const although they are input only, hence
            // the casts.
            record.szItemID = const_cast<LPWSTR>(def.itemId);
            record.szAccessPath = const_cast<LPWSTR>(u"");
            record.bActive = def.active;
            record.hClient = def.client;
            records.push_back(record);
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        // AddItems answers S_FALSE when it refuses some of the items, so asking for S_OK is what
        // demands that every item is accepted.
        EXPECT_EQ(items->AddItems(DWORD(records.size()), records.data(), &results, &errors), S_OK);
        // The failed check does not end the constructor. Without results the list stays empty, and
        // operator[] then gives 0.
        if (results == nullptr) return;
        for (size_t i = 0; i < records.size(); ++i) m_handles.push_back(results[i].hServer);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
    }
    // An index past the end gives 0 instead of reading outside the vector.
    OPCHANDLE operator[](size_t i) const { return i < m_handles.size() ? m_handles[i] : 0; }
    const std::vector<OPCHANDLE>& Handles() const { return m_handles; }

private:
    std::vector<OPCHANDLE> m_handles;
};

// An integer of a value; -1 when it has none.
inline LONG AsLong(const VARIANT& value)
{
    CComVariant converted;
    // The empty value is tested first because converting VT_EMPTY to VT_I4 succeeds with 0 and
    // would pass for a real zero.
    if (value.vt == VT_EMPTY || FAILED(converted.ChangeType(VT_I4, &value))) return -1;
    return converted.lVal;
}

// The result can be moved but not copied: two copies would clear the same strings or arrays in
// their destructors.
struct CReadResult {
    HRESULT hr = E_FAIL;
    std::vector<OPCITEMSTATE> states;   // values owned: cleared by the destructor
    std::vector<HRESULT> errors;
    CReadResult() = default;
    // Moving a vector leaves the source empty, so the source's destructor has no values left to
    // clear.
    CReadResult(CReadResult&& other) noexcept : hr(other.hr), states(std::move(other.states)), errors(std::move(other.errors)) {}
    CReadResult& operator=(CReadResult&& other) noexcept
    {
        // The old values have to be cleared first: replacing the vector drops the records without
        // freeing what their variants own.
        Clear();
        hr = other.hr;
        states = std::move(other.states);
        errors = std::move(other.errors);
        return *this;
    }
    ~CReadResult() { Clear(); }
    void Clear()
    {
        for (OPCITEMSTATE& state : states) VariantClear(&state.vDataValue);
        states.clear();
    }
};

// On failure the vectors stay empty, so a caller has to check hr before it uses an index. S_FALSE
// is no failure: the per-item errors then tell which items went wrong.
inline CReadResult Read(IOPCSyncIO* io, OPCDATASOURCE source, DWORD count, OPCHANDLE* handles)
{
    CReadResult result;
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    result.hr = io->Read(source, count, handles, &states, &errors);
    if (FAILED(result.hr)) return result;
    // The records are copied bit by bit, which passes the variants' contents to the result. That
    // is why only the array is freed below and the variants are not cleared here.
    result.states.assign(states, states + count);
    result.errors.assign(errors, errors + count);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return result;
}

// The starting values are those of a failed read, so a call that fails as a whole leaves error at
// E_FAIL and value at -1.
struct CReadOne {
    HRESULT hr = E_FAIL;
    HRESULT error = E_FAIL;
    WORD quality = 0;
    LONG value = -1;
};

// The value is converted to a plain number before the full result goes out of scope and clears its
// variants.
inline CReadOne ReadOne(IOPCSyncIO* io, OPCDATASOURCE source, OPCHANDLE handle)
{
    CReadResult read = Read(io, source, 1, &handle);
    CReadOne one;
    one.hr = read.hr;
    if (FAILED(read.hr)) return one;
    one.error = read.errors[0];
    one.quality = read.states[0].wQuality;
    one.value = AsLong(read.states[0].vDataValue);
    return one;
}

// The values are plain numbers here, so unlike CReadResult this one owns no variants and can be
// copied.
struct CMaxAgeResult {
    HRESULT hr = E_FAIL;
    std::vector<LONG> values;
    std::vector<WORD> qualities;
    std::vector<ULONGLONG> timeStamps;
    std::vector<HRESULT> errors;
};

inline CMaxAgeResult ReadMaxAge(IOPCSyncIO2* io, DWORD count, OPCHANDLE* handles, DWORD* maxAges)
{
    CMaxAgeResult result;
    VARIANT* values = nullptr;
    WORD* qualities = nullptr;
    FILETIME* times = nullptr;
    HRESULT* errors = nullptr;
    result.hr = io->ReadMaxAge(count, handles, maxAges, &values, &qualities, &times, &errors);
    if (FAILED(result.hr)) return result;
    for (DWORD i = 0; i < count; ++i) {
        result.values.push_back(AsLong(values[i]));
        // Freeing the array later does not free what a variant owns, so each is cleared as soon as
        // its number is taken.
        VariantClear(&values[i]);
        result.qualities.push_back(qualities[i]);
        // The cast comes before the shift because a 32-bit value cannot be shifted by 32. High
        // part 1 and low part 2 give 4294967298.
        result.timeStamps.push_back(ULONGLONG(times[i].dwHighDateTime) << 32 | times[i].dwLowDateTime);
        result.errors.push_back(errors[i]);
    }
    CoTaskMemFree(values);
    CoTaskMemFree(qualities);
    CoTaskMemFree(times);
    CoTaskMemFree(errors);
    return result;
}

} // namespace da
