/*
 * Gives a branch class its owner and builds the leaves that go below it. CreateLeaf gets a bare
 * object from CreateLeafObject and then sets its name, rights and types; adding it to the branch
 * is left to the caller.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCClassBranch.h"

#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryLeaf.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"

namespace {
CInstanceCounter g_classBranches;
}

COPCClassBranch::COPCClassBranch()
{
    g_classBranches.Construct();
}

COPCClassBranch::~COPCClassBranch()
{
    g_classBranches.Destruct();
}

LONG COPCClassBranch::GetLiveCount()
{
    return g_classBranches.Live();
}
LONG COPCClassBranch::GetTotalCount()
{
    return g_classBranches.Total();
}

// The owner is stored before the two hooks run, under the tree's write lock, and stays set if a
// hook fails. A null owner runs no hooks.
STDMETHODIMP COPCClassBranch::SetOwner(IOPCTKNodeMap* owner)
{
    CWriteLock lock(TreeLock());
    m_owner = owner;
    if (owner == nullptr) return S_OK;
    HRESULT hr = OnOwnerAttached();
    if (SUCCEEDED(hr)) hr = OnOwnerAttachedLate();
    return hr;
}

HRESULT COPCClassBranch::CreateLeaf(LPCWSTR name, VARTYPE canonicalType, VARTYPE secondType, DWORD accessRights,
                                    IOPCTKLeaf** leaf)
{
    if (leaf == nullptr) return E_POINTER;
    *leaf = nullptr;
    // Holds the only reference until Detach, so a failed step frees the half-built leaf and the
    // caller's pointer stays null.
    CComPtr<IOPCTKLeaf> made;
    HRESULT hr = CreateLeafObject(&made);
    if (FAILED(hr)) return hr;
    CComPtr<IOPCTKNode> node;
    hr = made.QueryInterface(&node);
    if (SUCCEEDED(hr)) hr = node->SetName(name);
    if (SUCCEEDED(hr)) hr = made->SetAccessRights(accessRights);
    if (SUCCEEDED(hr)) hr = made->SetDataType(0, canonicalType);
    if (SUCCEEDED(hr)) hr = made->SetDataType(1, secondType);
    if (FAILED(hr)) return hr;
    *leaf = made.Detach();
    return S_OK;
}

HRESULT COPCClassBranch::CreateLeafObject(IOPCTKLeaf** leaf)
{
    if (leaf == nullptr) return E_POINTER;
    *leaf = nullptr;
    CComObject<COPCMemoryLeaf>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<COPCMemoryLeaf>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    // A new CComObject starts with no references; this one frees it if QueryInterface fails.
    CComPtr<IUnknown> keep(object->GetUnknown());
    return object->QueryInterface(leaf);
}
