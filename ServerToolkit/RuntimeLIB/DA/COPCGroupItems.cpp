// COPCGroup's items: IOPCItemMgt, IOPCItemDeadbandMgt and the internal
// operations that add, find and release items.
#include <cmath>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/COPCGroup.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCItem.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKEnumItem.h"
#include "ServerToolkit/RuntimeLIB/DA/HandleTable.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"
#include "platform/win/HeapArenas.h"

namespace {

// Most of these count calls; the three kCounterItemAdd values count items. An AddItems call with 5
// items of which 2 fail adds 1 to kCounterAddItems, 5 to the total, 3 to accepted and 2 to
// rejected.
enum : DWORD {
    kCounterAddItems = 90,
    kCounterValidateItems = 91,
    kCounterRemoveItems = 92,
    kCounterSetActiveState = 93,
    kCounterSetClientHandles = 94,
    kCounterSetDatatypes = 95,
    kCounterCreateEnumerator = 96,
    kCounterSetItemDeadband = 141,
    kCounterGetItemDeadband = 142,
    kCounterClearItemDeadband = 143,
    kCounterItemAddTotal = 158,
    kCounterItemAddAccepted = 159,
    kCounterItemAddRejected = 160,
};

// An item ID of names joined by ".", none of them empty.
bool IsWellFormedItemID(std::u16string_view id)
{
    // The empty test must come first, as front() and back() are undefined on an empty view. These
    // tests refuse ".a" and "a."; the search below refuses "a..b".
    if (id.empty() || id.front() == u'.' || id.back() == u'.') return false;
    return id.find(u"..") == std::u16string_view::npos;
}

// The error a client reads for an item ID that found no tag: a well-formed
// ID that names nothing is unknown, not invalid.
HRESULT ItemIDError(LPCWSTR itemId, HRESULT hr)
{
    // "Tank.Level" with no such tag turns into OPC_E_UNKNOWNITEMID, while "Tank..Level" stays
    // OPC_E_INVALIDITEMID. Other error codes pass unchanged.
    if (hr == OPC_E_INVALIDITEMID && IsWellFormedItemID(itemId)) return OPC_E_UNKNOWNITEMID;
    return hr;
}

// Percent of range, both ends included. The client can therefore never store -1.0, which the
// deadband methods below use to mark an item without a deadband.
bool IsValidDeadband(FLOAT deadband)
{
    return !std::isnan(deadband) && deadband >= 0.0f && deadband <= 100.0f;
}

// Uses the COM task allocator because the arrays are handed to the client, who frees them with
// CoTaskMemFree. Returns null when memory runs out. A zeroed HRESULT is S_OK, so an entry reads as
// success until a failure is written to it.
template <class T> T* AllocZeroed(DWORD count)
{
    auto* block = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * count));
    if (block) std::fill(block, block + count, T{});
    return block;
}

} // namespace

// The counter goes up before the body runs, so refused calls are counted too. Without a component
// nothing is counted, but the body still goes through TracedMethod.
template <class Body>
static HRESULT CountedCall(IOPCComponentInternal* component, DWORD counter, const char16_t* name, Body&& body)
{
    if (component) component->IncrementCounter(counter);
    return TracedMethod(component, name, std::forward<Body>(body));
}

// Runs perItem over the handles in order and collects one HRESULT for each. One failure doesn't
// stop the rest: three handles with a bad second one give S_FALSE and {S_OK, error, S_OK}. The
// index lets the callback read an array that runs parallel to the handles. Callers check the
// pointers and take the locks first. The only failing return is E_OUTOFMEMORY, given before any
// handle is touched and with *errors not written.
template <class PerItem>
HRESULT COPCGroup::ForEachHandle(DWORD count, OPCHANDLE* handles, HRESULT** errors, PerItem perItem)
{
    auto* results = AllocZeroed<HRESULT>(count);
    if (results == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
    HRESULT hr = S_OK;
    for (DWORD i = 0; i < count; ++i)
        if (FAILED(results[i] = perItem(handles[i], i))) hr = S_FALSE;
    *errors = results;
    return hr;
}

// ---- Adding and validating ------------------------------------------------------------

STDMETHODIMP COPCGroup::AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                                 HRESULT** ppErrors)
{
    return CountedCall(m_component, kCounterAddItems, u"IOPCItemMgt::AddItems",
                       [&] { return AddOrValidateItems(Mode::Add, dwCount, pItemArray, ppAddResults, ppErrors); });
}

