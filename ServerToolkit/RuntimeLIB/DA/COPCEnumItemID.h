// The item-ID enumerator of IOPCBrowseServerAddressSpace::BrowseOPCItemIDs:
// lists the child branches, the leaves or (flat) the item IDs of every leaf
// below one branch, filtered by name, data type, access rights and, with
// "$$ALARM:" in front of the name filter, by the items' alarm flag. Names
// are fetched from the address space as Next asks for them and cached, so
// Reset replays them without asking again.
//
// The enumerator holds positions of its own (its start branch with the
// branches above it, its root, its walk): the server's browse positions may
// be reset or released while it lives, by a reload or by the server going.
//
// Threads: any; m_lock serialises every call. The address space takes its
// tree lock itself.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKEnumItemID.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/OpcDa.h"

class COPCLeafPos;

class COPCEnumItemID : public CComObjectRootEx<CComMultiThreadModel>, public IEnumString, public IOPCTKEnumItemID {
public:
    COPCEnumItemID() = default;
    ~COPCEnumItemID() override;

    BEGIN_COM_MAP(COPCEnumItemID)
    COM_INTERFACE_ENTRY(IEnumString)
    COM_INTERFACE_ENTRY(IOPCTKEnumItemID)
    END_COM_MAP()

    // A new enumerator as its internal face.
    static HRESULT Create(IOPCTKEnumItemID** enumerator);

    // IOPCTKEnumItemID (Next and Reset are IEnumString's)
    STDMETHOD(SetAccessRightsFilter)(DWORD mask) override;
    STDMETHOD(SetAddressSpace)(IOPCTKAddressSpace* addressSpace) override;
    STDMETHOD(SetBrowseFilterType)(DWORD type) override;
    STDMETHOD(SetDataTypeFilter)(VARTYPE type) override;
    STDMETHOD(SetNameFilter)(LPCWSTR filter) override;
    STDMETHOD(SetPosition)(COPCBranchPos* position) override;
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) override;

    // IEnumString
    STDMETHOD(Next)(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) override;
    STDMETHOD(Skip)(ULONG celt) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(Clone)(IEnumString** ppenum) override;

private:
    enum class Walk { NotStarted, InProgress, Finished };

    void Count(DWORD counterId);
    // Releases every position of the walk and the cached names.
    void DiscardWalkLocked();
    // Discards the walk and starts over with a root position of its own.
    HRESULT RestartLocked();
    HRESULT GetNextNameLocked(std::u16string& name);
    HRESULT FetchNextNameLocked(std::u16string& name);
    // Candidates: the next child branch (type 1) or the next leaf (2, 3).
    HRESULT AdvanceBranchLocked();
    HRESULT AdvanceLeafLocked();
    // Flat listing: the next branch of the subtree whose leaves come next.
    HRESULT AdvanceFlatBranchLocked();
    HRESULT BranchPassesLocked(bool alarmsOnly, const std::u16string& filter, bool* passes);
    HRESULT LeafPassesLocked(bool alarmsOnly, const std::u16string& filter, bool* passes);
    COPCBranchPos* StartLocked() const { return m_startPath.empty() ? nullptr : m_startPath.back(); }
    void ReleasePath(std::vector<COPCBranchPos*>& path);

    std::mutex m_lock;
    CComPtr<IOPCComponentInternal> m_component;
    CComPtr<IOPCTKAddressSpace> m_addressSpace;
    DWORD m_organization = OPC_NS_HIERARCHIAL;
    // The start branch and the branches above it, root first: the enumerator's own.
    std::vector<COPCBranchPos*> m_startPath;
    COPCBranchPos* m_root = nullptr;
    DWORD m_browseType = OPC_FLAT;
    std::u16string m_nameFilter;
    VARTYPE m_dataType = VT_EMPTY;
    DWORD m_accessRights = 0;

    std::vector<std::u16string> m_names;
    size_t m_cursor = 0;
    bool m_noMoreNames = false;
    bool m_endOfNext = false;

    Walk m_leafWalk = Walk::NotStarted;
    Walk m_branchWalk = Walk::NotStarted;
    COPCLeafPos* m_leaf = nullptr;
    // Type 1: the current child branch alone; flat: the branches from below
    // the start down to the one whose leaves are listed.
    std::vector<COPCBranchPos*> m_walk;
};
