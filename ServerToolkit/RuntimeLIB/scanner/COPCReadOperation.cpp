/*
 * Reads a batch of items from their tags and fills the caller's arrays, one slot per item. Execute
 * walks the entries by tag and sub-item, so a value wanted by several items is read once, and
 * ReadAndStore also hands the reading to the tag. ReadItemFrom does the reading: it checks
 * configuration and rights, takes the value from the device or the manual value, and shapes it for
 * the quality and timestamp sub-items. A CUse guard turns a call away when the operation is in
 * use.
 */
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCDeviceOperation.h"

#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"
#include "platform/opc/OpcDa.h"
#include "platform/opc/OpcError.h"

CInstanceCounter COPCReadOperation::s_instances;

namespace {

constexpr DWORD kSubItemQuality = 3;
constexpr DWORD kSubItemTimestamp = 4;

} // namespace

HRESULT COPCReadOperation::RegisterTag(IOPCTKTag* tag, DWORD count, DWORD* subItemIds)
{
    return tag->AddToReadOperation(this, count, subItemIds);
}

STDMETHODIMP COPCReadOperation::Prepare(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items)
{
    return COPCDeviceOperation::Prepare(source, count, serverHandles, items);
}

STDMETHODIMP COPCReadOperation::SetItems(DWORD count, IOPCTKTag** tags, DWORD* subItemIds)
{
    return COPCDeviceOperation::SetItems(count, tags, subItemIds);
}

// Sets m_kind for the length of one Execute and puts it back to 0 whatever the result. Execute
// takes its own CUse inside this one, so the guard has to allow nesting.
STDMETHODIMP COPCReadOperation::ExecuteFrom(DWORD kind, DWORD count, OPCHANDLE* clientHandles, FILETIME* times,
                                            WORD* qualities, VARIANT* values, HRESULT* errors)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    m_kind = kind;
    HRESULT hr = Execute(count, clientHandles, times, qualities, values, errors);
    m_kind = 0;
    return hr;
}

// With a count of 0 this passes Execute's size check only if there are no client handles; the
// readings then go to the tags alone.
STDMETHODIMP COPCReadOperation::Run()
{
    return Execute(0, nullptr, nullptr, nullptr, nullptr, nullptr);
}

STDMETHODIMP COPCReadOperation::Execute(DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities,
                                        VARIANT* values, HRESULT* errors)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    FILETIME now{};
    // One clock reading serves the whole batch: it is the time given to failed items and the upper
    // limit for the time at which readings are stored.
    OsFileTimeNow(&now);
    if (count != m_clientHandles.size()) return E_FAIL;
    if (count != 0 && (clientHandles == nullptr || times == nullptr || qualities == nullptr || values == nullptr ||
                       errors == nullptr))
        return E_INVALIDARG;
    HRESULT result = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        clientHandles[i] = m_clientHandles[i];
        errors[i] = m_errors[i];
        times[i] = now;
        qualities[i] = 0;
        // VariantInit does not free old contents, so the values array must come in holding nothing
        // that needs freeing.
        VariantInit(&values[i]);
        if (FAILED(errors[i])) result = S_FALSE;
    }
    for (auto& [pointer, entry] : m_tagEntries) {
        for (const auto& [sub, indexes] : entry.subItems) {
            FILETIME time{};
            WORD quality = 0;
            CComVariant value;
            // One read serves every index in the list: items 0, 4 and 7 on the same sub-item cost
            // one call. Each then converts its own copy, as their requested types may differ.
            const HRESULT read = ReadAndStore(entry.tag, sub, now, &time, &quality, &value);
            for (DWORD i : indexes) {
                HRESULT r = read;
                CComVariant copy;
                WORD itemQuality = quality;
                FILETIME itemTime = time;
                if (SUCCEEDED(r)) {
                    VARTYPE requested = VT_EMPTY;
                    r = copy.Copy(&value);
                    if (SUCCEEDED(r)) r = m_items[i]->GetRequestedType(&requested);
                    if (SUCCEEDED(r)) r = entry.tag->ConvertToRequestedType(&copy, requested, m_lcid);
                }
                if (FAILED(r)) {
                    itemTime = now;
                    copy.Clear();
                    itemQuality = 0;
                } else if (HRESULT copied = VariantCopy(&values[i], &copy); FAILED(copied)) {
                    r = copied;
                }
                times[i] = itemTime;
                qualities[i] = itemQuality;
                // An error the item came in with stays; the read result fills only a slot that had
                // none.
                if (SUCCEEDED(errors[i])) errors[i] = r;
                if (FAILED(errors[i])) result = S_FALSE;
            }
        }
    }
    return result;
}

