#include "ServerToolkit/RuntimeLIB/DA/COPCItem.h"

#include <cmath>

#include "ServerToolkit/RuntimeLIB/interfaces/IDAComponent.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

constexpr DWORD kEUTypeAnalog = 1;

// S_OK when the two values lie further apart than the deadband's share of
// the span, S_FALSE when not; a value without a double reading fails.
HRESULT IsOutsidePercentDeadband(double deadband, double span, const VARIANT& oldValue, const VARIANT& newValue)
{
    double before = 0.0;
    if (oldValue.vt != VT_EMPTY) {
        CComVariant converted;
        HRESULT hr = VariantChangeType(&converted, &oldValue, 0, VT_R8);
        if (FAILED(hr)) return hr;
        before = converted.dblVal;
    }
    CComVariant converted;
    HRESULT hr = VariantChangeType(&converted, &newValue, 0, VT_R8);
    if (FAILED(hr)) return hr;
    const double difference = std::fabs(before - converted.dblVal);
    return std::isnan(difference) || difference > deadband * span * 0.01 ? S_OK : S_FALSE;
}

} // namespace

// A cold subscription makes one item per ID: kept to a 208-byte heap block.
static_assert(sizeof(COPCItem) <= 200);

COPCItem::COPCItem()
{
    s_instances.Construct();
    OsFileTimeNow(&m_timeStamp);
}

STDMETHODIMP COPCItem::SetActive(BOOL active)
{
    std::scoped_lock lock(m_itemLock);
    m_active = active != FALSE;
    return S_OK;
}

STDMETHODIMP COPCItem::SetClientHandle(OPCHANDLE handle)
{
    std::scoped_lock lock(m_itemLock);
    std::scoped_lock cacheLock(m_cacheLock);
    m_clientHandle = handle;
    return S_OK;
}

STDMETHODIMP COPCItem::GetCanonicalDataType(VARTYPE* vt)
{
    if (vt == nullptr) return E_POINTER;
    std::scoped_lock lock(m_itemLock);
    return m_tag ? m_tag->GetCanonicalDataType(m_subItemId, vt) : E_POINTER;
}

STDMETHODIMP COPCItem::SetRequestedType(VARTYPE vt)
{
    std::scoped_lock lock(m_itemLock);
    if (!IsValidVarType(vt)) return OPC_E_BADTYPE;
    if (!m_tag) return E_POINTER;
    HRESULT hr = m_tag->CheckRequestedType(m_subItemId, vt);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return OPC_E_BADTYPE;
    m_requestedType = vt;
    return S_OK;
}