STDMETHODIMP COPCGroup::ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL, OPCITEMRESULT** ppValidationResults,
                                      HRESULT** ppErrors)
{
    return CountedCall(m_component, kCounterValidateItems, u"IOPCItemMgt::ValidateItems", [&] {
        return AddOrValidateItems(Mode::Validate, dwCount, pItemArray, ppValidationResults, ppErrors);
    });
}

// Body of both AddItems and ValidateItems. Each item gets its own code, and one bad item doesn't
// undo the others. Validate walks the same path but opens no engine update, keeps no item and
// hands out no server handle.
HRESULT COPCGroup::AddOrValidateItems(Mode mode, DWORD count, OPCITEMDEF* defs, OPCITEMRESULT** results,
                                      HRESULT** errors)
{
    IOPCComponentInternal* component = m_component;
    // Counted before the checks below: a call refused as a whole raises the total, but neither
    // accepted nor rejected.
    if (mode == Mode::Add && component) component->AddToCounter(kCounterItemAddTotal, LONG(count));
    // Group lock before item lock, the order used wherever this class takes both. A method that
    // takes them the other way round could deadlock with this one.
    CWriteLock groupLock(&m_groupLock);
    CWriteLock itemLock(&m_itemLock);
    // Cleared before the first refusal, so a failed call never leaves the client a stale pointer
    // to free.
    if (results) *results = nullptr;
    if (errors) *errors = nullptr;
    // Tested ahead of the removal flag and the arguments, so a public group answers OPC_E_PUBLIC
    // whatever else is wrong, to validation as well as to adding.
    if (m_public) return OPC_E_PUBLIC;
    if (m_removed || !m_engine) return E_FAIL;
    if (count == 0 || defs == nullptr || results == nullptr || errors == nullptr) return E_INVALIDARG;
    auto* records = AllocZeroed<OPCITEMRESULT>(count);
    auto* codes = AllocZeroed<HRESULT>(count);
    // CoTaskMemFree ignores null, so both can be freed without asking which allocation failed.
    if (records == nullptr || codes == nullptr) {
        CoTaskMemFree(records);
        CoTaskMemFree(codes);
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    if (mode == Mode::Add) {
        // Brackets the whole batch for the engine. If it fails, no item has been touched and
        // EndItemUpdate isn't called; once it succeeds, the loop has no early return and
        // EndItemUpdate follows.
        if (HRESULT hr = m_engine->BeginItemUpdate(); FAILED(hr)) {
            CoTaskMemFree(records);
            CoTaskMemFree(codes);
            return hr;
        }
    }
    // What an added item and a tag made for it take on the heap, about.
    constexpr size_t kBytesPerAddedItem = 2048;
    // 100 items to add announce 100 * 2048 = 204800 bytes; validation keeps nothing and announces
    // 0.
    win::CBulkHeapGrowth growth(mode == Mode::Add ? size_t(count) * kBytesPerAddedItem : 0);
    DWORD failed = 0;
    for (DWORD i = 0; i < count; ++i) {
        // Runs for items 0, 64, 128 and so on, so even a batch of one calls it once.
        if (i % 64 == 0) growth.Follow();
        LPCWSTR itemId = defs[i].szItemID ? defs[i].szItemID : u"";
        std::u16string tagItemId;
        DWORD subItemId = 0;
        // Splits the client's ID first; a failure here skips AddOneItem, and the item counts as
        // failed like one that AddOneItem refuses.
        codes[i] = ResolveItemIDLocked(itemId, tagItemId, subItemId);
        if (SUCCEEDED(codes[i])) codes[i] = AddOneItem(mode, defs[i], tagItemId.c_str(), subItemId, records[i]);
        if (FAILED(codes[i])) {
            codes[i] = ItemIDError(itemId, codes[i]);
            // AddOneItem may have filled in types or a server handle before it failed. The client
            // must not see a handle that has already been taken back.
            records[i] = OPCITEMRESULT{};
            ++failed;
        }
    }
    if (mode == Mode::Add) {
        m_engine->EndItemUpdate();
        if (component) {
            component->AddToCounter(kCounterItemAddAccepted, LONG(count - failed));
            component->AddToCounter(kCounterItemAddRejected, LONG(failed));
        }
    }
    *results = records;
    *errors = codes;
    // S_FALSE tells the client to look through the error array; even a batch where each item
    // failed returns it and not an error.
    return failed ? S_FALSE : S_OK;
}

// The caller holds the group's locks. An empty ID is refused outright. With an address space the
// ID is split into the tag's own ID and a sub-item number; without one the whole text is the tag's
// ID and the sub-item stays 0.
HRESULT COPCGroup::ResolveItemIDLocked(LPCWSTR itemId, std::u16string& tagItemId, DWORD& subItemId)
{
    subItemId = 0;
    if (*itemId == 0) return OPC_E_INVALIDITEMID;
    if (!m_addressSpace) {
        tagItemId = itemId;
        return S_OK;
    }
    LPWSTR leafItemId = nullptr;
    HRESULT hr = m_addressSpace->NormalizeItemID(itemId, &leafItemId, &subItemId);
    if (FAILED(hr)) return hr;
    tagItemId = StringFromCoTaskMem(leafItemId);
    return S_OK;
}

// Makes one item in the order object, tag, item settings, handle, m_items, engine requests. Each
// failure gives back what was taken up to then, so a failed add leaves no tag request, handle or
// list entry behind. The caller holds both locks and, for Mode::Add, has an engine update open.
HRESULT COPCGroup::AddOneItem(Mode mode, const OPCITEMDEF& def, LPCWSTR tagItemId, DWORD subItemId,
                              OPCITEMRESULT& result)
{
    result = OPCITEMRESULT{};
    LPCWSTR accessPath = def.szAccessPath ? def.szAccessPath : u"";
    IOPCTKScanner* scanner = m_scanner;
    if (scanner == nullptr) return E_FAIL;
    CComObject<COPCItem>* object = nullptr;
    HRESULT hr = CComObject<COPCItem>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    // CreateInstance returns an object with a reference count of zero. This pointer takes the
    // first reference, and an early return destroys the object through it.
    CComPtr<IOPCTKItem> item(object);
    CComPtr<IOPCTKTag> tag;
    if (mode == Mode::Add)
        hr = scanner->RequestTag(accessPath, tagItemId, m_engine, &tag);
    else if (m_addressSpace)
        hr = m_addressSpace->CreateTagForItemID(scanner, accessPath, tagItemId, &tag);
    else
        hr = E_FAIL;
    if (FAILED(hr)) return hr;
    hr = InitItemObject(item, def.szItemID, tag, subItemId, def.bActive, def.hClient, def.vtRequestedDataType,
                        &result.vtCanonicalDataType, &result.dwAccessRights);
    // Validation ends here with the type and access rights filled in and hServer still 0. Its tag
    // came from the address space and not from RequestTag, so there is no scanner request to
    // release.
    if (mode == Mode::Validate) return hr;
    if (FAILED(hr)) {
        scanner->ReleaseTag(m_engine, tag);
        return hr;
    }
    // The handle comes first because it is the key under which m_items keeps the item and the
    // value the client gets back.
    const OPCHANDLE handle = ItemHandles().Add(item);
    item->SetServerHandle(handle);
    result.hServer = handle;
    if (!m_items.Insert(handle, item))
        hr = CountOutOfMemory(E_OUTOFMEMORY);
    else if (def.bActive)
        hr = m_engine->AddItemRequests(item);
    // Both remaining steps may have failed. The list entry, the handle and the tag request are
    // taken back here, and the item itself goes with its last reference.
    if (FAILED(hr)) {
        m_items.Erase(handle);
        ItemHandles().Remove(handle);
        scanner->ReleaseTag(m_engine, tag);
        return hr;
    }
    return hr;
}

// Sets up an item whose tag is already found, stopping at the first step that fails. canonicalType
// may already be written when a later step fails, so it counts only on success. The tag must be
// set before the canonical type and access rights are asked for.
HRESULT COPCGroup::InitItemObject(IOPCTKItem* item, LPCWSTR itemId, IOPCTKTag* tag, DWORD subItemId, BOOL active,
                                  OPCHANDLE clientHandle, VARTYPE requestedType, VARTYPE* canonicalType, DWORD* rights)
{
    HRESULT hr = item->SetGroup(this);
    if (SUCCEEDED(hr)) hr = item->SetChangeSink(m_engine);
    if (SUCCEEDED(hr)) hr = item->SetItemID(itemId ? itemId : u"");
    if (SUCCEEDED(hr)) hr = item->SetSubItemID(subItemId);
    if (SUCCEEDED(hr)) hr = item->SetClientHandle(clientHandle);
    if (SUCCEEDED(hr)) hr = item->SetTag(tag);
    if (SUCCEEDED(hr)) hr = item->SetRequestedType(requestedType);
    if (SUCCEEDED(hr)) hr = item->SetActive(active);
    if (SUCCEEDED(hr)) hr = item->GetCanonicalDataType(canonicalType);
    if (SUCCEEDED(hr)) hr = item->GetAccessRights(rights);
    if (FAILED(hr)) return hr;
    // Fills the item's value from its tag once all settings have been taken, so the first read
    // already has the requested type. It doesn't affect the result of the add.
    item->ReadFromTag();
    return hr;
}

// Adds several sub-items of one item ID: the ID is resolved once, then AddOneItem runs for each
// entry of subItemIds. results and errors must be valid pointers, as they are written without a
// test, and subItemIds must hold count entries.
STDMETHODIMP COPCGroup::AddItemIDs(LPCWSTR itemId, DWORD count, DWORD* subItemIds, OPCITEMRESULT** results,
                                   HRESULT** errors)
{
    CWriteLock groupLock(&m_groupLock);
    CWriteLock itemLock(&m_itemLock);
    *results = nullptr;
    *errors = nullptr;
    if (m_removed || !m_engine) return E_FAIL;
    std::u16string tagItemId;
    DWORD namedProperty = 0;
    if (itemId == nullptr) itemId = u"";
    HRESULT hr = ResolveItemIDLocked(itemId, tagItemId, namedProperty);
    if (FAILED(hr)) return ItemIDError(itemId, hr);
    // The sub-items come from the array, so an ID that itself already names one is refused.
    if (namedProperty != 0) return E_NOTIMPL;
    auto* records = AllocZeroed<OPCITEMRESULT>(count);
    auto* codes = AllocZeroed<HRESULT>(count);
    if (records == nullptr || codes == nullptr) {
        CoTaskMemFree(records);
        CoTaskMemFree(codes);
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    hr = m_engine->BeginItemUpdate();
    if (FAILED(hr)) {
        CoTaskMemFree(records);
        CoTaskMemFree(codes);
        return hr;
    }
    OPCITEMDEF def{};
    // One definition serves the whole loop; only the sub-item number differs from item to item.
    InitItemDef(def);
    HRESULT result = S_OK;
    for (DWORD i = 0; i < count; ++i)
        if (FAILED(codes[i] = AddOneItem(Mode::Add, def, tagItemId.c_str(), subItemIds[i], records[i]))) {
            codes[i] = ItemIDError(itemId, codes[i]);
            result = S_FALSE;
        }
    m_engine->EndItemUpdate();
    *results = records;
    *errors = codes;
    return result;
}

// ---- Finding and releasing -------------------------------------------------------------

STDMETHODIMP COPCGroup::GetItemByHandle(OPCHANDLE serverHandle, IOPCTKItem** item)
{
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    // The handle table can also hold items of other groups, so finding the handle isn't enough:
    // the item's owner is compared below. A foreign handle gets the same OPC_E_INVALIDHANDLE as
    // one that doesn't exist.
    CComPtr<IOPCTKItem> found = ItemHandles().Find(serverHandle);
    if (!found) return OPC_E_INVALIDHANDLE;
    CComPtr<IOPCTKGroup> owner;
    HRESULT hr = found->GetGroup(&owner);
    if (FAILED(hr)) return hr;
    // Both sides are IOPCTKGroup pointers. The cast matters, as an object with several bases has a
    // different address for each of them.
    if (owner.p != static_cast<IOPCTKGroup*>(this)) return OPC_E_INVALIDHANDLE;
    *item = found.Detach();
    return S_OK;
}

// Called for each handle by RemoveItems, inside an engine update and under both locks. The handle
// goes first, so a handle listed twice in one call succeeds once and then gives
// OPC_E_INVALIDHANDLE. The local reference keeps the item alive until the end.
HRESULT COPCGroup::ReleaseItemHandle(OPCHANDLE serverHandle)
{
    CComPtr<IOPCTKItem> item;
    HRESULT hr = GetItemByHandle(serverHandle, &item);
    if (FAILED(hr)) return hr;
    if (!ItemHandles().Remove(serverHandle)) return E_FAIL;
    // A tag may still be telling the item: from here on it tells the engine
    // nothing, which may go once the group does.
    item->SetChangeSink(nullptr);
    // S_OK means active. Only an active item has requests in the engine, so only then are they
    // removed below, before the tag they depend on is released.
    const HRESULT active = item->IsActive();
    if (FAILED(active)) return active;
    CComPtr<IOPCTKTag> tag;
    if (FAILED(hr = item->GetTag(&tag))) return hr;
    if (active == S_OK && m_engine && FAILED(hr = m_engine->RemoveItemRequests(item))) return hr;
    if (IOPCTKScanner* scanner = m_scanner) hr = scanner->ReleaseTag(m_engine, tag);
    m_items.Erase(serverHandle);
    return hr;
}

STDMETHODIMP COPCGroup::RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors)
{
    return CountedCall(m_component, kCounterRemoveItems, u"IOPCItemMgt::RemoveItems", [&]() -> HRESULT {
        CWriteLock groupLock(&m_groupLock);
        CWriteLock itemLock(&m_itemLock);
        if (ppErrors) *ppErrors = nullptr;
        if (m_public) return OPC_E_PUBLIC;
        if (m_removed || !m_engine) return E_FAIL;
        if (dwCount == 0 || phServer == nullptr || ppErrors == nullptr) return E_INVALIDARG;
        HRESULT hr = m_engine->BeginItemUpdate();
        if (FAILED(hr)) return hr;
        // Even if this runs out of memory for the error array, control reaches EndItemUpdate, so
        // the update opened above is closed.
        hr = ForEachHandle(dwCount, phServer, ppErrors,
                           [&](OPCHANDLE handle, DWORD) { return ReleaseItemHandle(handle); });
        m_engine->EndItemUpdate();
        return hr;
    });
}

STDMETHODIMP COPCGroup::SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive, HRESULT** ppErrors)
{
    return CountedCall(m_component, kCounterSetActiveState, u"IOPCItemMgt::SetActiveState", [&]() -> HRESULT {
        CWriteLock groupLock(&m_groupLock);
        CWriteLock itemLock(&m_itemLock);
        if (ppErrors) *ppErrors = nullptr;
        if (m_removed || !m_engine) return E_FAIL;
        if (dwCount == 0 || phServer == nullptr || ppErrors == nullptr) return E_INVALIDARG;
        HRESULT hr = m_engine->BeginItemUpdate();
        if (FAILED(hr)) return hr;
        // A BOOL may hold any non-zero value for true; as a bool it can be compared with the
        // item's state below.
        const bool activate = bActive != FALSE;
        hr = ForEachHandle(dwCount, phServer, ppErrors, [&](OPCHANDLE handle, DWORD) -> HRESULT {
            CComPtr<IOPCTKItem> item;
            HRESULT result = GetItemByHandle(handle, &item);
            if (FAILED(result)) return result;
            const HRESULT active = item->IsActive();
            if (FAILED(active)) return active;
            // Already in the wanted state: nothing to do, and no second set of requests is added
            // for an active item.
            if ((active == S_OK) == activate) return S_OK;
            if (!activate) {
                // The order mirrors activation: requests are removed before the flag is cleared,
                // and added only after the flag is set.
                m_engine->RemoveItemRequests(item);
                return item->SetActive(FALSE);
            }
            if (FAILED(result = item->SetActive(TRUE))) return result;
            return m_engine->AddItemRequests(item);
        });
        m_engine->EndItemUpdate();
        return hr;
    });
}

