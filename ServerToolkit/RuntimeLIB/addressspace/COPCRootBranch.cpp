/*
 * Answers for the top of the tree: path and separator are empty texts, whatever handles come in.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/COPCRootBranch.h"

#include "ServerToolkit/RuntimeLIB/addressspace/public/ItemIDSyntax.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"

STDMETHODIMP COPCRootBranch::GetPath(COPCBranchHandle*, COPCBranchHandle*, LPWSTR* path)
{
    if (path == nullptr) return E_POINTER;
    return StringToCoTaskMem(u"", path);
}

STDMETHODIMP COPCRootBranch::GetSeparator(LPWSTR* separator)
{
    return StringToCoTaskMem(u"", separator);
}

STDMETHODIMP COPCRootBranch::IsRoot()
{
    return S_OK;
}

COPCMemoryNode::ItemIDSyntax COPCRootBranch::GetItemIDSyntax() const
{
    static_assert(itemid::kKeepsBranchOperations<COPCRootBranch, COPCRootBranch>);
    // An object that fails the IsObjectOf test, even though it is a COPCRootBranch, gets
    // kOperations instead of kRoot.
    return itemid::IsObjectOf<COPCRootBranch>(*this) ? ItemIDSyntax::kRoot : ItemIDSyntax::kOperations;
}
