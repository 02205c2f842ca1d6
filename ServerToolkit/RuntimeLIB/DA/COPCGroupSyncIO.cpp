// COPCGroup's synchronous reads and writes: IOPCSyncIO, IOPCSyncIO2 and the
// internal read and write operations that asynchronous requests and the
// server's own callers use.
//
// The group and item locks guard only the look at the group's state and
// item set; device reads and writes (and the wait for a pooled scanner
// operation) run with no group lock held, so a slow device never blocks the
// group's other calls. Items found under the lock are held by reference for
// the device exchange.
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/COPCGroup.h"
#include "ServerToolkit/RuntimeLIB/DA/CItemValueArrays.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

// These are the numbers passed to the component's IncrementCounter. ReadSync counts under
// kCounterRead too, so 103 covers both Read and the internal synchronous read.
enum : DWORD {
    kCounterRead = 103,
    kCounterWrite = 104,
    kCounterReadMaxAge = 136,
    kCounterWriteVQT = 137,
};

// The stale items of a max-age read, read together from the device.
struct CStaleRead {
    // targets and items run in parallel: the result for items[k] goes to slot targets[k] of the
    // caller's arrays. Both must have the same length before ReadStaleItems is called.
    std::vector<DWORD> targets; // where each result goes
    // These references keep the items alive during the device read, when no item lock stops them
    // from being removed from the group.
    std::vector<CComPtr<IOPCTKItem>> items;
};

// Reads the stale items through a read operation of their own (no pool
// wait); calls store(k, target, handle, time, quality, value, error) for the
// k-th result. The failure of the read as a whole is returned.
template <class Store>
HRESULT ReadStaleItems(IOPCTKScanner* scanner, IOPCTKGroup* group, CStaleRead& stale, Store store)
{
    const DWORD n = DWORD(stale.items.size());
    // An empty set succeeds before the scanner is looked at, so a max-age read served wholly from
    // the cache works even when the group has no scanner.
    if (n == 0) return S_OK;
    if (scanner == nullptr) return E_FAIL;
    CItemValueArrays work(n);
    if (!work.Allocated()) return CountOutOfMemory(E_OUTOFMEMORY);
    // These are borrowed pointers, because Prepare takes a plain array. The references in
    // stale.items keep them valid until the function returns.
    std::vector<IOPCTKItem*> items;
    for (DWORD k = 0; k < n; ++k) {
        items.push_back(stale.items[k]);
        // Each error starts as E_FAIL, so an item the operation never fills in is reported as
        // failed and not as a success with an empty value.
        work.errors[k] = E_FAIL;
    }
    CComPtr<IOPCTKReadOperation> operation;
    HRESULT hr = scanner->NewReadOperation(&operation);
    if (FAILED(hr)) return hr;
    // The scanner is set through a second interface of the same operation object, and this must
    // happen before Prepare and RunReadOperation.
    CComQIPtr<IOPCTKDeviceOperation> device(operation);
    if (!device) return E_NOINTERFACE;
    if (FAILED(hr = device->SetScanner(scanner))) return hr;
    // The items are passed as pointers, with null in place of server handles, so nothing is looked
    // up by handle again and an item removed since then can still be read.
    hr = operation->Prepare(group, n, nullptr, items.data());
    if (SUCCEEDED(hr))
        hr = scanner->RunReadOperation(operation, 0, n, work.clientHandles.Get(), work.timeStamps.Get(),
                                       work.qualities.Get(), work.values.Get(), work.errors.Get());
    // The operation lets go of the scanner whether Prepare or the run succeeded or failed. The
    // results are already in work, so the loop below does not need it.
    device->SetScanner(nullptr);
    if (FAILED(hr)) return hr;
    HRESULT result = S_OK;
    for (DWORD k = 0; k < n; ++k) {
        // One failed item turns the result into S_FALSE but does not stop the loop. With errors
        // {S_OK, E_FAIL, S_OK} all three results are stored and S_FALSE is returned.
        if (FAILED(work.errors[k])) result = S_FALSE;
        HRESULT stored = store(stale.targets[k], work.clientHandles[k], work.timeStamps[k], work.qualities[k],
                               work.values[k], work.errors[k]);
        // A failure to store, such as a VariantCopy that runs out of memory, ends the whole read,
        // unlike a failed item.
        if (FAILED(stored)) return stored;
    }
    return result;
}

} // namespace

