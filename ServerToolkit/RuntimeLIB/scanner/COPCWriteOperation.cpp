/*
 * Settles each request of a collected batch on its own: to the device, the tag's manual value or
 * the cache, with one HRESULT each. WriteFrom sets the kind and calls Write, which parks the
 * quality and time arrays in members; Execute walks the tag entries, converts and calls WriteItem,
 * which picks the destination and raises events. The batch must be collected first, because
 * Execute checks its count against the held client handles. Each nested call enters CUse again, on
 * the same thread.
 */
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCDeviceOperation.h"

#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"
#include "platform/opc/OpcDa.h"
#include "platform/opc/OpcError.h"

CInstanceCounter COPCWriteOperation::s_instances;

namespace {

// RaiseWriteEvent picks from these: S_OK gives 100, S_FALSE 200 and OPC_E_BADRIGHTS 500.
constexpr DWORD kSeveritySuccess = 100;
constexpr DWORD kSeverityOtherSuccess = 200;
constexpr DWORD kSeverityFailure = 500;

} // namespace

HRESULT COPCWriteOperation::RegisterTag(IOPCTKTag* tag, DWORD count, DWORD* subItemIds)
{
    return tag->AddToWriteOperation(this, count, subItemIds);
}

STDMETHODIMP COPCWriteOperation::Prepare(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items)
{
    return COPCDeviceOperation::Prepare(source, count, serverHandles, items);
}

STDMETHODIMP COPCWriteOperation::SetTrackingWrites(DWORD mode)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    m_trackingWrites = mode;
    return S_OK;
}

STDMETHODIMP COPCWriteOperation::SetAutoUpdateCache(BOOL update)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    m_autoUpdateCache = update;
    return S_OK;
}

// Execute has no parameters for the two flag arrays, so they reach it through members. A null
// array leaves its defaults: no flag set, good quality, zero time.
STDMETHODIMP COPCWriteOperation::Write(DWORD count, VARIANT* values, BOOL* qualitySpecified, WORD* qualities,
                                       BOOL* timestampSpecified, FILETIME* timestamps, HRESULT* errors)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    try {
        m_qualitySpecified.assign(count, 0);
        m_qualities.assign(count, OPC_QUALITY_GOOD);
        m_timestampSpecified.assign(count, 0);
        m_timestamps.assign(count, FILETIME{});
    } catch (const std::bad_alloc&) {
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    for (DWORD i = 0; i < count; ++i) {
        if (qualitySpecified) m_qualitySpecified[i] = qualitySpecified[i];
        if (qualities) m_qualities[i] = qualities[i];
        if (timestampSpecified) m_timestampSpecified[i] = timestampSpecified[i];
        if (timestamps) m_timestamps[i] = timestamps[i];
    }
    HRESULT hr = Execute(count, nullptr, nullptr, nullptr, values, errors);
    // Execute uses these arrays when their size equals its count, so leftovers would lend their
    // qualities and times to a later direct Execute of the same size.
    m_qualitySpecified.clear();
    m_qualities.clear();
    m_timestampSpecified.clear();
    m_timestamps.clear();
    return hr;
}

STDMETHODIMP COPCWriteOperation::WriteFrom(DWORD kind, DWORD count, VARIANT* values, BOOL* qualitySpecified,
                                           WORD* qualities, BOOL* timestampSpecified, FILETIME* timestamps,
                                           HRESULT* errors)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    // The outer CUse keeps other threads out until m_kind is back to 0.
    m_kind = kind;
    HRESULT hr = Write(count, values, qualitySpecified, qualities, timestampSpecified, timestamps, errors);
    m_kind = 0;
    return hr;
}

STDMETHODIMP COPCWriteOperation::Execute(DWORD count, OPCHANDLE*, FILETIME*, WORD*, VARIANT* values, HRESULT* errors)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    FILETIME now{};
    OsFileTimeNow(&now);
    if (count != m_clientHandles.size()) return E_FAIL;
    if (count != 0 && (values == nullptr || errors == nullptr)) return E_INVALIDARG;
    const bool specified = m_qualitySpecified.size() == count;
    HRESULT result = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        // An error already held for a request is carried over and reported below without a write.
        // One failure makes the result S_FALSE; the other requests still run.
        errors[i] = m_errors[i];
        if (FAILED(errors[i])) result = S_FALSE;
    }
    // Requests run grouped by tag in pointer order, not in the caller's order. Several requests
    // for one tag and sub-item are each processed, not merged.
    for (auto& [pointer, entry] : m_tagEntries) {
        for (const auto& [sub, indexes] : entry.subItems) {
            VARTYPE canonical = VT_EMPTY;
            // Asked once per sub-item; a failure is given to its requests only after their own
            // errors and the empty check.
            const HRESULT typeResult = entry.tag->GetValueType(sub, &canonical);
            for (DWORD i : indexes) {
                const BOOL qualityGiven = specified && m_qualitySpecified[i];
                const BOOL timeGiven = specified && m_timestampSpecified[i];
                const WORD quality = qualityGiven ? m_qualities[i] : OPC_QUALITY_GOOD;
                const FILETIME time = timeGiven ? m_timestamps[i] : now;
                HRESULT r = errors[i];
                if (FAILED(r)) {
                    RaiseWriteEvent(entry.tag, u"FAILED Error field specified.", r);
                } else if (values[i].vt == VT_EMPTY && !qualityGiven && !timeGiven) {
                    r = OPC_E_BADTYPE;
                    RaiseWriteEvent(entry.tag, u"Incorrect empty value specified.", r);
                } else if (FAILED(typeResult)) {
                    r = typeResult;
                } else {
                    // The conversion changes its argument, so a copy keeps the caller's values
                    // intact. If Copy fails, neither branch below runs and r keeps its error.
                    CComVariant copy;
                    r = copy.Copy(&values[i]);
                    if (SUCCEEDED(r) && copy.vt != VT_EMPTY &&
                        FAILED(r = entry.tag->ConvertToCanonicalType(&copy, canonical, m_lcid)))
                        RaiseWriteEvent(entry.tag, u"Unable to convert the value into the canonical data type.", r);
                    else if (SUCCEEDED(r)) {
                        // WriteItem gets a time either way; this flag tells an override whether
                        // the client chose it.
                        m_timestampGiven = timeGiven != 0;
                        r = WriteItem(entry.tag, sub, time, quality, &copy);
                        m_timestampGiven = false;
                    }
                }
                errors[i] = r;
                if (FAILED(r)) result = S_FALSE;
            }
        }
    }
    return result;
}

