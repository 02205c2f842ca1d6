// COPCInternalServer's item operations without a client group:
// IOPCItemProperties, IOPCBrowse and IOPCItemIO. Property values are read
// from the device through a short-lived "$$<n>" group of the server in
// which each property is an item; IOPCItemIO reads and writes through a
// group that lives for one call.
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

// One number per interface method, handed to CountedMethod. The helpers that build groups and read
// properties have none, so their work runs inside the call of the method that uses them.
enum : DWORD {
    kCounterQueryAvailableProperties = 68,
    kCounterGetItemProperties = 69,
    kCounterLookupItemIDs = 70,
    kCounterGetProperties = 71,
    kCounterBrowse = 72,
    kCounterRead = 73,
    kCounterWriteVQT = 74,
};

// The update rate of the group of an IOPCItemIO call.
constexpr DWORD kItemIOUpdateRateMs = 50;

// Pointers are set to null and the VARIANT is left empty, so freeing the same property again does
// nothing.
void FreeProperty(OPCITEMPROPERTY& property)
{
    CoTaskMemFree(property.szItemID);
    CoTaskMemFree(property.szDescription);
    property.szItemID = nullptr;
    property.szDescription = nullptr;
    VariantClear(&property.vValue);
}

// An item's property list given back with everything it holds.
void DropProperties(OPCITEMPROPERTIES& properties)
{
    // The list and its count are reset together, which makes a second call harmless. The cleanup
    // in GetProperties and Browse relies on this, because FillPropertyValues may already have
    // dropped an item's list. The item's hrErrorID is kept.
    for (DWORD i = 0; i < properties.dwNumProperties; ++i) FreeProperty(properties.pItemProperties[i]);
    CoTaskMemFree(properties.pItemProperties);
    properties.pItemProperties = nullptr;
    properties.dwNumProperties = 0;
}

} // namespace

// ---- Property groups ---------------------------------------------------------------