HRESULT COPCReadOperation::ReadAndStore(IOPCTKTag* tag, DWORD subItemId, const FILETIME& now, FILETIME* time,
                                        WORD* quality, VARIANT* value, const CDeviceRead* deviceRead)
{
    const HRESULT read = deviceRead != nullptr ? ReadItemFrom(tag, subItemId, time, quality, value, deviceRead)
                                               : ReadItem(tag, subItemId, time, quality, value);
    // A read denied for lack of rights is stored too; other failures leave the tag's stored value
    // alone.
    if (SUCCEEDED(read) || read == OPC_E_BADRIGHTS) {
        // Kept as read when the device was asked, so that the tag keeps the
        // latest reading whatever order the stores come in.
        const FILETIME& taken = FileTimeIsSet(*time) && FileTimeLess(*time, now) ? *time : now;
        // The store time is never later than now: with now at 12:00:05, a reading from 12:00:03 is
        // stored under 12:00:03, and one marked 12:00:09 under 12:00:05.
        tag->StoreValue(subItemId, &taken, time, *quality, value, read);
    }
    return read;
}

HRESULT COPCReadOperation::ReadItem(IOPCTKTag* tag, DWORD subItemId, FILETIME* time, WORD* quality, VARIANT* value)
{
    return ReadItemFrom(tag, subItemId, time, quality, value, nullptr);
}

HRESULT COPCReadOperation::ReadItemFrom(IOPCTKTag* tag, DWORD subItemId, FILETIME* time, WORD* quality, VARIANT* value,
                                        const CDeviceRead* deviceRead)
{
    // Comes first, so that the rights and the conversion below follow the present configuration; a
    // tag that fails the check is not read at all.
    HRESULT hr = tag->CheckConfiguration();
    if (FAILED(hr)) return hr;
    DWORD rights = 0;
    BOOL manual = 0;
    if (FAILED(hr = tag->GetAccessRights(subItemId, &rights))) return hr;
    if (FAILED(hr = tag->IsManual(&manual))) return hr;
    if ((rights & OPC_READABLE) == 0) {
        *quality = 0;
        return OPC_E_BADRIGHTS;
    }
    const DWORD n = NormalizeSubItem(subItemId);
    // The clock is read only when the value brings no time of its own.
    auto now = [] {
        FILETIME time{};
        OsFileTimeNow(&time);
        return time;
    };
    if (!manual || n != 0) {
        COPCTag::CountDeviceRead();
        CComVariant raw;
        hr = deviceRead != nullptr ? deviceRead->read(deviceRead->context, tag, n, time, quality, &raw)
                                   : tag->ReadProperty(this, n, time, quality, &raw);
        if (FAILED(hr)) return hr;
        // A bad reading, with the mask bits at 0, is not converted.
        if ((*quality & OPC_QUALITY_MASK) != 0 && FAILED(hr = tag->ConvertFromDevice(n, &raw, value))) return hr;
        if (!FileTimeIsSet(*time)) *time = now();
    } else {
        BOOL shutDown = 0;
        tag->IsShutDown(&shutDown);
        if (shutDown) return E_INVALIDARG;
        // Held in engineering units: handed out as it is.
        VariantClear(value);
        // A failure becomes a VT_ERROR value that carries the code, and the call goes on with
        // manual quality.
        if (FAILED(hr = tag->GetManualValue(value))) {
            value->vt = VT_ERROR;
            value->scode = hr;
        }
        *time = now();
        *quality = kQualityManual;
    }
    // The id as passed, not the normalized n, picks these cases. A quality of 0x18 becomes the
    // VT_I2 value 24, itself marked good, so a client can read the quality of a bad item.
    if (subItemId == kSubItemQuality) {
        VariantClear(value);
        value->vt = VT_I2;
        value->iVal = SHORT(*quality);
        *quality = OPC_QUALITY_GOOD;
    } else if (subItemId == kSubItemTimestamp) {
        DATE date = 0;
        VariantClear(value);
        if (FileTimeToLocalDate(*time, &date)) {
            value->vt = VT_DATE;
            value->date = date;
        }
        *quality = OPC_QUALITY_GOOD;
    }
    // Bad quality loses its value, except for last known: 0x14 keeps it, 0x18 is cleared.
    if ((*quality & OPC_QUALITY_MASK) != 0 || (*quality & 0x1C) == OPC_QUALITY_LAST_KNOWN) return S_OK;
    return VariantClear(value);
}