// phClient runs parallel to phServer: entry i of one goes with entry i of the other. The engine
// isn't involved, so no item update is opened.
STDMETHODIMP COPCGroup::SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient, HRESULT** ppErrors)
{
    return CountedCall(m_component, kCounterSetClientHandles, u"IOPCItemMgt::SetClientHandles", [&]() -> HRESULT {
        CWriteLock groupLock(&m_groupLock);
        CWriteLock itemLock(&m_itemLock);
        if (ppErrors) *ppErrors = nullptr;
        if (m_removed) return E_FAIL;
        if (dwCount == 0 || phServer == nullptr || phClient == nullptr || ppErrors == nullptr) return E_INVALIDARG;
        return ForEachHandle(dwCount, phServer, ppErrors, [&](OPCHANDLE handle, DWORD i) -> HRESULT {
            CComPtr<IOPCTKItem> item;
            HRESULT hr = GetItemByHandle(handle, &item);
            return FAILED(hr) ? hr : item->SetClientHandle(phClient[i]);
        });
    });
}

STDMETHODIMP COPCGroup::SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                                     HRESULT** ppErrors)
{
    return CountedCall(m_component, kCounterSetDatatypes, u"IOPCItemMgt::SetDatatypes", [&]() -> HRESULT {
        CWriteLock groupLock(&m_groupLock);
        CWriteLock itemLock(&m_itemLock);
        if (ppErrors) *ppErrors = nullptr;
        if (m_removed) return E_FAIL;
        if (dwCount == 0 || phServer == nullptr || pRequestedDatatypes == nullptr || ppErrors == nullptr)
            return E_INVALIDARG;
        return ForEachHandle(dwCount, phServer, ppErrors, [&](OPCHANDLE handle, DWORD i) -> HRESULT {
            CComPtr<IOPCTKItem> item;
            HRESULT hr = GetItemByHandle(handle, &item);
            if (FAILED(hr)) return hr;
            VARTYPE vt = pRequestedDatatypes[i];
            // VT_EMPTY asks for the tag's own type. It is replaced by the canonical type here, so
            // the item is given a concrete type to convert to.
            if (vt == VT_EMPTY && FAILED(hr = item->GetCanonicalDataType(&vt))) return hr;
            if (FAILED(hr = item->SetRequestedType(vt))) return hr;
            // The cache is refilled in the new type: no read after this
            // gives the old one.
            item->ReadFromTag();
            return hr;
        });
    });
}