HRESULT COPCInternalServer::AddTemporaryGroup(LPCWSTR itemId, DWORD count, DWORD* propertyIds, IOPCTKGroup** group,
                                              OPCHANDLE* groupHandle, HRESULT** errors, DWORD* added,
                                              OPCHANDLE** serverHandles)
{
    *group = nullptr;
    *errors = nullptr;
    *added = 0;
    *serverHandles = nullptr;
    // On success the caller owns the group reference, the error array and the handle array, and
    // must remove the group by *groupHandle. On failure the group is already gone and the out
    // pointers are null.
    LCID lcid = 0;
    _GetLocaleID(&lcid);
    CComPtr<IUnknown> unknown;
    // The property methods reach this point with m_serverLock held for reading and use _AddGroup
    // and _RemoveGroup. WithItemIOGroup does not take that lock and uses AddGroup and RemoveGroup.
    HRESULT hr = _AddGroup(_GenerateGroupName(true).c_str(), FALSE, FALSE, 0, 0, nullptr, nullptr, lcid, groupHandle,
                           nullptr, IID_IOPCTKGroup, &unknown);
    if (FAILED(hr)) return hr;
    CComQIPtr<IOPCTKGroup> made(unknown);
    // With nothing to add, the bare group is handed out with null arrays and a count of 0.
    if (count == 0) {
        *group = made.Detach();
        return S_OK;
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* codes = nullptr;
    hr = made->AddItemIDs(itemId, count, propertyIds, &results, &codes);
    if (FAILED(hr)) {
        _RemoveGroup(*groupHandle, FALSE);
        return hr;
    }
    // Only accepted properties get a handle, in the order they were asked for. If the second of
    // three is refused, handles holds those of the first and third, *added is 2 and the result is
    // S_FALSE.
    std::vector<OPCHANDLE> handles;
    for (DWORD i = 0; i < count; ++i)
        if (SUCCEEDED(codes[i])) handles.push_back(results[i].hServer);
    // The results can go only now, after the server handles have been taken from them.
    FreeItemResultArray(count, results);
    if (handles.empty()) {
        // Nothing was accepted. When the first code blames the item ID itself, the whole call
        // fails with it. Any other code is about the properties, so the caller gets the
        // per-property codes with S_FALSE and no handles. codes[0] exists because a count of 0 has
        // returned above.
        const HRESULT first = codes[0];
        if (first == OPC_E_INVALIDITEMID || first == OPC_E_UNKNOWNITEMID) {
            CoTaskMemFree(codes);
            _RemoveGroup(*groupHandle, FALSE);
            return first;
        }
        *errors = codes;
        *group = made.Detach();
        return S_FALSE;
    }
    // The handles move from the vector to task memory because ReadProperties frees them with
    // CoTaskMemFree.
    auto* copy = static_cast<OPCHANDLE*>(CoTaskMemAlloc(sizeof(OPCHANDLE) * handles.size()));
    if (copy == nullptr) {
        CoTaskMemFree(codes);
        _RemoveGroup(*groupHandle, FALSE);
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    std::copy(handles.begin(), handles.end(), copy);
    *serverHandles = copy;
    *added = DWORD(handles.size());
    *errors = codes;
    *group = made.Detach();
    return *added == count ? S_OK : S_FALSE;
}

HRESULT COPCInternalServer::ReadProperties(LPCWSTR itemId, DWORD count, DWORD* propertyIds,
                                           std::vector<CPropertyRead>& reads)
{
    // One entry per requested property, in the order of propertyIds, made before anything can
    // fail. The caller can therefore index reads by its own request once the call succeeds.
    reads.assign(count, CPropertyRead{});
    CComPtr<IOPCTKGroup> group;
    OPCHANDLE groupHandle = 0;
    HRESULT* addErrors = nullptr;
    DWORD added = 0;
    OPCHANDLE* handles = nullptr;
    HRESULT hr = AddTemporaryGroup(itemId, count, propertyIds, &group, &groupHandle, &addErrors, &added, &handles);
    if (FAILED(hr)) return hr;
    // S_FALSE counts as a success, so when no property was accepted the code still goes on to
    // report each one's add error.
    HRESULT readResult = S_FALSE;
    OPCITEMSTATE* states = nullptr;
    HRESULT* readErrors = nullptr;
    if (added > 0) {
        // The read goes to the device and not to the cache, as the items were added a moment ago
        // for this one read.
        readResult = group->ReadSync(OPC_DS_DEVICE, added, handles, &states, &readErrors);
        // The items are taken out before the group is removed. A failure here is ignored, since
        // the values have already been read.
        CComQIPtr<IOPCItemMgt> items(group);
        HRESULT* removeErrors = nullptr;
        if (items && SUCCEEDED(items->RemoveItems(added, handles, &removeErrors))) CoTaskMemFree(removeErrors);
    }
    CoTaskMemFree(handles);
    // Our own reference is dropped before the group is removed. The states and errors are separate
    // arrays and outlive it.
    group.Release();
    _RemoveGroup(groupHandle, FALSE);
    if (FAILED(readResult)) {
        CoTaskMemFree(addErrors);
        return readResult;
    }
    // addErrors has an entry for each request, while states and readErrors have one for each
    // accepted property, so k moves on only for those. With add results good, refused, good,
    // reads[0] takes states[0], reads[1] keeps its add error and reads[2] takes states[1].
    for (DWORD i = 0, k = 0; i < count; ++i) {
        reads[i].error = addErrors ? addErrors[i] : E_FAIL;
        if (FAILED(reads[i].error)) continue;
        reads[i].error = readErrors[k];
        reads[i].quality = states[k].wQuality;
        // Attach moves the value out without a copy and leaves the source empty, so clearing the
        // state array below does not free what reads now owns.
        reads[i].value.Attach(&states[k].vDataValue);
        ++k;
    }
    ClearItemStateArray(added, &states);
    CoTaskMemFree(states);
    CoTaskMemFree(readErrors);
    CoTaskMemFree(addErrors);
    return S_OK;
}

HRESULT COPCInternalServer::FillPropertyValues(LPCWSTR itemId, OPCITEMPROPERTIES& properties, bool browse)
{
    // Each read goes back to the entry it was asked for: an ID asked twice
    // fills both of its entries.
    std::vector<DWORD> ids, entries;
    // Entries that already carry an error are left out. For IDs 7, 8 and 7 with the second one
    // failed, ids is {7, 7} and entries is {0, 2}.
    for (DWORD j = 0; j < properties.dwNumProperties; ++j)
        if (SUCCEEDED(properties.pItemProperties[j].hrErrorID)) {
            ids.push_back(properties.pItemProperties[j].dwPropertyID);
            entries.push_back(j);
        }
    // Returning early saves building a group with nothing to read.
    if (ids.empty()) return S_OK;
    std::vector<CPropertyRead> reads;
    HRESULT hr = ReadProperties(itemId, DWORD(ids.size()), ids.data(), reads);
    // A read that fails as a whole is a matter of this one item: its code goes into hrErrorID, its
    // list is dropped, and S_OK lets the caller carry on with the next item.
    if (FAILED(hr)) {
        properties.hrErrorID = hr;
        DropProperties(properties);
        return S_OK;
    }
    for (size_t n = 0; n < ids.size(); ++n) {
        OPCITEMPROPERTY& property = properties.pItemProperties[entries[n]];
        if (FAILED(reads[n].error)) {
            // Browse keeps the reason the read gave and takes back the property's texts.
            // GetProperties reports every such failure as OPC_E_INVALID_PID and leaves the texts
            // in place.
            if (browse) {
                property.hrErrorID = reads[n].error;
                CoTaskMemFree(property.szItemID);
                CoTaskMemFree(property.szDescription);
                property.szItemID = nullptr;
                property.szDescription = nullptr;
            } else {
                property.hrErrorID = OPC_E_INVALID_PID;
            }
        } else {
            // The value read, whatever its quality.
            property.hrErrorID = S_OK;
            // A failed copy is the only way this method returns a failure. The caller then throws
            // away the results of all its items, not just this one.
            if (FAILED(hr = VariantCopy(&property.vValue, &reads[n].value))) return hr;
        }
    }
    return S_OK;
}

// ---- IOPCItemProperties ----------------------------------------------------------------

STDMETHODIMP COPCInternalServer::QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                                          LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes)
{
    return CountedMethod(Component(), kCounterQueryAvailableProperties, u"IOPCItemProperties::QueryAvailableProperties",
                         [&]() -> HRESULT {
                             CReadLock lock(&m_serverLock);
                             // The address space does the work and allocates the arrays. This
                             // method adds the lock and the test that an address space is set.
                             if (!m_addressSpace) return E_FAIL;
                             return m_addressSpace->QueryAvailableProperties(szItemID, pdwCount, ppPropertyIDs,
                                                                             ppDescriptions, ppvtDataTypes);
                         });
}

STDMETHODIMP COPCInternalServer::LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                               LPWSTR** ppszNewItemIDs, HRESULT** ppErrors)
{
    return CountedMethod(Component(), kCounterLookupItemIDs, u"IOPCItemProperties::LookupItemIDs", [&]() -> HRESULT {
        CReadLock lock(&m_serverLock);
        // Without an address space the call fails before any out pointer is touched.
        if (!m_addressSpace) return E_FAIL;
        return m_addressSpace->LookupItemIDs(szItemID, dwCount, pdwPropertyIDs, ppszNewItemIDs, ppErrors);
    });
}