// ---- Finding the items of a batch -------------------------------------------------------

STDMETHODIMP COPCGroup::GetRequestItem(DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items, DWORD index,
                                       OPCHANDLE* clientHandle, IOPCTKItem** item)
{
    // The handle is cleared before the pointer checks, so a caller that passes a null item pointer
    // still finds 0 in it.
    if (clientHandle) *clientHandle = 0;
    if (item == nullptr || clientHandle == nullptr) return E_POINTER;
    *item = nullptr;
    // One of the two arrays is enough. When both are given, items wins and serverHandles is not
    // read.
    if (index >= count || (items == nullptr && serverHandles == nullptr)) return E_INVALIDARG;
    CComPtr<IOPCTKItem> found;
    if (items) {
        found = items[index];
        // A null entry stands for an item that could not be found, and gets the same error a bad
        // server handle would.
        if (!found) return OPC_E_INVALIDHANDLE;
    } else {
        HRESULT hr = GetItemByHandle(serverHandles[index], &found);
        if (FAILED(hr)) return hr;
    }
    // The item is handed over only once its client handle is known, so on failure the caller gets
    // a null item and has nothing to release.
    HRESULT hr = found->GetClientHandle(clientHandle);
    if (FAILED(hr)) return hr;
    *item = found.Detach();
    return S_OK;
}

// The result reads the other way round from the name: S_OK means that an active item was found,
// S_FALSE that none is active, which includes an empty group. The first item whose IsActive fails
// ends the search with that failure.
HRESULT COPCGroup::HasNoActiveItems()
{
    CReadLock lock(&m_itemLock);
    for (const auto& [handle, item] : m_items) {
        const HRESULT hr = item->IsActive();
        if (hr == S_OK || FAILED(hr)) return hr;
    }
    return S_FALSE;
}

// ---- Reads ---------------------------------------------------------------------------------

STDMETHODIMP COPCGroup::ReadFromCache(DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items,
                                      OPCHANDLE* clientHandles, FILETIME* timeStamps, WORD* qualities, VARIANT* values,
                                      HRESULT* errors)
{
    if (count == 0 || (!serverHandles && !items) || !clientHandles || !timeStamps || !qualities || !values || !errors)
        return E_INVALIDARG;
    CComPtr<IOPCTKSubscription> engine = Engine();
    if (!engine) return E_FAIL;
    // The group lock is taken before the item lock, the same order as in RefreshMaxAgeItems. Two
    // methods taking them in opposite orders could deadlock. Holding both keeps the group's state
    // and item set steady for the whole batch.
    CReadLock groupLock(&m_groupLock);
    CReadLock itemLock(&m_itemLock);
    // The group's state is asked for once, so every item in the batch is judged by the same
    // answer.
    const HRESULT groupActive = engine->IsActive();
    if (FAILED(groupActive)) return groupActive;
    HRESULT result = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        CComPtr<IOPCTKItem> item;
        HRESULT& error = errors[i];
        error = GetRequestItem(count, serverHandles, items, i, &clientHandles[i], &item);
        if (SUCCEEDED(error)) {
            DWORD rights = 0;
            error = item->GetAccessRights(&rights);
            if (SUCCEEDED(error) && (rights & OPC_READABLE) == 0) {
                // An item without read access gets a bad quality as well as the error, because the
                // cache, which would otherwise supply the quality, is not consulted for it.
                qualities[i] = OPC_QUALITY_BAD;
                error = OPC_E_BADRIGHTS;
            } else if (SUCCEEDED(error)) {
                HRESULT cached = S_OK;
                CComVariant value;
                // Two results come back: error tells whether the cache could be asked, cached
                // tells how the sample itself fared. They are merged only after the active checks
                // below.
                error = item->GetCachedValueIfGood(&value, &qualities[i], &timeStamps[i], &cached);
                if (SUCCEEDED(error)) {
                    // An inactive item, or any item of an inactive group, is out of
                    // service whatever its cache holds: it may never have had a sample.
                    const HRESULT itemActive = groupActive == S_OK ? item->IsActive() : S_OK;
                    // In an inactive group the item is not asked, so itemActive stays S_OK and so
                    // does the error. An inactive item in an active group gets S_FALSE, which is a
                    // success code. Both get the out-of-service quality.
                    if (groupActive != S_OK || itemActive == S_FALSE) {
                        qualities[i] = OPC_QUALITY_OUT_OF_SERVICE;
                        error = itemActive;
                    } else {
                        error = FAILED(itemActive) ? itemActive : cached;
                    }
                    // The value is moved, not copied, and only when the cached sample is itself a
                    // success. An out-of-service item with a failed sample thus reports success
                    // with no value.
                    if (SUCCEEDED(error) && SUCCEEDED(cached)) value.Detach(&values[i]);
                }
            }
        }
        // Only real failures count here. An inactive item's S_FALSE leaves the batch result at
        // S_OK.
        if (FAILED(error)) result = S_FALSE;
    }
    return result;
}