// Gives the client an enumerator over the items the group has now. Both locks are only read locks,
// since the group isn't changed, but they are taken in the usual order. A group without items
// gives S_FALSE and a null pointer.
STDMETHODIMP COPCGroup::CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk)
{
    return CountedCall(m_component, kCounterCreateEnumerator, u"IOPCItemMgt::CreateEnumerator", [&]() -> HRESULT {
        if (ppUnk == nullptr) return E_INVALIDARG;
        *ppUnk = nullptr;
        CReadLock groupLock(&m_groupLock);
        if (m_removed) return E_FAIL;
        CReadLock itemLock(&m_itemLock);
        if (m_items.empty()) return S_FALSE;
        CComPtr<IUnknown> made;
        HRESULT hr = CreateItemEnumeratorObject(&made);
        if (FAILED(hr)) return hr;
        CComQIPtr<IOPCTKEnumItem> enumerator(made);
        if (!enumerator) return E_NOINTERFACE;
        // Holds plain pointers, without references of its own. They are good here because the item
        // lock is held until return, and the vector itself ends with this call.
        std::vector<IOPCTKItem*> snapshot;
        snapshot.reserve(m_items.size());
        for (const auto& [handle, item] : m_items) snapshot.push_back(item);
        if (FAILED(hr = enumerator->SetComponent(m_component)) || FAILED(hr = enumerator->SetGroup(this)) ||
            FAILED(hr = enumerator->SetItems(DWORD(snapshot.size()), snapshot.data())))
            return hr;
        // The client's reference comes from this call; the one in made is dropped on return. An
        // interface the enumerator doesn't have is reported as a wrong argument.
        hr = enumerator->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
        return hr == E_NOINTERFACE ? E_INVALIDARG : hr;
    });
}

