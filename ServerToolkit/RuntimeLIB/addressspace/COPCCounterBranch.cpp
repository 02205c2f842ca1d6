/*
 * Builds counter leaves, completing each one before it joins the branch, and turns the visibility
 * setting into a browse flag.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/COPCCounterBranch.h"

#include "ServerToolkit/RuntimeLIB/addressspace/COPCCounterLeaf.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeMap.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"

STDMETHODIMP COPCCounterBranch::CreateCounterLeaf(IOPCComponentInternal* component, LONG counterId, LPCWSTR name)
{
    CComObject<COPCCounterLeaf>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<COPCCounterLeaf>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    // Takes the first reference, so each early return below frees the leaf.
    CComPtr<IUnknown> leaf(object->GetUnknown());
    CComPtr<IOPCTKNodeMap> owner;
    if (FAILED(hr = GetOwner(&owner))) return hr;
    if (FAILED(hr = object->SetName(name)) || FAILED(hr = object->SetOwner(owner)) ||
        FAILED(hr = object->SetParent(this)))
        return hr;
    // The id kClearCountersId gets 2, the OPC writable bit alone; other counters get 1, readable.
    if (FAILED(hr = object->SetAccessRights(counterId == COPCCounterLeaf::kClearCountersId ? 2 : 1))) return hr;
    if (FAILED(hr = object->SetComponent(component)) || FAILED(hr = object->SetCounterId(counterId))) return hr;
    return AddLeafNode(leaf);
}

STDMETHODIMP COPCCounterBranch::SetVisible(DWORD visible)
{
    m_visible = visible;
    return S_OK;
}

STDMETHODIMP COPCCounterBranch::GetFlags(DWORD* flags)
{
    HRESULT hr = COPCMemoryBranch::GetFlags(flags);
    // Adds to the base flags, so the base call must succeed first.
    if (SUCCEEDED(hr) && m_visible == 0) *flags |= kHiddenFlag;
    return hr;
}

// Does nothing on purpose, so neither this branch nor anything below it is marked through this
// call.
STDMETHODIMP COPCCounterBranch::ApplyToSubtree(BOOL, BOOL)
{
    return S_OK;
}
