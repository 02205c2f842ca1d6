/*
 * Gives a folder its text and its simulation setting, both read under the tree lock, with
 * simulation inherited from enclosing folders.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryFolder.h"

#include "ServerToolkit/RuntimeLIB/addressspace/public/ItemIDSyntax.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"

STDMETHODIMP COPCMemoryFolder::GetFolderText(LPWSTR* text)
{
    if (text == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    return StringToCoTaskMem(m_text, text);
}

STDMETHODIMP COPCMemoryFolder::GetSimulate(DWORD* simulate)
{
    if (simulate == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    *simulate = m_simulate;
    return S_OK;
}

// A setting of 0 defers to the parent: a folder with 0 inside one with 1 is simulated. The walk
// ends with S_FALSE at a node without a parent or below a parent that is no folder.
STDMETHODIMP COPCMemoryFolder::IsSimulated()
{
    CReadLock lock(TreeLock());
    if (m_simulate != 0) return S_OK;
    if (m_parent == nullptr) return S_FALSE;
    CComPtr<IOPCTKFolder> parent;
    if (FAILED(m_parent->QueryInterface(&parent))) return S_FALSE;
    return parent->IsSimulated();
}

COPCMemoryNode::ItemIDSyntax COPCMemoryFolder::GetItemIDSyntax() const
{
    return itemid::PlainBranchSyntax(*this);
}