STDMETHODIMP COPCItem::SetTag(IOPCTKTag* tag)
{
    std::scoped_lock lock(m_itemLock);
    if (m_itemIdIsTags) {
        // The ID was the old tag's: the item takes its own copy again.
        const LPCWSTR id = m_tag->ItemIDText();
        try {
            m_itemId = *id == 0 ? nullptr : std::make_unique<std::u16string>(id);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        m_itemIdIsTags = false;
    }
    m_tag = tag;
    ShareTagItemIdLocked();
    return S_OK;
}

void COPCItem::ShareTagItemIdLocked()
{
    if (!m_tag || !m_itemId || *m_itemId != m_tag->ItemIDText()) return;
    m_itemId.reset();
    m_itemIdIsTags = true;
}

HRESULT COPCItem::ItemIdLocked(LPWSTR* itemId)
{
    if (m_itemIdIsTags) return m_tag->GetItemID(itemId);
    return StringToCoTaskMem(m_itemId ? *m_itemId : std::u16string(), itemId);
}

STDMETHODIMP COPCItem::GetAccessRights(DWORD* rights)
{
    if (rights == nullptr) return E_POINTER;
    std::scoped_lock lock(m_itemLock);
    return m_tag ? m_tag->GetAccessRights(m_subItemId, rights) : E_POINTER;
}

STDMETHODIMP COPCItem::IsActive()
{
    std::scoped_lock lock(m_itemLock);
    return m_active ? S_OK : S_FALSE;
}

STDMETHODIMP COPCItem::GetClientHandle(OPCHANDLE* handle)
{
    if (handle == nullptr) return E_POINTER;
    std::scoped_lock lock(m_itemLock);
    *handle = m_clientHandle;
    return S_OK;
}

STDMETHODIMP COPCItem::GetAccessPath(LPWSTR* accessPath)
{
    if (accessPath == nullptr) return E_POINTER;
    *accessPath = nullptr;
    std::scoped_lock lock(m_itemLock);
    return m_tag ? m_tag->GetAccessPath(accessPath) : E_POINTER;
}

STDMETHODIMP COPCItem::GetEUInfo(VARIANT* info)
{
    if (info == nullptr) return E_POINTER;
    std::scoped_lock lock(m_itemLock);
    if (!m_tag) return E_POINTER;
    if (m_subItemId != 0) return VariantClear(info);
    return m_tag->GetEUInfo(info);
}

HRESULT COPCItem::GetEUSpanLocked(double* span)
{
    if (!m_tag) return E_POINTER;
    if (m_subItemId != 0) return E_FAIL;
    return m_tag->GetEUSpan(span);
}

STDMETHODIMP COPCItem::GetEUSpan(double* span)
{
    if (span == nullptr) return E_POINTER;
    std::scoped_lock lock(m_itemLock);
    return GetEUSpanLocked(span);
}

HRESULT COPCItem::GetEUTypeLocked(DWORD* type)
{
    if (!m_tag) return E_POINTER;
    if (m_subItemId != 0) {
        *type = 0;
        return S_OK;
    }
    return m_tag->GetEUType(type);
}

STDMETHODIMP COPCItem::GetEUType(DWORD* type)
{
    if (type == nullptr) return E_POINTER;
    std::scoped_lock lock(m_itemLock);
    return GetEUTypeLocked(type);
}

STDMETHODIMP COPCItem::GetItemID(LPWSTR* itemId)
{
    if (itemId == nullptr) return E_POINTER;
    std::scoped_lock lock(m_itemLock);
    return ItemIdLocked(itemId);
}

STDMETHODIMP COPCItem::GetAttributes(OPCITEMATTRIBUTES* attributes)
{
    if (attributes == nullptr) return E_POINTER;
    std::scoped_lock lock(m_itemLock);
    *attributes = OPCITEMATTRIBUTES{};
    VariantInit(&attributes->vEUInfo);
    attributes->bActive = m_active ? TRUE : FALSE;
    attributes->hClient = m_clientHandle;
    attributes->vtRequestedDataType = m_requestedType;
    attributes->hServer = m_serverHandle;
    HRESULT hr = GetAccessRights(&attributes->dwAccessRights);
    if (SUCCEEDED(hr)) hr = GetCanonicalDataType(&attributes->vtCanonicalDataType);
    DWORD euType = 0;
    if (SUCCEEDED(hr)) hr = GetEUTypeLocked(&euType);
    attributes->dwEUType = OPCEUTYPE(euType);
    if (SUCCEEDED(hr)) hr = GetEUInfo(&attributes->vEUInfo);
    if (FAILED(hr)) return hr;
    hr = m_hasAccessPaths ? m_tag->GetAccessPath(&attributes->szAccessPath)
                          : StringToCoTaskMem(u"", &attributes->szAccessPath);
    if (FAILED(hr) || FAILED(hr = ItemIdLocked(&attributes->szItemID))) {
        FreeItemAttributes(*attributes);
        *attributes = OPCITEMATTRIBUTES{};
    }
    return hr;
}

STDMETHODIMP COPCItem::GetTag(IOPCTKTag** tag)
{
    if (tag == nullptr) return E_POINTER;
    std::scoped_lock lock(m_itemLock);
    *tag = CComPtr<IOPCTKTag>(m_tag).Detach();
    return *tag ? S_OK : E_POINTER;
}

STDMETHODIMP COPCItem::GetRequestedType(VARTYPE* vt)
{
    if (vt == nullptr) return E_POINTER;
    std::scoped_lock lock(m_itemLock);
    *vt = m_requestedType;
    return S_OK;
}

// Every value leaves the item in its requested type, so the cache holds it
// converted. True when the sample's value (of a successful sample) has
// another type: it is converted into the last argument, or, when it cannot
// take the type, error and quality become the conversion's error and bad,
// with no value, as a device read reports it. False when the sample stays
// as it came.
bool COPCItem::ToRequestedTypeLocked(HRESULT& error, WORD& quality, const VARIANT& value, CComVariant& converted)
{
    if (m_requestedType == VT_EMPTY || FAILED(error) || value.vt == VT_EMPTY || value.vt == m_requestedType || !m_tag)
        return false;
    HRESULT hr = converted.Copy(&value);
    if (SUCCEEDED(hr)) hr = m_tag->ConvertToRequestedType(&converted, m_requestedType, m_lcid);
    if (FAILED(hr)) {
        converted.Clear();
        error = hr;
        quality = 0;
    }
    return true;
}

void COPCItem::StoreLocked(HRESULT error, const FILETIME& updateTime, const FILETIME& timeStamp, WORD quality,
                           const VARIANT& value)
{
    m_timeStamp = timeStamp;
    m_error = error;
    m_value.Clear();
    if (SUCCEEDED(error)) {
        m_quality = quality;
        if (HRESULT hr = VariantCopy(&m_value, &value); FAILED(hr)) {
            m_value.vt = VT_ERROR;
            m_value.scode = hr;
        }
    } else {
        m_quality = 0;
    }
    m_updateTime = updateTime;
    m_changed = true;
    ++m_changeCount;
}

STDMETHODIMP COPCItem::UpdateIfChanged(HRESULT* pError, FILETIME* pUpdateTime, FILETIME* pTimeStamp, WORD* pQuality,
                                       VARIANT* pValue)
{
    if (!pError || !pUpdateTime || !pTimeStamp || !pQuality || !pValue) return E_INVALIDARG;
    DWORD euType = 0;
    double deadband = 0.0, span = 0.0;
    bool alwaysForce = false, alwaysTimestamp = true;
    OPCHANDLE clientHandle = 0;
    HRESULT error = *pError;
    WORD quality = *pQuality;
    CComVariant converted;
    const VARIANT* value = pValue;
    {
        std::scoped_lock lock(m_itemLock);
        HRESULT hr = GetEUTypeLocked(&euType);
        if (FAILED(hr)) return hr;
        if (euType == kEUTypeAnalog) {
            bool own = false;
            {
                std::scoped_lock cacheLock(m_cacheLock);
                own = m_ownDeadband;
                deadband = m_deadband;
            }
            if (!own && m_group == nullptr) return E_FAIL;
            if (FAILED(hr = GetEUSpanLocked(&span))) return hr;
        }
        alwaysForce = m_alwaysForceUpdate;
        alwaysTimestamp = m_alwaysUpdateTimestamp;
        clientHandle = m_clientHandle;
        if (ToRequestedTypeLocked(error, quality, *pValue, converted)) value = &converted;
    }
    bool changed = false;
    CComPtr<IOPCTKItemObserver> observer;
    DWORD observedCount = 0;
    {
        std::scoped_lock lock(m_cacheLock);
        // Two samples told at once may come in either order: the older one
        // is not kept over the newer.
        if (IsOvertaken(*pUpdateTime, m_updateTime)) return S_OK;
        // Mostly set already: no locked write for each sample. Whoever reads
        // it takes the cache lock or the engine's list after this.
        if (!m_followsTag.load(std::memory_order_relaxed)) m_followsTag.store(true, std::memory_order_relaxed);
        m_toldLast = true;
        if (alwaysTimestamp) {
            m_timeStamp = *pTimeStamp;
            m_updateTime = *pUpdateTime;
        }
        if (alwaysForce || error != m_error || quality != m_quality) {
            changed = true;
        } else if (FAILED(error) || IsQualityBad(quality)) {
            changed = false;
        } else if (euType == kEUTypeAnalog) {
            changed = IsOutsidePercentDeadband(deadband, span, m_value, *value) == S_OK;
        } else {
            changed = !VariantEqual(m_value, *value);
        }
        if (changed) {
            StoreLocked(error, *pUpdateTime, *pTimeStamp, quality, *value);
            TakeObserverLocked(observer, observedCount);
            TellSinkLocked(clientHandle, pTimeStamp, quality, error, const_cast<VARIANT*>(value));
        }
    }
    if (!changed) return S_OK;
    if (observer)
        observer->OnItemChange(clientHandle, observedCount, value, SUCCEEDED(error) ? quality : WORD(0), pTimeStamp,
                               error);
    return S_OK;
}

void COPCItem::TellSinkLocked(OPCHANDLE clientHandle, FILETIME* timeStamp, WORD quality, HRESULT error, VARIANT* value)
{
    IOPCTKSubscription* sink = m_changeSink;
    if (sink == nullptr) return;
    if (m_updateMethod == 1)
        sink->QueueChange(&clientHandle, timeStamp, &quality, &error, value);
    else if (!m_changeMarked.exchange(true))
        sink->NoteChange(this);
}

void COPCItem::TakeObserverLocked(CComPtr<IOPCTKItemObserver>& observer, DWORD& changeCount)
{
    if (!m_observer) return;
    observer = m_observer;
    changeCount = m_changeCount;
}

STDMETHODIMP COPCItem::SetChangeObserver(IOPCTKItemObserver* observer, VARIANT* value, WORD* quality,
                                         FILETIME* timeStamp, HRESULT* error, DWORD* changeCount)
{
    if (observer && (!value || !quality || !timeStamp || !error || !changeCount)) return E_POINTER;
    if (observer) CatchUpTimes();
    CComPtr<IOPCTKItemObserver> previous; // released unlocked
    std::scoped_lock lock(m_cacheLock);
    previous = std::move(m_observer);
    m_observer = observer;
    if (!observer || m_changeCount == 0) return S_FALSE;
    VariantInit(value);
    if (HRESULT hr = VariantCopy(value, &m_value); FAILED(hr)) {
        value->vt = VT_ERROR;
        value->scode = hr;
    }
    *quality = m_quality;
    *timeStamp = m_timeStamp;
    *error = m_error;
    *changeCount = m_changeCount;
    return S_OK;
}

void COPCItem::ResendNextSampleLocked()
{
    if (m_tag) m_tag->ResendNextSample(m_subItemId);
}

void COPCItem::CatchUpTimes()
{
    if (!m_followsTag) return;
    FILETIME lastReadTime{}, sampleTime{};
    {
        std::scoped_lock lock(m_itemLock);
        if (!m_alwaysUpdateTimestamp || !m_tag ||
            m_tag->GetStoredTimes(m_subItemId, &lastReadTime, &sampleTime) != S_OK)
            return;
    }
    std::scoped_lock lock(m_cacheLock);
    if (m_followsTag && FileTimeToUInt64(lastReadTime) > FileTimeToUInt64(m_updateTime)) {
        m_timeStamp = sampleTime;
        m_updateTime = lastReadTime;
    }
}

STDMETHODIMP COPCItem::SetGroup(IOPCTKGroup* group)
{
    // Asked before the item lock is taken: the group's lock comes first.
    // Whether the address space has access paths is kept for GetAttributes,
    // which enumerators call under their own locks, where the server's lock
    // may not be taken; the group's scanner serves the server's address space.
    bool alwaysUpdateTimestamp = true, alwaysForceUpdate = false, hasAccessPaths = false;
    LCID lcid = 0;
    if (group) {
        alwaysUpdateTimestamp = group->IsAlwaysUpdateTimestamp() == S_OK;
        alwaysForceUpdate = group->IsAlwaysForceUpdate() == S_OK;
        group->GetLCID(&lcid);
        CComPtr<IOPCTKScanner> scanner;
        CComPtr<IOPCTKAddressSpace> addressSpace;
        hasAccessPaths = SUCCEEDED(group->GetScanner(&scanner)) && scanner &&
                         SUCCEEDED(scanner->GetAddressSpace(&addressSpace)) && addressSpace &&
                         addressSpace->HasAccessPaths() == S_OK;
    }
    std::scoped_lock lock(m_itemLock);
    m_group = group;
    if (group) {
        m_alwaysUpdateTimestamp = alwaysUpdateTimestamp;
        m_alwaysForceUpdate = alwaysForceUpdate;
        m_hasAccessPaths = hasAccessPaths;
        m_lcid = lcid;
    }
    return S_OK;
}

STDMETHODIMP COPCItem::GetServerHandle(OPCHANDLE* handle)
{
    if (handle == nullptr) return E_POINTER;
    std::scoped_lock lock(m_itemLock);
    *handle = m_serverHandle;
    return S_OK;
}

STDMETHODIMP COPCItem::SetSubItemID(DWORD subItemId)
{
    std::scoped_lock lock(m_itemLock);
    m_subItemId = subItemId;
    return S_OK;
}

STDMETHODIMP COPCItem::GetSubItemID(DWORD* subItemId)
{
    if (subItemId == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_itemLock);
    *subItemId = m_subItemId;
    return S_OK;
}

STDMETHODIMP COPCItem::SetItemID(LPCWSTR itemId)
{
    std::scoped_lock lock(m_itemLock);
    m_itemIdIsTags = false;
    m_itemId.reset();
    if (itemId != nullptr && *itemId != 0) {
        try {
            m_itemId = std::make_unique<std::u16string>(itemId);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    ShareTagItemIdLocked();
    return S_OK;
}

STDMETHODIMP COPCItem::GetGroup(IOPCTKGroup** group)
{
    if (group == nullptr) return E_POINTER;
    *group = CComPtr<IOPCTKGroup>(m_group.load()).Detach();
    return *group ? S_OK : E_FAIL;
}

STDMETHODIMP COPCItem::SetServerHandle(OPCHANDLE handle)
{
    std::scoped_lock lock(m_itemLock);
    m_serverHandle = handle;
    return S_OK;
}

STDMETHODIMP COPCItem::SetUpdateTime(FILETIME* time)
{
    if (time == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_cacheLock);
    m_lastUpdateTime = *time;
    return S_OK;
}

STDMETHODIMP COPCItem::GetChangedFlag(BOOL* changed)
{
    if (changed == nullptr) return E_POINTER;
    std::scoped_lock lock(m_cacheLock);
    *changed = m_changed ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP COPCItem::GetValueArrays(DWORD* count, VARIANT** values, WORD** qualities, FILETIME** timeStamps,
                                      HRESULT** errors)
{
    if (!count || !values || !qualities || !timeStamps || !errors) return E_INVALIDARG;
    *count = 0;
    *values = static_cast<VARIANT*>(CoTaskMemAlloc(sizeof(VARIANT)));
    *qualities = static_cast<WORD*>(CoTaskMemAlloc(sizeof(WORD)));
    *timeStamps = static_cast<FILETIME*>(CoTaskMemAlloc(sizeof(FILETIME)));
    *errors = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT)));
    if (!*values || !*qualities || !*timeStamps || !*errors) {
        CoTaskMemFree(*values);
        FreeItemValueArrays(0, nullptr, nullptr, *qualities, *timeStamps, *errors);
        *values = nullptr;
        *qualities = nullptr;
        *timeStamps = nullptr;
        *errors = nullptr;
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    VariantInit(*values);
    HRESULT hr = GetCachedValue(*values, *qualities, *timeStamps, *errors);
    *count = 1;
    return hr;
}

STDMETHODIMP COPCItem::GetCachedValue(VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error)
{
    if (!value || !quality || !timeStamp || !error) return E_INVALIDARG;
    CatchUpTimes();
    std::scoped_lock lock(m_cacheLock);
    *quality = m_quality;
    *timeStamp = m_timeStamp;
    *error = m_error;
    m_changed = false;
    return VariantCopy(value, &m_value);
}

STDMETHODIMP COPCItem::GetCachedValueIfGood(VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error)
{
    if (!value || !quality || !timeStamp || !error) return E_INVALIDARG;
    CatchUpTimes();
    std::scoped_lock lock(m_cacheLock);
    *quality = m_quality;
    *timeStamp = m_timeStamp;
    *error = m_error;
    if (FAILED(m_error)) return S_FALSE;
    return VariantCopy(value, &m_value);
}

STDMETHODIMP COPCItem::PeekChange(VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error,
                                  DWORD* changeCount)
{
    if (!value || !quality || !timeStamp || !error || !changeCount) return E_INVALIDARG;
    CatchUpTimes();
    std::scoped_lock lock(m_cacheLock);
    *quality = m_quality;
    *timeStamp = m_timeStamp;
    *error = m_error;
    *changeCount = m_changeCount;
    HRESULT hr = VariantCopy(value, &m_value);
    if (FAILED(hr)) return hr;
    return m_changed ? S_OK : S_FALSE;
}

STDMETHODIMP COPCItem::TakeChange(BOOL timesCurrent, VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error,
                                  OPCHANDLE* clientHandle)
{
    if (!value || !quality || !timeStamp || !error || !clientHandle) return E_INVALIDARG;
    // A second entry of the item finds its mark cleared by the first; an
    // item no longer active in the engine drops its mark until it comes back.
    if (!m_changeMarked.exchange(false) || m_engineSlot == 0) return S_FALSE;
    std::unique_lock lock(m_cacheLock);
    if (!m_changed) return S_FALSE;
    if (!timesCurrent || !m_toldLast) {
        lock.unlock();
        CatchUpTimes();
        lock.lock();
        if (!m_changed) return S_FALSE;
    }
    if (HRESULT hr = VariantCopy(value, &m_value); FAILED(hr)) return hr;
    *quality = m_quality;
    *timeStamp = m_timeStamp;
    *error = m_error;
    *clientHandle = m_clientHandle;
    m_changed = false;
    return S_OK;
}

STDMETHODIMP_(void) COPCItem::RestoreChange()
{
    std::scoped_lock lock(m_cacheLock);
    m_changed = true;
}

STDMETHODIMP COPCItem::AcknowledgeChange(DWORD changeCount)
{
    std::scoped_lock lock(m_cacheLock);
    if (changeCount == m_changeCount) m_changed = false;
    return S_OK;
}

STDMETHODIMP COPCItem::GetDeadband(FLOAT* deadband)
{
    if (deadband == nullptr) return E_POINTER;
    std::scoped_lock lock(m_cacheLock);
    *deadband = m_ownDeadband ? m_deadband : -1.0f;
    return S_OK;
}

STDMETHODIMP COPCItem::SetDeadband(FLOAT deadband)
{
    std::scoped_lock lock(m_itemLock);
    {
        std::scoped_lock cacheLock(m_cacheLock);
        const bool own = deadband != -1.0f;
        if (own == m_ownDeadband && (!own || m_deadband == deadband)) return S_OK;
        // Cleared: the group's applies again, as its engine (held by the
        // group that clears it) has it now; SetGroupDeadband brings a later one.
        FLOAT ofGroup = 0.0f;
        if (!own && m_changeSink) m_changeSink->GetPercentDeadband(&ofGroup);
        m_ownDeadband = own;
        m_deadband = own ? deadband : ofGroup;
    }
    ResendNextSampleLocked();
    return S_OK;
}

STDMETHODIMP_(void) COPCItem::SetGroupDeadband(FLOAT deadband)
{
    std::scoped_lock lock(m_cacheLock);
    if (!m_ownDeadband) m_deadband = deadband;
}

STDMETHODIMP COPCItem::IsCacheOlderThan(FILETIME now, DWORD maxAgeMs, VARIANT* value, WORD* quality,
                                        FILETIME* timeStamp, HRESULT* error)
{
    FILETIME cached{};
    CatchUpTimes();
    {
        std::scoped_lock lock(m_cacheLock);
        cached = m_timeStamp;
    }
    if (FileTimeToUInt64(cached) == 0) return S_FALSE;
    if (FileTimeToUInt64(cached) + ULONGLONG(maxAgeMs) * 10000 < FileTimeToUInt64(now)) return S_FALSE;
    VariantInit(value);
    return GetCachedValueIfGood(value, quality, timeStamp, error);
}

STDMETHODIMP COPCItem::SetChangeSink(IOPCTKSubscription* engine)
{
    DWORD method = 0;
    if (engine) engine->GetUpdateMethod(&method);
    std::scoped_lock lock(m_itemLock);
    // Under the cache lock, which a store holds while it tells the sink:
    // once here, none tells the previous one, which may then go.
    std::scoped_lock cacheLock(m_cacheLock);
    m_changeSink = engine;
    m_updateMethod = method;
    return S_OK;
}

STDMETHODIMP COPCItem::ReadFromTag()
{
    FILETIME updateTime{}, timeStamp{};
    WORD quality = 0;
    CComVariant value;
    HRESULT error = S_OK;
    OPCHANDLE clientHandle = 0;
    CComPtr<IOPCTKItemObserver> observer;
    DWORD observedCount = 0;
    {
        std::scoped_lock lock(m_itemLock);
        if (!m_tag) return E_POINTER;
        HRESULT hr = m_tag->ReadCachedValue(m_subItemId, &updateTime, &timeStamp, &quality, &value, &error);
        if (FAILED(hr)) return hr;
        if (CComVariant converted; ToRequestedTypeLocked(error, quality, value, converted)) value.Attach(&converted);
        std::scoped_lock cacheLock(m_cacheLock);
        if (FileTimeToUInt64(updateTime) == 0 && error != OPC_E_BADRIGHTS) return S_OK;
        StoreLocked(error, updateTime, timeStamp, quality, value);
        m_toldLast = false;
        TakeObserverLocked(observer, observedCount);
        clientHandle = m_clientHandle;
        TellSinkLocked(clientHandle, &timeStamp, quality, error, &value);
    }
    if (observer)
        observer->OnItemChange(clientHandle, observedCount, &value, SUCCEEDED(error) ? quality : WORD(0), &timeStamp,
                               error);
    return S_OK;
}