HRESULT COPCWriteOperation::WriteItem(IOPCTKTag* tag, DWORD subItemId, FILETIME time, WORD quality, VARIANT* value)
{
    HRESULT hr = tag->CheckConfiguration();
    if (FAILED(hr)) return hr;
    DWORD rights = 0;
    BOOL manual = 0;
    if (FAILED(hr = tag->GetAccessRights(subItemId, &rights))) return hr;
    if (FAILED(hr = tag->IsManual(&manual))) return hr;
    if ((rights & OPC_WRITEABLE) == 0) {
        RaiseWriteEvent(tag, u"An attempt was made to write into non-writeable item.", OPC_E_BADRIGHTS);
        return OPC_E_BADRIGHTS;
    }
    const DWORD n = NormalizeSubItem(subItemId);
    CComVariant raw;
    // Runs for manual writes too, so a value that cannot be converted for the device is refused
    // there as well. An empty value, let through for its quality or time, leaves raw empty.
    if (value->vt != VT_EMPTY && FAILED(hr = tag->ConvertToDevice(subItemId, value, &raw))) {
        RaiseWriteEvent(tag, u"Unable to convert the value into the device data type.", hr);
        return hr;
    }
    FILETIME now{};
    OsFileTimeNow(&now);
    // Other sub-items of a manual tag take the quality branches below.
    const bool manualWrite = manual && n == 0;
    // Stays false in the cache branch, which calls UpdateValue itself, so the refresh at the end
    // does not store the value twice.
    bool sent = false;
    if (manualWrite) {
        // The manual value is held as reads hand it out: in engineering units.
        hr = tag->SetManualValue(value);
    } else if (quality == OPC_QUALITY_GOOD) {
        // The quality test is exact: plain good is 0xC0, so good with local override, 0xD8, goes
        // to the cache branch. Counted before the outcome is known, so failed writes are included.
        COPCTag::CountDeviceWrite();
        hr = tag->WriteProperty(this, subItemId, time, OPC_QUALITY_GOOD, &raw);
        sent = true;
    } else {
        // A device keeps no quality: the value and its quality go to the
        // cache only, and the request's result is the cache's.
        hr = tag->UpdateValue(subItemId, &now, &time, quality, value, S_OK);
    }
    RaiseWriteResultEvent(tag, hr);
    // The cache holds engineering units, as the reads store them.
    if (m_autoUpdateCache && SUCCEEDED(hr) && (sent || manualWrite))
        CacheWrittenValue(tag, subItemId, now, time, quality, value, hr);
    return hr;
}

void COPCWriteOperation::CacheWrittenValue(IOPCTKTag* tag, DWORD subItemId, const FILETIME& now, const FILETIME& time,
                                           WORD quality, VARIANT* value, HRESULT result)
{
    tag->UpdateValue(subItemId, &now, &time, quality, value, result);
}

void COPCWriteOperation::RaiseWriteResultEvent(IOPCTKTag* tag, HRESULT result)
{
    RaiseWriteEvent(tag, FAILED(result) ? u"Write operation failed." : u"Write operation succeeded.", result);
}

// The callers here ignore the result, so a failing event does not change the outcome of a write.
HRESULT COPCWriteOperation::RaiseWriteEvent(IOPCTKTag* tag, LPCWSTR text, HRESULT result)
{
    const CComPtr<IOPCTKScanner> scanner = Scanner();
    if (m_trackingWrites == 0 || !scanner) return S_OK;
    LPWSTR source = nullptr;
    HRESULT hr = tag->GetItemID(&source);
    if (FAILED(hr)) return hr;
    FILETIME now{};
    OsFileTimeNow(&now);
    const DWORD severity = result == S_OK      ? kSeveritySuccess
                           : SUCCEEDED(result) ? kSeverityOtherSuccess
                                               : kSeverityFailure;
    // Mode 1 raises the tracking event, 2 the simple one, 3 both; in mode 3 the simple event's
    // result is returned.
    if (m_trackingWrites == 1 || m_trackingWrites == 3)
        hr = scanner->RaiseTrackingEvent(source, u"", &now, text, kCategoryWriteTracking, severity, u"", 0, nullptr,
                                         nullptr);
    if (m_trackingWrites == 2 || m_trackingWrites == 3)
        hr = scanner->RaiseSimpleEvent(source, u"", &now, text, kCategoryWriteSimple, severity, 0, nullptr, nullptr);
    CoTaskMemFree(source);
    return hr;
}
