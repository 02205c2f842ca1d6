/*
 * A tree leaf that stands for one counter of a component and makes the tags that read it.
 * SetComponent and SetCounterId supply the two values first, and CreateTag then hands both on to
 * the COPCCounterTag it makes.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/COPCCounterLeaf.h"

#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/scanner/COPCCounterTag.h"

COPCCounterLeaf::COPCCounterLeaf()
{
    m_canonicalType = VT_UI4;
    m_secondType = VT_UI4;
    m_accessRights = 1;
}

STDMETHODIMP COPCCounterLeaf::SetComponent(IOPCComponentInternal* component)
{
    m_component = component;
    return S_OK;
}

STDMETHODIMP COPCCounterLeaf::SetCounterId(LONG counterId)
{
    m_counterId = counterId;
    if (counterId == kClearedTimeId) {
        // Held across both calls so that no reader finds one type already VT_DATE and the other
        // still VT_UI4.
        CWriteLock lock(TreeLock());
        SetDataType(0, VT_DATE);
        SetDataType(1, VT_DATE);
    }
    return S_OK;
}

STDMETHODIMP COPCCounterLeaf::CreateTag(DWORD, COPCBranchPos**, IOPCTKTag** tag)
{
    if (tag == nullptr) return E_POINTER;
    *tag = nullptr;
    CComObject<COPCCounterTag>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<COPCCounterTag>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    // CreateInstance returns the object without a reference; this one destroys it on the early
    // returns below.
    CComPtr<IUnknown> made(object->GetUnknown());
    if (FAILED(hr = object->SetComponentManager(m_component ? m_component->GetThis() : nullptr))) return hr;
    if (FAILED(hr = object->SetCounterId(m_counterId))) return hr;
    return made->QueryInterface(IID_IOPCTKTag, reinterpret_cast<void**>(tag));
}