// Shared by Read and ReadSync. It checks the arguments, reads from the cache or the device into
// work arrays, then builds the client's OPCITEMSTATE array. The out pointers are set only at the
// end, so each early return leaves them null.
HRESULT COPCGroup::ReadBody(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
                            HRESULT** ppErrors)
{
    if (ppItemValues) *ppItemValues = nullptr;
    if (ppErrors) *ppErrors = nullptr;
    CComPtr<IOPCTKScanner> scanner;
    {
        // The removed flag and the scanner are read under one lock, and the CComPtr keeps the
        // scanner alive after the lock is dropped. A removed group answers E_FAIL even when the
        // arguments are bad too.
        CReadLock lock(&m_groupLock);
        if (m_removed) return E_FAIL;
        scanner = m_scanner.load();
    }
    if (dwCount == 0 || !phServer || !ppItemValues || !ppErrors) return E_INVALIDARG;
    if (dwSource != OPC_DS_CACHE && dwSource != OPC_DS_DEVICE) return E_INVALIDARG;
    CCoTaskArray<OPCITEMSTATE> states(dwCount);
    CCoTaskArray<HRESULT> errors(dwCount);
    CItemValueArrays work(dwCount);
    if (!states || !errors || !work.Allocated()) return CountOutOfMemory(E_OUTOFMEMORY);
    // The states are initialised before the read because VariantCopy clears its destination first,
    // and clearing a VARIANT with random contents could free a wild pointer.
    for (DWORD i = 0; i < dwCount; ++i) InitItemState(states[i]);

    // This is the answer for a device read on a group without a scanner, since then neither branch
    // below runs.
    HRESULT hr = E_FAIL;
    if (dwSource == OPC_DS_CACHE)
        hr = ReadFromCache(dwCount, phServer, nullptr, work.clientHandles.Get(), work.timeStamps.Get(),
                           work.qualities.Get(), work.values.Get(), errors.Get());
    else if (scanner)
        // Unlocked: the device exchange and the wait for a pooled operation
        // must not hold up the group's other calls.
        hr = scanner->ExecuteRead(this, dwCount, phServer, nullptr, work.clientHandles.Get(), work.timeStamps.Get(),
                                  work.qualities.Get(), work.values.Get(), errors.Get());
    // A failure of the whole read gives the client no arrays at all. S_FALSE passes this test, and
    // the client then finds the failures item by item in the errors.
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < dwCount; ++i) {
        OPCITEMSTATE& state = states[i];
        const HRESULT copied = VariantCopy(&state.vDataValue, &work.values[i]);
        if (FAILED(copied)) {
            // A value that cannot be copied fails only its own item. The rest of the batch is
            // still delivered, with S_FALSE as the overall result.
            errors[i] = copied;
            hr = S_FALSE;
        }
        state.wQuality = work.qualities[i];
        state.ftTimeStamp = work.timeStamps[i];
        state.hClient = work.clientHandles[i];
    }
    NormalizeItemStateArray(dwCount, states.Get(), errors.Get(), FALSE);
    *ppItemValues = states.Detach();
    *ppErrors = errors.Detach();
    return hr;
}

STDMETHODIMP COPCGroup::Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
                             HRESULT** ppErrors)
{
    return CountedMethod(m_component.load(), kCounterRead, u"IOPCSyncIO::Read",
                         [&] { return ReadBody(dwSource, dwCount, phServer, ppItemValues, ppErrors); });
}

