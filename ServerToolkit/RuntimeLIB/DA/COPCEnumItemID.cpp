/*
 * Lists names from an address space one at a time, keeping those that pass the filters. Next and
 * Skip both pull from GetNextNameLocked, which replays cached names and only then has
 * FetchNextNameLocked move the branch or leaf walk on until a candidate passes. Each setter except
 * SetComponent finishes with RestartLocked, which drops the walk and the cache, so names found
 * under an old filter do not mix with new ones. An address space and then a start position have to
 * be set before there is anything to list.
 */
#include "ServerToolkit/RuntimeLIB/DA/COPCEnumItemID.h"

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

enum : DWORD {
    kCounterNext = 86,
    kCounterSkip = 87,
    kCounterReset = 88,
    kCounterClone = 89,
};

// A name filter with this prefix lists only data items that generate alarms
// (flag 0x10) and that the last load did not delete (flag 1).
constexpr std::u16string_view kAlarmFilterPrefix = u"$$ALARM:";
constexpr DWORD kFlagDeleted = 0x1;
constexpr DWORD kFlagAlarms = 0x10;

} // namespace

COPCEnumItemID::~COPCEnumItemID()
{
    // The positions have to go back while m_addressSpace is still held; the member pointers are
    // released only after this body.
    DiscardWalkLocked();
    ReleasePath(m_startPath);
}

HRESULT COPCEnumItemID::Create(IOPCTKEnumItemID** enumerator)
{
    *enumerator = nullptr;
    CComObject<COPCEnumItemID>* object = nullptr;
    HRESULT hr = CComObject<COPCEnumItemID>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    CComPtr<IOPCTKEnumItemID> face(object);
    *enumerator = face.Detach();
    return S_OK;
}

void COPCEnumItemID::Count(DWORD counterId)
{
    if (m_component) m_component->IncrementCounter(counterId);
}

void COPCEnumItemID::ReleasePath(std::vector<COPCBranchPos*>& path)
{
    // Deepest first: a position refers to the one above it.
    for (auto it = path.rbegin(); it != path.rend(); ++it) m_addressSpace->ReleaseBranchPos(*it);
    path.clear();
}

void COPCEnumItemID::DiscardWalkLocked()
{
    if (m_addressSpace) {
        if (m_leaf) m_addressSpace->ReleaseLeafPos(m_leaf);
        ReleasePath(m_walk);
        if (m_root) m_addressSpace->ReleaseBranchPos(m_root);
    }
    m_leaf = nullptr;
    m_root = nullptr;
    m_names.clear();
    m_noMoreNames = false;
    m_endOfNext = false;
}

HRESULT COPCEnumItemID::RestartLocked()
{
    DiscardWalkLocked();
    m_cursor = 0;
    m_leafWalk = Walk::NotStarted;
    m_branchWalk = Walk::NotStarted;
    // Having no address space yet is not an error, so a filter may be set before it. The start
    // path is left alone and serves the new walk.
    return m_addressSpace ? m_addressSpace->GetRootBranchPos(&m_root) : S_OK;
}

// ---- Setters ---------------------------------------------------------------------

STDMETHODIMP COPCEnumItemID::SetAccessRightsFilter(DWORD mask)
{
    std::scoped_lock lock(m_lock);
    m_accessRights = mask;
    return RestartLocked();
}

STDMETHODIMP COPCEnumItemID::SetAddressSpace(IOPCTKAddressSpace* addressSpace)
{
    if (addressSpace == nullptr) return E_INVALIDARG;
    DWORD organization = 0;
    HRESULT hr = addressSpace->QueryOrganization(&organization);
    if (FAILED(hr)) return hr;
    std::scoped_lock lock(m_lock);
    // Positions go back to the address space that issued them, so walk and start path are released
    // before the pointer changes. The new space therefore has no start branch until SetPosition is
    // called.
    DiscardWalkLocked();
    if (m_addressSpace) ReleasePath(m_startPath);
    m_addressSpace = addressSpace;
    m_organization = organization;
    hr = RestartLocked();
    if (FAILED(hr)) m_addressSpace.Release();
    return hr;
}

STDMETHODIMP COPCEnumItemID::SetBrowseFilterType(DWORD type)
{
    std::scoped_lock lock(m_lock);
    // In a flat address space whatever type was asked for, even an invalid one, becomes OPC_LEAF.
    // The organization is known only after SetAddressSpace, which therefore has to come first.
    if (m_organization == OPC_NS_FLAT) type = OPC_LEAF;
    if (type != OPC_BRANCH && type != OPC_LEAF && type != OPC_FLAT) return E_INVALIDARG;
    m_browseType = type;
    return RestartLocked();
}

STDMETHODIMP COPCEnumItemID::SetDataTypeFilter(VARTYPE type)
{
    std::scoped_lock lock(m_lock);
    m_dataType = type;
    return RestartLocked();
}

