/*
 * Moves a DA browse position through an address space by pushing and popping counted branch
 * positions. The public methods take m_lock and leave shared steps to the Locked helpers, because
 * the mutex is not re-entrant. Attach has to supply a root before a move can succeed, and new
 * positions are checked before the stack is touched.
 */
#include "ServerToolkit/RuntimeLIB/DA/CBrowsePositions.h"

#include "platform/com/oleaut/TaskMem.h"

namespace {

constexpr DWORD kFlagDeleted = 0x1;

} // namespace

HRESULT CBrowsePositions::Attach(IOPCTKAddressSpace* addressSpace)
{
    std::scoped_lock lock(m_lock);
    // Has to come before the switch: the old positions go back through m_addressSpace, which must
    // still be the one that gave them out.
    ResetLocked();
    m_addressSpace = addressSpace;
    if (!addressSpace) return S_OK;
    COPCBranchPos* root = nullptr;
    HRESULT hr = addressSpace->GetRootBranchPos(&root);
    if (FAILED(hr)) return hr;
    m_stack.push_back(root);
    return S_OK;
}

void CBrowsePositions::Reset()
{
    std::scoped_lock lock(m_lock);
    ResetLocked();
}

void CBrowsePositions::ResetLocked()
{
    // A non-empty stack implies that m_addressSpace is set, so the pointer is not used when
    // nothing was ever attached.
    while (!m_stack.empty()) {
        m_addressSpace->ReleaseBranchPos(m_stack.back());
        m_stack.pop_back();
    }
}

HRESULT CBrowsePositions::CheckBranchLocked(COPCBranchPos* position)
{
    DWORD flags = 0;
    // A position whose flags cannot be read is treated like a deleted one.
    if (FAILED(m_addressSpace->GetBranchFlags(position, &flags)) || (flags & kFlagDeleted) != 0) return E_INVALIDARG;
    return S_OK;
}

HRESULT CBrowsePositions::Up()
{
    std::scoped_lock lock(m_lock);
    return UpLocked();
}

HRESULT CBrowsePositions::UpLocked()
{
    // The root stays: with one entry left there is nothing above to move to.
    if (m_stack.size() < 2) return E_FAIL;
    m_addressSpace->ReleaseBranchPos(m_stack.back());
    m_stack.pop_back();
    return S_OK;
}

HRESULT CBrowsePositions::PopToRoot()
{
    std::scoped_lock lock(m_lock);
    if (m_stack.empty()) return E_FAIL;
    while (m_stack.size() > 1) UpLocked();
    return S_OK;
}

HRESULT CBrowsePositions::Down(LPCWSTR name)
{
    std::scoped_lock lock(m_lock);
    if (m_stack.empty()) return E_FAIL;
    // Branches only: a leaf is no place to browse to.
    COPCBranchPos* child = nullptr;
    if (FAILED(m_addressSpace->FindChildBranchPos(m_stack.back(), name ? name : u"", &child))) return E_INVALIDARG;
    if (FAILED(CheckBranchLocked(child))) {
        // The lookup handed out a position that is not on the stack yet, so a refusal has to give
        // it back here.
        m_addressSpace->ReleaseBranchPos(child);
        return E_INVALIDARG;
    }
    m_stack.push_back(child);
    return S_OK;
}

HRESULT CBrowsePositions::To(LPCWSTR path)
{
    std::scoped_lock lock(m_lock);
    if (m_stack.empty()) return E_FAIL;
    DWORD count = 0;
    COPCBranchPos** list = nullptr;
    if (FAILED(m_addressSpace->ResolveBranchPath(path, &count, &list)) || count == 0) {
        CoTaskMemFree(list);
        return E_INVALIDARG;
    }
    std::vector<COPCBranchPos*> positions(list, list + count);
    // Frees only the array; the positions in it now belong to the vector.
    CoTaskMemFree(list);
    if (FAILED(CheckBranchLocked(positions.back()))) {
        for (auto it = positions.rbegin(); it != positions.rend(); ++it) m_addressSpace->ReleaseBranchPos(*it);
        return E_INVALIDARG;
    }
    // The resolved chain, its own root included, replaces the whole stack:
    // each of its positions refers to the one before it.
    ResetLocked();
    m_stack = std::move(positions);
    return S_OK;
}