STDMETHODIMP COPCInternalServer::GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                                   VARIANT** ppvData, HRESULT** ppErrors)
{
    return CountedMethod(Component(), kCounterGetItemProperties, u"IOPCItemProperties::GetItemProperties",
                         [&]() -> HRESULT {
                             // The out pointers are cleared before the arguments are judged, so a
                             // call that fails later leaves them null.
                             if (ppvData) *ppvData = nullptr;
                             if (ppErrors) *ppErrors = nullptr;
                             if (dwCount == 0 || !ppvData || !ppErrors || !szItemID || !pdwPropertyIDs)
                                 return E_INVALIDARG;
                             // An empty ID gets the item error at once, without a group being
                             // built. A null one has already ended as E_INVALIDARG.
                             if (*szItemID == 0) return OPC_E_INVALIDITEMID;
                             CReadLock lock(&m_serverLock);
                             std::vector<CPropertyRead> reads;
                             HRESULT hr = ReadProperties(szItemID, dwCount, pdwPropertyIDs, reads);
                             if (FAILED(hr)) return hr;
                             auto* values = static_cast<VARIANT*>(CoTaskMemAlloc(sizeof(VARIANT) * dwCount));
                             auto* errors = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * dwCount));
                             // CoTaskMemFree accepts null, so one branch serves whichever of the
                             // two allocations failed.
                             if (values == nullptr || errors == nullptr) {
                                 CoTaskMemFree(values);
                                 CoTaskMemFree(errors);
                                 return CountOutOfMemory(E_OUTOFMEMORY);
                             }
                             HRESULT result = S_OK;
                             for (DWORD i = 0; i < dwCount; ++i) {
                                 // Task memory comes uninitialized, and VariantCopy clears its
                                 // target first, so each VARIANT must be made empty before use. It
                                 // also stays empty when no value is handed out.
                                 VariantInit(&values[i]);
                                 errors[i] = reads[i].error;
                                 // Only a good or uncertain value is handed out.
                                 if (SUCCEEDED(errors[i]) && (reads[i].quality & OPC_QUALITY_MASK) != OPC_QUALITY_BAD)
                                     errors[i] = VariantCopy(&values[i], &reads[i].value);
                                 // One failed property, a failed copy included, turns the whole
                                 // result into S_FALSE, while both arrays are still returned.
                                 if (FAILED(errors[i])) result = S_FALSE;
                             }
                             *ppvData = values;
                             *ppErrors = errors;
                             return result;
                         });
}