STDMETHODIMP COPCGroup::ReadSync(OPCDATASOURCE source, DWORD count, OPCHANDLE* serverHandles, OPCITEMSTATE** states,
                                 HRESULT** errors)
{
    // ReadSync counts the call itself and goes straight to ReadBody, where Read passes through
    // CountedMethod. A group without a component is still read, only not counted.
    if (IOPCComponentInternal* component = m_component) component->IncrementCounter(kCounterRead);
    return ReadBody(source, count, serverHandles, states, errors);
}

STDMETHODIMP COPCGroup::ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, VARIANT** ppvValues,
                                   WORD** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors)
{
    return CountedMethod(m_component.load(), kCounterReadMaxAge, u"IOPCSyncIO2::ReadMaxAge", [&]() -> HRESULT {
        if (ppvValues) *ppvValues = nullptr;
        if (ppwQualities) *ppwQualities = nullptr;
        if (ppftTimeStamps) *ppftTimeStamps = nullptr;
        if (ppErrors) *ppErrors = nullptr;
        if (dwCount == 0 || !phServer || !pdwMaxAge || !ppvValues || !ppwQualities || !ppftTimeStamps || !ppErrors)
            return E_INVALIDARG;
        std::vector<CComPtr<IOPCTKItem>> items;
        std::vector<IOPCTKItem*> raw;
        // Allocation failures are turned into an HRESULT here, because a C++ exception must not
        // cross a COM interface.
        try {
            items.resize(dwCount);
            raw.resize(dwCount);
        } catch (const std::bad_alloc&) {
            return CountOutOfMemory(E_OUTOFMEMORY);
        }
        for (DWORD i = 0; i < dwCount; ++i) {
            // The result is not tested because a handle that finds nothing leaves a null entry,
            // which ReadMaxAgeItems reports as OPC_E_INVALIDHANDLE for that item alone. The items
            // vector holds the references behind the raw pointers.
            GetItemByHandle(phServer[i], &items[i]);
            raw[i] = items[i];
        }
        return ReadMaxAgeItems(dwCount, raw.data(), pdwMaxAge, ppvValues, ppwQualities, ppftTimeStamps, ppErrors);
    });
}

STDMETHODIMP COPCGroup::ReadMaxAgeItems(DWORD count, IOPCTKItem** items, DWORD* maxAges, VARIANT** ppValues,
                                        WORD** ppQualities, FILETIME** ppTimeStamps, HRESULT** ppErrors)
{
    CComPtr<IOPCTKScanner> scanner;
    {
        CReadLock lock(&m_groupLock);
        if (m_removed) return E_FAIL;
        scanner = m_scanner.load();
    }
    if (count == 0 || !items || !maxAges || !ppValues || !ppQualities || !ppTimeStamps || !ppErrors)
        return E_INVALIDARG;
    *ppValues = nullptr;
    *ppQualities = nullptr;
    *ppTimeStamps = nullptr;
    *ppErrors = nullptr;
    CItemValueArrays out(count);
    if (!out.Allocated()) return CountOutOfMemory(E_OUTOFMEMORY);
    FILETIME now{};
    // The time is taken once, so all items are measured against the same moment however long the
    // loop takes.
    OsFileTimeNow(&now);
    HRESULT result = S_OK;
    CStaleRead stale;
    for (DWORD i = 0; i < count; ++i) {
        if (items[i] == nullptr) {
            out.errors[i] = OPC_E_INVALIDHANDLE;
            result = S_FALSE;
            continue;
        }
        CComVariant value;
        HRESULT hr =
            items[i]->IsCacheOlderThan(now, maxAges[i], &value, &out.qualities[i], &out.timeStamps[i], &out.errors[i]);
        if (FAILED(hr)) return hr;
        // S_OK means that the cached value is recent enough and has been filled in. Any other
        // success code sends the item to the device. With three items of which only the second is
        // stale, stale.targets becomes {1}.
        if (hr == S_OK) {
            value.Detach(&out.values[i]);
            continue;
        }
        stale.targets.push_back(i);
        stale.items.emplace_back(items[i]);
    }
    const HRESULT device = ReadStaleItems(
        scanner, this, stale, [&](DWORD i, OPCHANDLE, FILETIME time, WORD quality, VARIANT& value, HRESULT error) {
            out.qualities[i] = quality;
            out.timeStamps[i] = time;
            out.errors[i] = error;
            // The slot is cleared first, so an item that fails on the device ends up with an empty
            // value. VariantCopy runs only for a success.
            VariantClear(&out.values[i]);
            return SUCCEEDED(error) ? VariantCopy(&out.values[i], &value) : S_OK;
        });
    if (FAILED(device)) return device;
    // The S_FALSE of an earlier null item must survive a device read that went well, so the device
    // result can only lower the overall result.
    if (device == S_FALSE) result = S_FALSE;
    *ppValues = out.values.Detach();
    *ppQualities = out.qualities.Detach();
    *ppTimeStamps = out.timeStamps.Detach();
    *ppErrors = out.errors.Detach();
    return result;
}

