/*
 * Collects the batch of a device operation and registers it tag by tag through RegisterTag. A
 * batch comes either from the requests of a group or, for a channel, from bare tag and sub-item
 * pairs. The request arrays run in parallel by index, and each tag entry lists the indexes it
 * serves, so a tag's failure can be passed back to its requests. CUse admits one thread at a time
 * to the batch, while the scanner and name lie under m_fieldLock.
 */
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCDeviceOperation.h"

#include <algorithm>

#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"

// ---- The user ------------------------------------------------------------------

COPCDeviceOperation::CUse::CUse(COPCDeviceOperation& operation) : m_operation(operation)
{
    // Never waits: a second thread leaves with m_entered unset, and its method gives up. The owner
    // may nest: SetItems enters at depth 1, SetTagItems at 2 and FindOrAddEntry at 3.
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id none;
    if (operation.m_user.load(std::memory_order_acquire) == self) {
        ++operation.m_useDepth;
        m_entered = true;
    } else if (operation.m_user.compare_exchange_strong(none, self, std::memory_order_acquire)) {
        operation.m_useDepth = 1;
        m_entered = true;
    }
}

COPCDeviceOperation::CUse::~CUse()
{
    // Only the outermost use frees the operation. The release store pairs with the acquire in the
    // constructor, so the next thread sees the batch as this one left it.
    if (m_entered && --m_operation.m_useDepth == 0)
        m_operation.m_user.store(std::thread::id{}, std::memory_order_release);
}

// ---- The batch ------------------------------------------------------------------

// Setting a scanner is no use of the operation and takes only the field
// lock: a channel sets up its new operation while a tag holds its own lock.
STDMETHODIMP COPCDeviceOperation::SetScanner(IOPCTKScanner* scanner)
{
    // Reset has no effect while another thread uses the operation; the scanner is let go all the
    // same.
    if (scanner == nullptr) Reset();
    CComPtr<IOPCTKScanner> old; // released unlocked
    std::scoped_lock lock(m_fieldLock);
    old = std::exchange(m_scanner, CComPtr<IOPCTKScanner>(scanner));
    return S_OK;
}

STDMETHODIMP COPCDeviceOperation::SetName(LPCWSTR name)
{
    std::scoped_lock lock(m_fieldLock);
    m_name = name ? name : u"";
    return S_OK;
}

CComPtr<IOPCTKScanner> COPCDeviceOperation::Scanner()
{
    std::scoped_lock lock(m_fieldLock);
    return m_scanner;
}

STDMETHODIMP COPCDeviceOperation::GetKind(DWORD* kind)
{
    if (kind == nullptr) return E_POINTER;
    CUse use(*this);
    if (!use) return kOperationInUse;
    *kind = m_kind;
    return S_OK;
}

// The caller owns the returned reference. With no scanner set the answer is S_OK and a null
// pointer.
STDMETHODIMP COPCDeviceOperation::GetScanner(IOPCTKScanner** scanner)
{
    if (scanner == nullptr) return E_POINTER;
    *scanner = Scanner().Detach();
    return S_OK;
}

STDMETHODIMP COPCDeviceOperation::GetLCID(LCID* lcid)
{
    if (lcid == nullptr) return E_POINTER;
    CUse use(*this);
    if (!use) return kOperationInUse;
    *lcid = m_lcid;
    return S_OK;
}

STDMETHODIMP COPCDeviceOperation::AddItem(DWORD index, IOPCTKItem* item)
{
    if (item == nullptr) return E_INVALIDARG;
    CUse use(*this);
    if (!use) return kOperationInUse;
    CComPtr<IOPCTKTag> tag;
    DWORD subItemId = 0;
    HRESULT hr = item->GetTag(&tag);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = item->GetSubItemID(&subItemId))) return hr;
    // Points into the tag's entry and holds only until another sub-item is added to it, so it is
    // used at once.
    CRequestIndexList* list = nullptr;
    if (FAILED(hr = FindOrAddEntry(tag, subItemId, &list))) return hr;
    list->push_back(index);
    return S_OK;
}

STDMETHODIMP COPCDeviceOperation::FindOrAddEntry(IOPCTKTag* tag, DWORD subItemId, CRequestIndexList** list)
{
    if (tag == nullptr) return E_INVALIDARG;
    CUse use(*this);
    if (!use) return kOperationInUse;
    try {
        ++m_batchSequence;
        CTagEntry& entry = m_tagEntries[tag];
        if (!entry.tag) entry.tag = tag;
        auto& subItems = entry.subItems;
        // Equal pairs share one entry: requests 0 and 3 for the same tag and sub-item give one
        // sub-item with the indexes 0 and 3.
        auto found = std::find_if(subItems.begin(), subItems.end(),
                                  [subItemId](const auto& sub) { return sub.first == subItemId; });
        if (found == subItems.end()) found = subItems.emplace(subItems.end(), subItemId, CRequestIndexList{});
        if (list) *list = &found->second;
    } catch (const std::bad_alloc&) {
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    return S_OK;
}

STDMETHODIMP COPCDeviceOperation::AddTagEntry(IOPCTKTag* tag, DWORD subItemId)
{
    return FindOrAddEntry(tag, subItemId, nullptr);
}

STDMETHODIMP_(DWORD) COPCDeviceOperation::NormalizeSubItem(DWORD subItemId)
{
    // Ids 2, 3 and 4 become 0; 0, 1 and everything from 5 up stay as they are.
    return subItemId >= 2 && subItemId <= 4 ? 0 : subItemId;
}

STDMETHODIMP COPCDeviceOperation::AddTagToOperation(IOPCTKTag* tag, DWORD count, DWORD* subItemIds)
{
    if (tag == nullptr || (count != 0 && subItemIds == nullptr)) return E_INVALIDARG;
    std::vector<DWORD> normalized(subItemIds, subItemIds + count);
    // Works on a copy, so the caller's ids stay as they were. Duplicates are kept: 0, 2 and 5
    // reach RegisterTag as 0, 0 and 5 with a count of 3.
    for (DWORD& id : normalized) id = NormalizeSubItem(id);
    return RegisterTag(tag, count, normalized.data());
}

STDMETHODIMP COPCDeviceOperation::SetItems(DWORD count, IOPCTKTag** tags, DWORD* subItemIds)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    HRESULT hr = SetTagItems(count, tags, subItemIds);
    if (FAILED(hr)) return hr;
    return Prepare(nullptr, 0, nullptr, nullptr);
}