// ---- IOPCBrowse -------------------------------------------------------------------

STDMETHODIMP COPCInternalServer::GetProperties(DWORD dwItemCount, LPWSTR* pszItemIDs, BOOL bReturnPropertyValues,
                                               DWORD dwPropertyCount, DWORD* pdwPropertyIDs,
                                               OPCITEMPROPERTIES** ppItemProperties)
{
    return CountedMethod(Component(), kCounterGetProperties, u"IOPCBrowse::GetProperties", [&]() -> HRESULT {
        CReadLock lock(&m_serverLock);
        if (!m_addressSpace) return E_FAIL;
        // The address space is asked for the properties without values (FALSE). The loop below
        // reads those from the device.
        const HRESULT result = m_addressSpace->GetProperties(dwItemCount, pszItemIDs, FALSE, dwPropertyCount,
                                                             pdwPropertyIDs, ppItemProperties);
        if (FAILED(result) || !bReturnPropertyValues || *ppItemProperties == nullptr) return result;
        for (DWORD i = 0; i < dwItemCount; ++i) {
            OPCITEMPROPERTIES& item = (*ppItemProperties)[i];
            // An item that failed has no properties worth reading, and its error stands.
            if (FAILED(item.hrErrorID)) continue;
            HRESULT hr = FillPropertyValues(pszItemIDs[i], item, false);
            if (FAILED(hr)) {
                // All items are dropped, those not yet filled and those already emptied by
                // FillPropertyValues too, before the array that holds them is freed.
                for (DWORD k = 0; k < dwItemCount; ++k) DropProperties((*ppItemProperties)[k]);
                CoTaskMemFree(*ppItemProperties);
                *ppItemProperties = nullptr;
                return CountOutOfMemory(hr);
            }
        }
        return result;
    });
}