// Reads all active items with one maximum age. Fresh values are packed at the front of the arrays
// and device results follow, so the order differs from m_items. With five items, one inactive, two
// fresh and two stale, filled ends at 2, the device results go to slots 2 and 3, and the count is
// 4.
HRESULT COPCGroup::RefreshMaxAgeItems(DWORD maxAge, DWORD* pCount, OPCHANDLE** ppClientHandles, VARIANT** ppValues,
                                      WORD** ppQualities, FILETIME** ppTimeStamps, HRESULT** ppErrors)
{
    CComPtr<IOPCTKScanner> scanner;
    CItemValueArrays out;
    DWORD filled = 0;
    CStaleRead stale;
    {
        CReadLock groupLock(&m_groupLock);
        if (m_removed) return E_FAIL;
        CReadLock itemLock(&m_itemLock);
        if (!pCount || !ppClientHandles || !ppValues || !ppQualities || !ppTimeStamps || !ppErrors) return E_INVALIDARG;
        *pCount = 0;
        *ppClientHandles = nullptr;
        *ppValues = nullptr;
        *ppQualities = nullptr;
        *ppTimeStamps = nullptr;
        *ppErrors = nullptr;
        scanner = m_scanner.load();
        // The arrays are sized for all items in the group, which is enough because each item takes
        // at most one slot.
        out = CItemValueArrays(DWORD(m_items.size()));
        if (!out.Allocated()) return CountOutOfMemory(E_OUTOFMEMORY);
        FILETIME now{};
        OsFileTimeNow(&now);
        for (const auto& [handle, item] : m_items) {
            HRESULT hr = item->IsActive();
            if (FAILED(hr)) return hr;
            if (hr != S_OK) continue;
            // For a stale item this slot is not kept: filled does not move, so the next active
            // item overwrites it, and the device read later supplies the stale item's handle.
            if (FAILED(hr = item->GetClientHandle(&out.clientHandles[filled]))) return hr;
            CComVariant value;
            hr = item->IsCacheOlderThan(now, maxAge, &value, &out.qualities[filled], &out.timeStamps[filled],
                                        &out.errors[filled]);
            if (FAILED(hr)) return hr;
            if (hr == S_OK) {
                value.Detach(&out.values[filled++]);
                continue;
            }
            // The slot is wiped because IsCacheOlderThan may have written to it and it will be
            // used again for another item.
            out.qualities[filled] = 0;
            out.timeStamps[filled] = FILETIME{};
            out.errors[filled] = S_OK;
            stale.items.push_back(item);
        }
    }
    // The device read runs without the group's locks.
    for (DWORD k = 0; k < stale.items.size(); ++k) stale.targets.push_back(filled + k);
    const HRESULT device =
        ReadStaleItems(scanner, this, stale,
                       [&](DWORD i, OPCHANDLE handle, FILETIME time, WORD quality, VARIANT& value, HRESULT error) {
                           out.clientHandles[i] = handle;
                           out.qualities[i] = quality;
                           out.timeStamps[i] = time;
                           out.errors[i] = error;
                           return SUCCEEDED(error) ? VariantCopy(&out.values[i], &value) : S_OK;
                       });
    if (FAILED(device)) return device;
    *pCount = filled + DWORD(stale.items.size());
    *ppClientHandles = out.clientHandles.Detach();
    *ppValues = out.values.Detach();
    *ppQualities = out.qualities.Detach();
    *ppTimeStamps = out.timeStamps.Detach();
    *ppErrors = out.errors.Detach();
    // Items that failed on the device do not show in this result. They are found in the errors
    // array.
    return S_OK;
}

