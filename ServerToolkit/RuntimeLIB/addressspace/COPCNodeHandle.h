// The common form of branch and leaf handles: a cursor on one child of a
// branch (Itf says which map) as reached through a chain of parent handles.
// Once the branch's own children are used up, the handle moves on into the
// linked branch and carries that branch's handle as its inner handle.
//
// A handle belongs to the one position that holds it and is not locked
// itself; walking the branch's map takes TreeLock. The handle holds its
// branch and its current child, so that it stays valid when the child is
// deleted and leaves the map: the next step continues after its key.
#pragma once

#include <algorithm>
#include <memory>
#include <new>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryBranch.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "platform/opc/OpcError.h"

class COPCBranchHandle;

template <class Itf, class Self> class COPCNodeHandle {
public:
    COPCNodeHandle(COPCMemoryBranch* branch, COPCBranchHandle* parentHandle, IOPCTKBranch* link)
        : m_branchRef(branch), m_parentHandle(parentHandle), m_link(link)
    {
    }
    virtual ~COPCNodeHandle() = default;
    COPCNodeHandle(const COPCNodeHandle&) = delete;
    COPCNodeHandle& operator=(const COPCNodeHandle&) = delete;

    // The handle through which the branch of this handle was reached; null
    // for the root and once the handle forgot its path.
    COPCBranchHandle* ParentHandle() const { return m_parentHandle; }
    // The handles of the path above are going while this one stays (a tag
    // keeps its leaf's handle alone): it must not name them any longer. Its
    // node and its place stay; the path of its node is no longer known.
    void ForgetPath()
    {
        m_parentHandle = nullptr;
        if (m_inner) m_inner->ForgetPath();
    }

    // Places the handle on an entry of its branch's map; at the end of the
    // map it moves into the link (0xC0040402 when the link has no child).
    HRESULT PlaceLocked(typename ChildMap<Itf>::iterator position)
    {
        if (position != Branch()->template Children<Itf>().end()) {
            m_key = CChildKey{position->Name(), position->serial};
            m_child = position->child;
            return S_OK;
        }
        return EnterLinkLocked();
    }
    // Makes the handle delegated around a handle of the linked branch.
    void Delegate(std::unique_ptr<Self> inner)
    {
        m_inner = std::move(inner);
        m_child.Release();
    }

    // Moves to the next child that is not deleted; 0xC0040402 at the end.
    HRESULT Next()
    {
        if (m_inner) return m_inner->Next();
        CReadLock lock(TreeLock());
        return NextOwnLocked();
    }

    // An independent copy on the same child.
    HRESULT Clone(Self** copy) const
    {
        if (copy == nullptr) return E_POINTER;
        *copy = nullptr;
        std::unique_ptr<Self> result(new (std::nothrow) Self(Branch(), m_parentHandle, m_link));
        if (!result) return CountOutOfMemory(E_OUTOFMEMORY);
        {
            CReadLock lock(TreeLock());
            result->m_key = m_key;
            result->m_child = m_child;
        }
        if (m_inner) {
            Self* inner = nullptr;
            HRESULT hr = m_inner->Clone(&inner);
            if (FAILED(hr)) return hr;
            result->m_inner.reset(inner);
        }
        *copy = result.release();
        return S_OK;
    }

    // A copy moved to the next child; this handle is untouched.
    HRESULT CloneAndNext(Self** next) const
    {
        if (next == nullptr) return E_POINTER;
        *next = nullptr;
        Self* copy = nullptr;
        HRESULT hr = Clone(&copy);
        if (FAILED(hr)) return hr;
        std::unique_ptr<Self> owned(copy);
        hr = owned->Next();
        if (FAILED(hr)) return hr;
        *next = owned.release();
        return S_OK;
    }

    // The child with a reference.
    HRESULT GetNode(Itf** node) const
    {
        if (node == nullptr) return E_POINTER;
        if (m_inner) return m_inner->GetNode(node);
        CReadLock lock(TreeLock());
        *node = m_child;
        if (m_child == nullptr) return E_FAIL;
        m_child->AddRef();
        return S_OK;
    }

private:
    // The one step of the own map: the next child not deleted after the
    // current key, then the link.
    HRESULT NextOwnLocked()
    {
        auto& children = Branch()->template Children<Itf>();
        auto position = m_key.serial != 0 ? std::upper_bound(children.begin(), children.end(), m_key, CChildEntryLess())
                                          : children.end();
        Branch()->template SkipDeletedLocked<Itf>(position);
        return PlaceLocked(position);
    }

    HRESULT EnterLinkLocked()
    {
        m_key = CChildKey{};
        m_child.Release();
        if (m_link == nullptr) return OPC_E_NOBUFFERING;
        Self* inner = nullptr;
        HRESULT hr;
        if constexpr (std::is_same_v<Itf, IOPCTKBranch>)
            hr = m_link->FirstBranch(m_parentHandle, &inner);
        else
            hr = m_link->FirstLeaf(m_parentHandle, &inner);
        if (FAILED(hr)) return hr;
        m_inner.reset(inner);
        return hr;
    }

    // Only memory branches make handles: the reference held is the branch.
    COPCMemoryBranch* Branch() const { return static_cast<COPCMemoryBranch*>(m_branchRef.p); }

    CComPtr<IOPCTKBranch> m_branchRef;
    COPCBranchHandle* m_parentHandle;
    CComPtr<IOPCTKBranch> m_link;
    CChildKey m_key;
    CComPtr<Itf> m_child;
    std::unique_ptr<Self> m_inner;
};