STDMETHODIMP COPCDeviceOperation::Prepare(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles,
                                          IOPCTKItem** items)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    // S_FALSE means that some requests failed; the others are still registered, and the result
    // below stays S_FALSE.
    HRESULT hr = SetRequests(source, count, serverHandles, items);
    if (FAILED(hr)) return hr;
    const HRESULT tags = AddTagsToOperation();
    if (FAILED(tags)) return tags;
    return hr == S_FALSE || tags == S_FALSE ? S_FALSE : S_OK;
}

STDMETHODIMP COPCDeviceOperation::SetTagItems(DWORD count, IOPCTKTag** tags, DWORD* subItemIds)
{
    if (count != 0 && (tags == nullptr || subItemIds == nullptr)) return E_INVALIDARG;
    CUse use(*this);
    if (!use) return kOperationInUse;
    ClearRequests();
    SetSource(nullptr);
    m_tagEntries.clear();
    ++m_batchSequence;
    HRESULT result = S_OK;
    // A pair that cannot be added does not stop the rest; it only turns the result into S_FALSE.
    for (DWORD i = 0; i < count; ++i)
        if (FAILED(AddTagEntry(tags[i], subItemIds[i]))) result = S_FALSE;
    return result;
}

HRESULT COPCDeviceOperation::SetSource(IOPCTKGroup* source)
{
    m_source = source;
    m_lcid = 0;
    return source ? source->GetLCID(&m_lcid) : S_OK;
}

STDMETHODIMP COPCDeviceOperation::SetRequests(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles,
                                              IOPCTKItem** items)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    ClearRequests();
    HRESULT hr = SetSource(source);
    if (FAILED(hr)) return hr;
    // A channel's re-preparation keeps its pairs.
    if (source) {
        m_tagEntries.clear();
        ++m_batchSequence;
    }
    if (count != 0 && source == nullptr) return E_INVALIDARG;
    try {
        // Sized before the loop, which writes by index and passes out the address of a handle.
        // Index i means the same request in all three arrays and in the caller's.
        m_clientHandles.assign(count, 0);
        m_items.assign(count, nullptr);
        m_errors.assign(count, S_OK);
    } catch (const std::bad_alloc&) {
        ClearRequests();
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    HRESULT result = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        CComPtr<IOPCTKItem> item;
        hr = source->GetRequestItem(count, serverHandles, items, i, &m_clientHandles[i], &item);
        if (FAILED(hr) || !item) {
            // A success without an item counts as a failure too. If the second of three requests
            // fails, its error stands in m_errors[1], the other two stay in the batch and the
            // result is S_FALSE.
            m_errors[i] = FAILED(hr) ? hr : E_FAIL;
            result = S_FALSE;
            continue;
        }
        m_items[i] = item;
        m_errors[i] = AddItem(i, item);
        if (FAILED(m_errors[i])) result = S_FALSE;
    }
    return result;
}

HRESULT COPCDeviceOperation::AddTagsToOperation()
{
    HRESULT result = S_OK;
    for (auto& [pointer, entry] : m_tagEntries) {
        std::vector<DWORD> ids;
        for (const auto& [sub, indexes] : entry.subItems) ids.push_back(sub);
        const HRESULT hr = AddTagToOperation(entry.tag, DWORD(ids.size()), ids.data());
        if (SUCCEEDED(hr)) continue;
        // The tag's error goes to each request that it serves, but an error found earlier is kept.
        // Pairs of a channel have no indexes, so there only S_FALSE tells of the failure.
        for (const auto& [sub, indexes] : entry.subItems)
            for (DWORD i : indexes)
                if (SUCCEEDED(m_errors[i])) m_errors[i] = hr;
        result = S_FALSE;
    }
    return result;
}

void COPCDeviceOperation::ClearRequests()
{
    m_clientHandles.clear();
    m_items.clear();
    m_errors.clear();
}

void COPCDeviceOperation::Reset()
{
    CUse use(*this);
    if (!use) return;
    ClearRequests();
    m_tagEntries.clear();
    // Emptying counts as a change of the batch as well. The scanner and name are left to their own
    // setters.
    ++m_batchSequence;
    m_source.Release();
    m_lcid = 0;
}