// ---- Writes --------------------------------------------------------------------------------

STDMETHODIMP COPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors)
{
    return CountedMethod(m_component.load(), kCounterWrite, u"IOPCSyncIO::Write", [&]() -> HRESULT {
        if (ppErrors) *ppErrors = nullptr;
        CComPtr<IOPCTKScanner> scanner;
        {
            CReadLock lock(&m_groupLock);
            if (m_removed) return E_FAIL;
            scanner = m_scanner.load();
        }
        // The arguments are checked after the removed flag, as in ReadBody, so a removed group
        // answers E_FAIL whatever was passed.
        if (dwCount == 0 || !phServer || !pItemValues || !ppErrors) return E_INVALIDARG;
        if (!scanner) return E_FAIL;
        CCoTaskArray<HRESULT> errors(dwCount);
        if (!errors) return CountOutOfMemory(E_OUTOFMEMORY);
        // Unlocked: the device exchange must not hold up the group.
        const HRESULT hr = scanner->ExecuteWriteValues(this, dwCount, phServer, nullptr, pItemValues, errors.Get());
        // When the write as a whole fails the client gets no error array, and *ppErrors stays null
        // from the start of the call.
        if (FAILED(hr)) return hr;
        *ppErrors = errors.Detach();
        return hr;
    });
}

STDMETHODIMP COPCGroup::WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, HRESULT** ppErrors)
{
    return CountedMethod(m_component.load(), kCounterWriteVQT, u"IOPCSyncIO2::WriteVQT",
                         [&] { return WriteVQTItems(dwCount, phServer, pItemVQT, ppErrors); });
}

STDMETHODIMP COPCGroup::WriteVQTItems(DWORD count, OPCHANDLE* serverHandles, OPCITEMVQT* vqts, HRESULT** ppErrors)
{
    if (ppErrors) *ppErrors = nullptr;
    CComPtr<IOPCTKScanner> scanner;
    {
        CReadLock lock(&m_groupLock);
        if (m_removed) return E_FAIL;
        scanner = m_scanner.load();
    }
    if (count == 0 || !serverHandles || !vqts || !ppErrors) return E_INVALIDARG;
    if (!scanner) return E_FAIL;
    CCoTaskArray<HRESULT> errors(count);
    std::vector<CComVariant> values;
    // BOOL is an integer type, so these are ordinary vectors whose data() can be passed as a BOOL
    // array. A vector of bool packs its bits and has no such pointer.
    std::vector<BOOL> qualitySpecified, timeStampSpecified;
    std::vector<WORD> qualities;
    std::vector<FILETIME> timeStamps;
    try {
        values.resize(count);
        qualitySpecified.resize(count);
        timeStampSpecified.resize(count);
        qualities.resize(count);
        timeStamps.resize(count);
    } catch (const std::bad_alloc&) {
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    if (!errors) return CountOutOfMemory(E_OUTOFMEMORY);
    // ExecuteWrite receives the vector as a plain VARIANT array and steps through it by
    // sizeof(VARIANT). If CComVariant were larger, each element after the first would be read from
    // the wrong place.
    static_assert(sizeof(CComVariant) == sizeof(VARIANT));
    for (DWORD i = 0; i < count; ++i) {
        HRESULT hr = values[i].Copy(&vqts[i].vDataValue);
        // A value that cannot be copied fails the whole call, and since this loop ends before
        // ExecuteWrite starts, nothing has been written by then.
        if (FAILED(hr)) return hr;
        // The flags are copied beside the quality and time even when they are FALSE, so entry i of
        // every array describes the same item.
        qualitySpecified[i] = vqts[i].bQualitySpecified;
        qualities[i] = vqts[i].wQuality;
        timeStampSpecified[i] = vqts[i].bTimeStampSpecified;
        timeStamps[i] = vqts[i].ftTimeStamp;
    }
    const HRESULT hr =
        scanner->ExecuteWrite(this, count, serverHandles, nullptr, values.data(), qualitySpecified.data(),
                              qualities.data(), timeStampSpecified.data(), timeStamps.data(), errors.Get());
    if (FAILED(hr)) return hr;
    *ppErrors = errors.Detach();
    return hr;
}
