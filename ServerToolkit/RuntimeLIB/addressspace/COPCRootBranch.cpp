#include "ServerToolkit/RuntimeLIB/addressspace/COPCRootBranch.h"

#include "ServerToolkit/RuntimeLIB/helpers/StringHelpers.h"

STDMETHODIMP COPCRootBranch::GetPath(COPCBranchHandle*, COPCBranchHandle*, LPWSTR* path)
{
    if (path == nullptr) return E_POINTER;
    return StringToCoTaskMem(u"", path);
}

STDMETHODIMP COPCRootBranch::GetSeparator(LPWSTR* separator) { return StringToCoTaskMem(u"", separator); }

STDMETHODIMP COPCRootBranch::IsRoot() { return S_OK; }
