// The browse position of one DA server object: a stack of branch positions
// of its address space, the root first and the current branch last. Moving
// up releases the position left at once; enumerators hold positions of
// their own, so nothing else refers to it.
//
// Threads: any; m_lock (the server's browse lock, taken after the server
// lock) guards the stack. A position refers to the one above it, so
// positions are released deepest first.
#pragma once

#include <mutex>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "platform/com/ole/AtlCom.h"

class CBrowsePositions {
public:
    CBrowsePositions() = default;
    ~CBrowsePositions() { Reset(); }
    CBrowsePositions(const CBrowsePositions&) = delete;
    CBrowsePositions& operator=(const CBrowsePositions&) = delete;

    // Releases every position, then takes the address space's root (none
    // when addressSpace is null).
    HRESULT Attach(IOPCTKAddressSpace* addressSpace);
    void Reset();

    // E_FAIL at the root.
    HRESULT Up();
    // Into the child branch of that name; E_INVALIDARG for a leaf, an
    // unknown or a deleted branch, the position unchanged.
    HRESULT Down(LPCWSTR name);
    // To a fully qualified branch path; E_INVALIDARG when it does not
    // resolve or names a deleted branch, the position unchanged.
    HRESULT To(LPCWSTR path);
    HRESULT PopToRoot();

    // Runs body(address space, root, current) under the lock; E_FAIL while
    // no address space is attached.
    template <class Body> HRESULT With(Body&& body)
    {
        std::scoped_lock lock(m_lock);
        if (!m_addressSpace || m_stack.empty()) return E_FAIL;
        return body(m_addressSpace.p, m_stack.front(), m_stack.back());
    }

private:
    void ResetLocked();
    HRESULT UpLocked();
    // S_OK when the branch exists and was not deleted by the last load.
    HRESULT CheckBranchLocked(COPCBranchPos* position);

    std::mutex m_lock;
    CComPtr<IOPCTKAddressSpace> m_addressSpace;
    std::vector<COPCBranchPos*> m_stack;
};