STDMETHODIMP COPCEnumItemID::SetNameFilter(LPCWSTR filter)
{
    std::scoped_lock lock(m_lock);
    m_nameFilter = TextOrEmpty(filter);
    return RestartLocked();
}

STDMETHODIMP COPCEnumItemID::SetPosition(COPCBranchPos* position)
{
    if (position == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    if (!m_addressSpace || m_root == nullptr) return E_UNEXPECTED;
    // The position's path, resolved anew into positions of our own.
    LPWSTR itemId = nullptr;
    // The given position is turned into its item ID and the ID resolved again, so the caller's
    // position is not kept. Both steps come before anything is discarded: if one fails, the
    // current walk and start stay as they were.
    HRESULT hr = m_addressSpace->GetBranchItemID(m_root, position, &itemId);
    if (FAILED(hr)) return hr;
    const std::u16string path = StringFromCoTaskMem(itemId);
    DWORD count = 0;
    COPCBranchPos** list = nullptr;
    hr = m_addressSpace->ResolveBranchPath(path.c_str(), &count, &list);
    if (FAILED(hr)) return hr;
    DiscardWalkLocked();
    ReleasePath(m_startPath);
    m_startPath.assign(list, list + count);
    // Only the array is freed; the positions in it now belong to m_startPath and are given back by
    // ReleasePath.
    CoTaskMemFree(list);
    return RestartLocked();
}

STDMETHODIMP COPCEnumItemID::SetComponent(IOPCComponentInternal* component)
{
    std::scoped_lock lock(m_lock);
    m_component = component;
    return S_OK;
}

// ---- Producing names ---------------------------------------------------------------

HRESULT COPCEnumItemID::GetNextNameLocked(std::u16string& name)
{
    // After Reset the cursor is below the cache size and names come from the cache. With 3 cached
    // names and the end already reached, the first three calls replay them and the fourth stops at
    // m_noMoreNames without asking the address space.
    if (m_cursor < m_names.size()) {
        name = m_names[m_cursor++];
        return S_OK;
    }
    if (m_noMoreNames) return E_FAIL;
    HRESULT hr = FetchNextNameLocked(name);
    // Any failure, not only the end of the walk, closes the list until a setter restarts it.
    if (FAILED(hr)) {
        m_noMoreNames = true;
        return hr;
    }
    m_names.push_back(name);
    m_cursor = m_names.size();
    return S_OK;
}

HRESULT COPCEnumItemID::FetchNextNameLocked(std::u16string& name)
{
    if (!m_addressSpace || StartLocked() == nullptr) return E_FAIL;
    // "$$ALARM:Tank*" gives alarmsOnly and the filter "Tank*"; "$$ALARM:" alone leaves an empty
    // filter, so no name is matched. A filter shorter than the prefix compares unequal.
    const bool alarmsOnly =
        std::u16string_view(m_nameFilter).substr(0, kAlarmFilterPrefix.size()) == kAlarmFilterPrefix;
    const std::u16string filter = alarmsOnly ? m_nameFilter.substr(kAlarmFilterPrefix.size()) : m_nameFilter;
    for (;;) {
        bool passes = false;
        HRESULT hr;
        if (m_browseType == OPC_BRANCH) {
            hr = AdvanceBranchLocked();
            if (SUCCEEDED(hr)) hr = BranchPassesLocked(alarmsOnly, filter, &passes);
        } else {
            hr = AdvanceLeafLocked();
            if (SUCCEEDED(hr)) hr = LeafPassesLocked(alarmsOnly, filter, &passes);
        }
        if (FAILED(hr)) return hr;
        if (!passes) continue;
        LPWSTR text = nullptr;
        if (m_browseType == OPC_BRANCH)
            hr = m_addressSpace->GetBranchName(m_walk.back(), &text);
        else if (m_browseType == OPC_LEAF)
            hr = m_addressSpace->GetLeafName(m_leaf, &text);
        else
            hr = m_addressSpace->GetLeafItemID(m_root, m_leaf, &text);
        if (FAILED(hr)) return hr;
        name = StringFromCoTaskMem(text);
        return S_OK;
    }
}

HRESULT COPCEnumItemID::BranchPassesLocked(bool alarmsOnly, const std::u16string& filter, bool* passes)
{
    *passes = false;
    COPCBranchPos* branch = m_walk.back();
    // For alarms both flags are tested together: 0x10 passes, while 0x11 is deleted and 0x0 has no
    // alarms. Otherwise only the deleted flag counts, so 0x10 passes and 0x1 does not.
    DWORD flags = 0;
    HRESULT hr = m_addressSpace->GetBranchFlags(branch, &flags);
    if (FAILED(hr)) return hr;
    if (!filter.empty()) {
        // Branches are matched by their item ID, listed by their name.
        LPWSTR itemId = nullptr;
        if (FAILED(hr = m_addressSpace->GetBranchItemID(m_root, branch, &itemId))) return hr;
        hr = m_addressSpace->MatchFilter(itemId, filter.c_str());
        CoTaskMemFree(itemId);
        if (FAILED(hr)) return hr;
        // A mismatch is a success code other than S_OK: the branch is passed over with passes
        // still false, and the listing goes on.
        if (hr != S_OK) return S_OK;
    }
    *passes = alarmsOnly ? (flags & (kFlagAlarms | kFlagDeleted)) == kFlagAlarms : (flags & kFlagDeleted) == 0;
    return S_OK;
}

HRESULT COPCEnumItemID::LeafPassesLocked(bool alarmsOnly, const std::u16string& filter, bool* passes)
{
    *passes = false;
    const DWORD mask = alarmsOnly ? kFlagAlarms | kFlagDeleted : kFlagDeleted;
    DWORD flags = 0;
    HRESULT hr = m_addressSpace->GetLeafFlags(m_leaf, mask, &flags);
    if (FAILED(hr)) return hr;
    if (m_accessRights != 0) {
        DWORD rights = 0;
        if (FAILED(hr = m_addressSpace->GetLeafAccessRights(m_leaf, &rights))) return hr;
        // Every right asked for has to be present: mask 3 rejects a leaf with rights 1, while mask
        // 1 accepts one with rights 3. A mask of 0 skips the check.
        if ((m_accessRights & rights) != m_accessRights) return S_OK;
    }
    if (m_dataType != VT_EMPTY) {
        VARTYPE type = VT_EMPTY;
        if (FAILED(hr = m_addressSpace->GetLeafDataType(m_leaf, 0, &type))) return hr;
        if (type != m_dataType) return S_OK;
    }
    if (!filter.empty()) {
        LPWSTR text = nullptr;
        hr = m_browseType == OPC_FLAT ? m_addressSpace->GetLeafItemID(m_root, m_leaf, &text)
                                      : m_addressSpace->GetLeafName(m_leaf, &text);
        if (FAILED(hr)) return hr;
        hr = m_addressSpace->MatchFilter(text, filter.c_str());
        CoTaskMemFree(text);
        if (FAILED(hr)) return hr;
        if (hr != S_OK) return S_OK;
    }
    *passes = (flags & mask) == (alarmsOnly ? kFlagAlarms : 0);
    return S_OK;
}

HRESULT COPCEnumItemID::AdvanceBranchLocked()
{
    if (m_branchWalk == Walk::Finished) return OPC_E_NOBUFFERING;
    COPCBranchPos* next = nullptr;
    HRESULT hr;
    if (m_branchWalk == Walk::NotStarted) {
        m_branchWalk = Walk::InProgress;
        hr = m_addressSpace->GetFirstChildBranchPos(StartLocked(), &next);
    } else {
        // The sibling is looked up from the current branch, so that one is released only
        // afterwards. In a branch listing m_walk holds at most one branch.
        hr = m_addressSpace->GetNextSiblingBranchPos(m_walk.back(), &next);
        ReleasePath(m_walk);
    }
    if (FAILED(hr)) {
        m_branchWalk = Walk::Finished;
        return hr;
    }
    m_walk.push_back(next);
    return S_OK;
}

HRESULT COPCEnumItemID::AdvanceLeafLocked()
{
    for (;;) {
        HRESULT hr = OPC_E_NOBUFFERING;
        if (m_leafWalk == Walk::NotStarted) {
            // An empty walk means the start branch's own leaves; later in a flat listing the
            // parent is the deepest branch of the walk.
            COPCBranchPos* parent = m_walk.empty() ? StartLocked() : m_walk.back();
            hr = m_addressSpace->GetFirstChildLeafPos(parent, &m_leaf);
        } else if (m_leafWalk == Walk::InProgress) {
            COPCLeafPos* next = nullptr;
            hr = m_addressSpace->GetNextLeafPos(m_leaf, &next);
            m_addressSpace->ReleaseLeafPos(m_leaf);
            m_leaf = next;
        }
        if (SUCCEEDED(hr)) {
            m_leafWalk = Walk::InProgress;
            return S_OK;
        }
        m_leaf = nullptr;
        m_leafWalk = Walk::Finished;
        if (m_browseType != OPC_FLAT) return hr;
        // Flat: the leaves of the next branch of the subtree.
        if (FAILED(hr = AdvanceFlatBranchLocked())) return hr;
        m_leafWalk = Walk::NotStarted;
    }
}

// Moves to the next branch below the start, parents before children. If the start has children B
// and D, and B has a child C, m_walk goes [B], [B, C], [D], then empty, so the leaves come out in
// the order start, B, C, D.
HRESULT COPCEnumItemID::AdvanceFlatBranchLocked()
{
    if (m_branchWalk == Walk::Finished) return OPC_E_NOBUFFERING;
    COPCBranchPos* next = nullptr;
    if (m_branchWalk == Walk::NotStarted) {
        m_branchWalk = Walk::InProgress;
        HRESULT hr = m_addressSpace->GetFirstChildBranchPos(StartLocked(), &next);
        if (FAILED(hr)) {
            m_branchWalk = Walk::Finished;
            return hr;
        }
        m_walk.push_back(next);
        return S_OK;
    }
    // Depth first: the first child of the branch just listed, else the next
    // sibling of it or of the nearest branch above it that has one.
    if (SUCCEEDED(m_addressSpace->GetFirstChildBranchPos(m_walk.back(), &next))) {
        m_walk.push_back(next);
        return S_OK;
    }
    HRESULT hr = OPC_E_NOBUFFERING;
    // The start branch is not in m_walk, so climbing stops below it and does not leave the
    // subtree. Each branch is released once its sibling has been looked up.
    while (!m_walk.empty()) {
        COPCBranchPos* done = m_walk.back();
        m_walk.pop_back();
        hr = m_addressSpace->GetNextSiblingBranchPos(done, &next);
        m_addressSpace->ReleaseBranchPos(done);
        if (SUCCEEDED(hr)) {
            m_walk.push_back(next);
            return S_OK;
        }
    }
    m_branchWalk = Walk::Finished;
    return hr;
}

// ---- IEnumString -----------------------------------------------------------------

STDMETHODIMP COPCEnumItemID::Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched)
{
    std::scoped_lock lock(m_lock);
    Count(kCounterNext);
    if (rgelt == nullptr) {
        if (pceltFetched) *pceltFetched = 0;
        return E_INVALIDARG;
    }
    ULONG delivered = 0;
    // m_endOfNext keeps later calls from trying again after the end, until Reset or a restart
    // clears it. A celt of 0 skips the loop and returns S_OK.
    while (!m_endOfNext && delivered < celt) {
        std::u16string name;
        if (FAILED(GetNextNameLocked(name))) {
            m_endOfNext = true;
            break;
        }
        LPWSTR text = nullptr;
        if (FAILED(StringToCoTaskMem(name, &text))) {
            if (pceltFetched) *pceltFetched = delivered;
            return E_OUTOFMEMORY;
        }
        rgelt[delivered++] = text;
    }
    if (pceltFetched) *pceltFetched = delivered;
    return delivered == celt ? S_OK : S_FALSE;
}