// ---- Item deadbands --------------------------------------------------------------------

STDMETHODIMP COPCGroup::SetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT* pPercentDeadband, HRESULT** ppErrors)
{
    return CountedCall(m_component, kCounterSetItemDeadband, u"IOPCItemDeadbandMgt::SetItemDeadband", [&]() -> HRESULT {
        // The group lock is enough to keep the items in place: AddItems, AddItemIDs and
        // RemoveItems hold it for writing as well.
        CWriteLock lock(&m_groupLock);
        if (m_removed) return E_FAIL;
        if (!phServer || !pPercentDeadband || !ppErrors) return E_INVALIDARG;
        *ppErrors = nullptr;
        if (dwCount == 0) return E_INVALIDARG;
        return ForEachHandle(dwCount, phServer, ppErrors, [&](OPCHANDLE handle, DWORD i) -> HRESULT {
            CComPtr<IOPCTKItem> item;
            HRESULT hr = GetItemByHandle(handle, &item);
            if (FAILED(hr)) return hr;
            // Checked for each item, so one value out of range, say 150, fails with E_INVALIDARG
            // while the other items still get theirs.
            if (!IsValidDeadband(pPercentDeadband[i])) return E_INVALIDARG;
            return item->SetDeadband(pPercentDeadband[i]);
        });
    });
}