STDMETHODIMP COPCInternalServer::Browse(LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD dwMaxElementsReturned,
                                        OPCBROWSEFILTER dwBrowseFilter, LPWSTR szElementNameFilter,
                                        LPWSTR szVendorFilter, BOOL bReturnAllProperties, BOOL bReturnPropertyValues,
                                        DWORD dwPropertyCount, DWORD* pdwPropertyIDs, BOOL* pbMoreElements,
                                        DWORD* pdwCount, OPCBROWSEELEMENT** ppBrowseElements)
{
    return CountedMethod(Component(), kCounterBrowse, u"IOPCBrowse::Browse", [&]() -> HRESULT {
        CReadLock lock(&m_serverLock);
        if (!m_addressSpace) return E_FAIL;
        // As in GetProperties, values are not asked for here (FALSE) but filled in afterwards, so
        // filters and continuation point are wholly the address space's work.
        const HRESULT result = m_addressSpace->Browse(
            szItemID, pszContinuationPoint, dwMaxElementsReturned, dwBrowseFilter, szElementNameFilter, szVendorFilter,
            bReturnAllProperties, FALSE, dwPropertyCount, pdwPropertyIDs, pbMoreElements, pdwCount, ppBrowseElements);
        if (FAILED(result) || !bReturnPropertyValues || *ppBrowseElements == nullptr) return result;
        for (DWORD i = 0; i < *pdwCount; ++i) {
            OPCBROWSEELEMENT& element = (*ppBrowseElements)[i];
            // Pure branches are passed over: only an element flagged as an item has an ID that can
            // be added to a group.
            if ((element.dwFlagValue & OPC_BROWSE_ISITEM) == 0 || FAILED(element.ItemProperties.hrErrorID)) continue;
            HRESULT hr = FillPropertyValues(element.szItemID, element.ItemProperties, true);
            if (FAILED(hr)) {
                // Each element owns its name, its item ID and its property list, so these go
                // before the array. The count is set to 0 with it, so the client sees no elements.
                for (DWORD k = 0; k < *pdwCount; ++k) {
                    OPCBROWSEELEMENT& each = (*ppBrowseElements)[k];
                    CoTaskMemFree(each.szName);
                    CoTaskMemFree(each.szItemID);
                    DropProperties(each.ItemProperties);
                }
                CoTaskMemFree(*ppBrowseElements);
                *ppBrowseElements = nullptr;
                *pdwCount = 0;
                return CountOutOfMemory(hr);
            }
        }
        return result;
    });
}

// ---- IOPCItemIO -------------------------------------------------------------------