STDMETHODIMP COPCEnumItemID::Skip(ULONG celt)
{
    std::scoped_lock lock(m_lock);
    Count(kCounterSkip);
    ULONG skipped = 0;
    // Skipped names are fetched, filtered and cached like delivered ones, so a later Reset replays
    // them too.
    while (!m_endOfNext && skipped < celt) {
        std::u16string name;
        if (FAILED(GetNextNameLocked(name))) {
            m_endOfNext = true;
            break;
        }
        ++skipped;
    }
    return skipped == celt ? S_OK : S_FALSE;
}

STDMETHODIMP COPCEnumItemID::Reset()
{
    std::scoped_lock lock(m_lock);
    Count(kCounterReset);
    m_endOfNext = false;
    m_cursor = 0;
    return S_OK;
}

STDMETHODIMP COPCEnumItemID::Clone(IEnumString** ppenum)
{
    if (ppenum == nullptr) return E_INVALIDARG;
    *ppenum = nullptr;
    CComPtr<IOPCTKEnumItemID> clone;
    HRESULT hr = Create(&clone);
    if (FAILED(hr)) return hr;
    std::scoped_lock lock(m_lock);
    Count(kCounterClone);
    hr = clone->SetComponent(m_component);
    // The address space comes before the position, which needs its root, and before the browse
    // type, which depends on its organization. SetPosition makes the clone resolve positions of
    // its own. The setters restart the clone's walk, but no names are fetched yet.
    if (SUCCEEDED(hr) && m_addressSpace) hr = clone->SetAddressSpace(m_addressSpace);
    if (SUCCEEDED(hr) && StartLocked()) hr = clone->SetPosition(StartLocked());
    if (SUCCEEDED(hr)) hr = clone->SetBrowseFilterType(m_browseType);
    if (SUCCEEDED(hr)) hr = clone->SetNameFilter(m_nameFilter.c_str());
    if (SUCCEEDED(hr)) hr = clone->SetDataTypeFilter(m_dataType);
    if (SUCCEEDED(hr)) hr = clone->SetAccessRightsFilter(m_accessRights);
    if (FAILED(hr)) return hr;
    return clone->QueryInterface(IID_IEnumString, reinterpret_cast<void**>(ppenum));
}
