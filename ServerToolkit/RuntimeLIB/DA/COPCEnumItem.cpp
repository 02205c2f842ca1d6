/*
 * Walks a fixed list of items and returns their attributes in batches, as a COM enumerator. An
 * instance starts empty: SetItems hands it the list and puts the position at 0, while SetGroup
 * supplies the group that Clone needs to make another instance. Next and Skip move the same
 * position, which stays between 0 and the item count, and Reset takes it back to the start. Count
 * takes no lock itself and is called with m_lock held.
 */
#include "ServerToolkit/RuntimeLIB/DA/COPCEnumItem.h"

#include <algorithm>
#include <new>

#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/TaskMem.h"

namespace {

enum : DWORD {
    kCounterNext = 149,
    kCounterSkip = 150,
    kCounterReset = 151,
    kCounterClone = 152,
};

} // namespace

void COPCEnumItem::Count(DWORD counter)
{
    if (m_component) m_component->IncrementCounter(counter);
}

STDMETHODIMP COPCEnumItem::Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched)
{
    std::scoped_lock lock(m_lock);
    Count(kCounterNext);
    if (pceltFetched) *pceltFetched = 0;
    if (ppItemArray == nullptr) return E_INVALIDARG;
    *ppItemArray = nullptr;
    // Room for what can be fetched, not for what was asked: a huge celt
    // from a client must not become a huge allocation.
    const DWORD left = DWORD(m_items.size()) - m_position;
    const DWORD room = std::min<DWORD>(celt, left);
    // At least one record is allocated, so a call at the end of the list still returns an array to
    // free. With 5 items, position 3 and celt 10, room is 2 and the result S_FALSE.
    auto* records =
        static_cast<OPCITEMATTRIBUTES*>(CoTaskMemAlloc(sizeof(OPCITEMATTRIBUTES) * std::max<DWORD>(room, 1)));
    if (records == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
    DWORD filled = 0;
    while (filled < room) {
        HRESULT hr = m_items[m_position]->GetAttributes(&records[filled]);
        // The position moves even when the item fails, so the following call resumes behind that
        // item. The failing call itself returns a null array and a count of 0.
        ++m_position;
        if (FAILED(hr)) {
            for (DWORD i = 0; i < filled; ++i) FreeItemAttributes(records[i]);
            CoTaskMemFree(records);
            return hr;
        }
        ++filled;
    }
    *ppItemArray = records;
    if (pceltFetched) *pceltFetched = filled;
    return filled == celt ? S_OK : S_FALSE;
}

STDMETHODIMP COPCEnumItem::Skip(ULONG celt)
{
    std::scoped_lock lock(m_lock);
    Count(kCounterSkip);
    const DWORD left = DWORD(m_items.size()) - m_position;
    const DWORD skipped = std::min<DWORD>(celt, left);
    m_position += skipped;
    return skipped == celt ? S_OK : S_FALSE;
}

STDMETHODIMP COPCEnumItem::Reset()
{
    std::scoped_lock lock(m_lock);
    Count(kCounterReset);
    m_position = 0;
    return S_OK;
}

STDMETHODIMP COPCEnumItem::Clone(IEnumOPCItemAttributes** ppEnum)
{
    std::scoped_lock lock(m_lock);
    Count(kCounterClone);
    if (ppEnum == nullptr) return E_INVALIDARG;
    *ppEnum = nullptr;
    if (!m_group) return E_FAIL;
    CComPtr<IUnknown> made;
    HRESULT hr = m_group->CreateItemEnumeratorObject(&made);
    if (FAILED(hr)) return hr;
    CComQIPtr<IOPCTKEnumItem> clone(made);
    if (!clone) return E_NOINTERFACE;
    // SetItems puts the clone's position at 0 and SetPosition clamps to the clone's item count, so
    // the items have to be set before the position.
    std::vector<IOPCTKItem*> items;
    for (const auto& item : m_items) items.push_back(item);
    // No component: a clone's calls are not counted.
    if (FAILED(hr = clone->SetItems(DWORD(items.size()), items.data())) ||
        FAILED(hr = clone->SetPosition(m_position)) || FAILED(hr = clone->SetGroup(m_group)))
        return hr;
    return clone->QueryInterface(IID_IEnumOPCItemAttributes, reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP COPCEnumItem::SetItems(DWORD count, IOPCTKItem** items)
{
    if (count != 0 && items == nullptr) return E_INVALIDARG;
    // The new references are taken before the lock, so running out of memory leaves the current
    // list and position untouched.
    std::vector<CComPtr<IOPCTKItem>> held;
    try {
        held.assign(items, items + count);
    } catch (const std::bad_alloc&) {
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    std::vector<CComPtr<IOPCTKItem>> previous;
    {
        std::scoped_lock lock(m_lock);
        previous.swap(m_items);
        m_items.swap(held);
        m_position = 0;
    }
    return S_OK; // the previous items are released after the lock
}

STDMETHODIMP COPCEnumItem::SetPosition(DWORD position)
{
    std::scoped_lock lock(m_lock);
    m_position = std::min<DWORD>(position, DWORD(m_items.size()));
    return S_OK;
}

STDMETHODIMP COPCEnumItem::SetGroup(IOPCTKGroup* group)
{
    // Declared before the lock and so destroyed after it: if this is the last reference, the group
    // is not torn down while m_lock is held.
    CComPtr<IOPCTKGroup> previous;
    std::scoped_lock lock(m_lock);
    previous = m_group;
    m_group = group;
    return S_OK;
}

STDMETHODIMP COPCEnumItem::SetComponent(IOPCComponentInternal* component)
{
    std::scoped_lock lock(m_lock);
    m_component = component;
    return S_OK;
}