// Runs io(group, count, handles) on a group of this server that holds the
// items for the call, then removes the group. Per-item errors: an empty ID
// is invalid, an item that could not be added keeps the reason it was
// refused, every other entry keeps what the group's operation reported.
template <class Io>
HRESULT COPCInternalServer::WithItemIOGroup(DWORD count, LPCWSTR* itemIds, HRESULT** errors, Io&& io)
{
    if (count > 0 && itemIds == nullptr) return E_INVALIDARG;
    LCID lcid = 0;
    _GetLocaleID(&lcid);
    OPCHANDLE groupHandle = 0;
    CComPtr<IUnknown> unknown;
    // The empty name leaves it to the server to name the group. It is created active and stays
    // until RemoveGroup at the end, which every path after this success reaches.
    HRESULT hr = AddGroup(u"", TRUE, kItemIOUpdateRateMs, 0, nullptr, nullptr, lcid, &groupHandle, nullptr,
                          IID_IOPCItemMgt, &unknown);
    if (FAILED(hr)) return hr;
    CComQIPtr<IOPCItemMgt> items(unknown);
    std::vector<OPCITEMDEF> defs(count);
    for (DWORD i = 0; i < count; ++i) {
        InitItemDef(defs[i]);
        defs[i].bActive = TRUE;
        defs[i].hClient = i;
        // A null ID is passed on as an empty string, so AddItems gets text for every entry. The
        // merge below gives both cases the same error. The casts are there because OPCITEMDEF has
        // non-const string fields.
        defs[i].szItemID = const_cast<LPWSTR>(itemIds[i] ? itemIds[i] : u"");
        defs[i].szAccessPath = const_cast<LPWSTR>(u"");
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* addErrors = nullptr;
    // A missing interface becomes an ordinary failure code here, so the group is still removed
    // below.
    hr = items ? items->AddItems(count, defs.data(), &results, &addErrors) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) {
        std::vector<OPCHANDLE> handles(count);
        // A refused item keeps its place with handle 0, so entry i of the client's arrays still
        // belongs to handle i. With the second of three refused, the handles are {first, 0,
        // third}.
        for (DWORD i = 0; i < count; ++i) handles[i] = SUCCEEDED(addErrors[i]) ? results[i].hServer : 0;
        FreeItemResultArray(count, results);
        hr = io(unknown.p, count, handles.data());
        // errors is the same pointer the operation has just filled, so its array exists only after
        // a success. Entries for refused items are overwritten with the real reason, in place of
        // what the operation said about handle 0.
        if (SUCCEEDED(hr) && errors && *errors)
            for (DWORD i = 0; i < count; ++i) {
                if (itemIds[i] == nullptr || *itemIds[i] == 0)
                    (*errors)[i] = OPC_E_INVALIDITEMID;
                else if (FAILED(addErrors[i]))
                    (*errors)[i] = addErrors[i];
            }
        CoTaskMemFree(addErrors);
    }
    // Both references go before the group is removed, so none is held by this call when
    // RemoveGroup runs.
    items.Release();
    unknown.Release();
    RemoveGroup(groupHandle, FALSE);
    return hr;
}

STDMETHODIMP COPCInternalServer::Read(DWORD dwCount, LPCWSTR* pszItemIDs, DWORD* pdwMaxAge, VARIANT** ppvValues,
                                      WORD** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors)
{
    return CountedMethod(Component(), kCounterRead, u"IOPCItemIO::Read", [&]() -> HRESULT {
        // ppErrors is used twice: ReadMaxAge allocates the array through it, then WithItemIOGroup
        // corrects the entries of refused items. pdwMaxAge is matched by index, which works
        // because the handles keep the client's order and count.
        return WithItemIOGroup(dwCount, pszItemIDs, ppErrors, [&](IUnknown* group, DWORD count, OPCHANDLE* handles) {
            CComQIPtr<IOPCSyncIO2> io(group);
            if (!io) return E_NOINTERFACE;
            return io->ReadMaxAge(count, handles, pdwMaxAge, ppvValues, ppwQualities, ppftTimeStamps, ppErrors);
        });
    });
}

STDMETHODIMP COPCInternalServer::WriteVQT(DWORD dwCount, LPCWSTR* pszItemIDs, OPCITEMVQT* pItemVQT, HRESULT** ppErrors)
{
    return CountedMethod(Component(), kCounterWriteVQT, u"IOPCItemIO::WriteVQT", [&]() -> HRESULT {
        // Entry i of pItemVQT goes with handle i, refused items included, so the client's array
        // can be passed on unchanged.
        return WithItemIOGroup(dwCount, pszItemIDs, ppErrors, [&](IUnknown* group, DWORD count, OPCHANDLE* handles) {
            CComQIPtr<IOPCSyncIO2> io(group);
            if (!io) return E_NOINTERFACE;
            return io->WriteVQT(count, handles, pItemVQT, ppErrors);
        });
    });
}