STDMETHODIMP COPCGroup::GetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT** ppPercentDeadband,
                                        HRESULT** ppErrors)
{
    return CountedCall(m_component, kCounterGetItemDeadband, u"IOPCItemDeadbandMgt::GetItemDeadband", [&]() -> HRESULT {
        CReadLock lock(&m_groupLock);
        if (m_removed) return E_FAIL;
        if (!phServer || !ppPercentDeadband || !ppErrors) return E_INVALIDARG;
        *ppPercentDeadband = nullptr;
        *ppErrors = nullptr;
        if (dwCount == 0) return E_INVALIDARG;
        auto* deadbands = AllocZeroed<FLOAT>(dwCount);
        if (deadbands == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
        HRESULT hr = ForEachHandle(dwCount, phServer, ppErrors, [&](OPCHANDLE handle, DWORD i) -> HRESULT {
            CComPtr<IOPCTKItem> item;
            HRESULT result = GetItemByHandle(handle, &item);
            if (FAILED(result)) return result;
            // -1.0 stands for "no deadband set". Starting from it, an item that leaves the value
            // alone also counts as not set.
            FLOAT deadband = -1.0f;
            if (FAILED(result = item->GetDeadband(&deadband))) return result;
            if (deadband == -1.0f) return OPC_E_DEADBANDNOTSET;
            deadbands[i] = deadband;
            return S_OK;
        });
        // True only when the error array couldn't be allocated. S_FALSE isn't a failure, so the
        // values still go out: of two items, one at 2.5 and one without a deadband, the client
        // gets {2.5, 0.0} with {S_OK, OPC_E_DEADBANDNOTSET}.
        if (FAILED(hr)) {
            CoTaskMemFree(deadbands);
            return hr;
        }
        *ppPercentDeadband = deadbands;
        return hr;
    });
}

STDMETHODIMP COPCGroup::ClearItemDeadband(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors)
{
    return CountedCall(m_component, kCounterClearItemDeadband, u"IOPCItemDeadbandMgt::ClearItemDeadband",
                       [&]() -> HRESULT {
                           CWriteLock lock(&m_groupLock);
                           if (m_removed) return E_FAIL;
                           if (!phServer || !ppErrors) return E_INVALIDARG;
                           *ppErrors = nullptr;
                           if (dwCount == 0) return E_INVALIDARG;
                           return ForEachHandle(dwCount, phServer, ppErrors, [&](OPCHANDLE handle, DWORD) -> HRESULT {
                               CComPtr<IOPCTKItem> item;
                               HRESULT hr = GetItemByHandle(handle, &item);
                               if (FAILED(hr)) return hr;
                               FLOAT deadband = -1.0f;
                               if (FAILED(hr = item->GetDeadband(&deadband))) return hr;
                               // Clearing what isn't set is an error for that item, so a handle
                               // listed twice succeeds the first time and fails the second.
                               if (deadband == -1.0f) return OPC_E_DEADBANDNOTSET;
                               return item->SetDeadband(-1.0f);
                           });
                       });
}
