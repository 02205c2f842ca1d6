// COPCInternalServer's IOPCBrowseServerAddressSpace: the server's browse
// position (CBrowsePositions) and the item-ID enumerators it hands out.
#include "ServerToolkit/RuntimeLIB/DA/CBrowsePositions.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCEnumItemID.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "platform/com/oleaut/TaskMem.h"

namespace {

// CountedMethod takes one of these per method, next to the method's name. They run in the order of
// the methods below, and each method has to keep its own number.
enum : DWORD {
    kCounterQueryOrganization = 57,
    kCounterChangeBrowsePosition = 58,
    kCounterBrowseOPCItemIDs = 59,
    kCounterGetItemID = 60,
    kCounterBrowseAccessPaths = 61,
};

} // namespace

STDMETHODIMP COPCInternalServer::QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType)
{
    return CountedMethod(Component(), kCounterQueryOrganization, u"IOPCBrowseServerAddressSpace::QueryOrganization",
                         [&]() -> HRESULT {
                             // The pointer is tested before the lock is taken, so a bad call never
                             // waits for the server.
                             if (pNameSpaceType == nullptr) return E_INVALIDARG;
                             CReadLock lock(&m_serverLock);
                             *pNameSpaceType = OPCNAMESPACETYPE(m_organization);
                             return S_OK;
                         });
}

STDMETHODIMP COPCInternalServer::ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString)
{
    return CountedMethod(Component(), kCounterChangeBrowsePosition,
                         u"IOPCBrowseServerAddressSpace::ChangeBrowsePosition", [&]() -> HRESULT {
                             CReadLock lock(&m_serverLock);
                             // A flat address space has no branches to move between, so every
                             // direction fails here and the position stays as it was.
                             if (m_organization == OPC_NS_FLAT) return E_FAIL;
                             switch (dwBrowseDirection) {
                             case OPC_BROWSE_UP: return m_browse->Up();
                             case OPC_BROWSE_DOWN: return m_browse->Down(szString);
                             case OPC_BROWSE_TO:
                                 // The null test has to come before the next line, which reads the
                                 // first character. An empty string means the root, any other
                                 // string goes to To() as the target.
                                 if (szString == nullptr) return E_INVALIDARG;
                                 return *szString == 0 ? m_browse->PopToRoot() : m_browse->To(szString);
                             default: return E_INVALIDARG;
                             }
                         });
}

STDMETHODIMP COPCInternalServer::BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                                  VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                                                  LPENUMSTRING* ppIEnumString)
{
    return CountedMethod(
        Component(), kCounterBrowseOPCItemIDs, u"IOPCBrowseServerAddressSpace::BrowseOPCItemIDs", [&]() -> HRESULT {
            if (ppIEnumString == nullptr) return E_INVALIDARG;
            *ppIEnumString = nullptr;
            CReadLock lock(&m_serverLock);
            // With() hands over the address space, the root and the current branch. The root is
            // not needed here, since the enumerator lists from the current position.
            return m_browse->With([&](IOPCTKAddressSpace* addressSpace, COPCBranchPos*, COPCBranchPos* current) {
                CComPtr<IOPCTKEnumItemID> enumerator;
                HRESULT hr = COPCEnumItemID::Create(&enumerator);
                // Each step runs only while hr is still a success, so the first failure skips the
                // rest and is the code returned. The enumerator must have its address space,
                // position and all filters before the probe below asks it for a name.
                if (SUCCEEDED(hr)) hr = enumerator->SetComponent(Component());
                if (SUCCEEDED(hr)) hr = enumerator->SetAddressSpace(addressSpace);
                if (SUCCEEDED(hr)) hr = enumerator->SetPosition(current);
                if (SUCCEEDED(hr)) hr = enumerator->SetBrowseFilterType(dwBrowseFilterType);
                if (SUCCEEDED(hr)) hr = enumerator->SetNameFilter(szFilterCriteria);
                if (SUCCEEDED(hr)) hr = enumerator->SetDataTypeFilter(vtDataTypeFilter);
                if (SUCCEEDED(hr)) hr = enumerator->SetAccessRightsFilter(dwAccessRightsFilter);
                CComPtr<IEnumString> strings;
                if (SUCCEEDED(hr)) hr = enumerator->QueryInterface(IID_IEnumString, reinterpret_cast<void**>(&strings));
                // Leaving here keeps *ppIEnumString null, and the smart pointers release the
                // half-prepared enumerator.
                if (FAILED(hr)) return hr;
                // One name tells whether there is anything to list.
                LPOLESTR probe = nullptr;
                // The fetched count may be null because just one name is asked for. S_OK then
                // means that one name came back.
                const HRESULT probed = enumerator->Next(1, &probe, nullptr);
                // The name is task memory that the caller of Next owns, so it is freed here
                // although its text is not used.
                if (probed == S_OK) CoTaskMemFree(probe);
                // Without the rewind the client's first Next would start at the second name, as
                // the probe has consumed the first.
                enumerator->Reset();
                *ppIEnumString = strings.Detach();
                // With no match the client still gets a working, empty enumerator along with
                // S_FALSE. A probe that fails also ends as S_FALSE.
                return probed == S_OK ? S_OK : S_FALSE;
            });
        });
}

STDMETHODIMP COPCInternalServer::GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID)
{
    return CountedMethod(Component(), kCounterGetItemID, u"IOPCBrowseServerAddressSpace::GetItemID", [&]() -> HRESULT {
        if (szItemID == nullptr) return E_INVALIDARG;
        *szItemID = nullptr;
        CReadLock lock(&m_serverLock);
        // In a flat address space the name is already the item ID, so it is copied to task memory
        // without any lookup.
        if (m_organization == OPC_NS_FLAT) return StringToCoTaskMem(TextOrEmpty(szItemDataID), szItemID);
        return m_browse->With([&](IOPCTKAddressSpace* addressSpace, COPCBranchPos* root, COPCBranchPos* current) {
            // A null or empty name asks for the ID of the branch the client stands on.
            if (szItemDataID == nullptr || *szItemDataID == 0)
                return addressSpace->GetBranchItemID(root, current, szItemID);
            // A leaf wins over a branch of the same name.
            COPCLeafPos* leaf = nullptr;
            // A found position belongs to this call until it is released, so its ID is fetched
            // first and the result kept in hr across the release.
            if (SUCCEEDED(addressSpace->FindChildLeafPos(current, szItemDataID, &leaf))) {
                HRESULT hr = addressSpace->GetLeafItemID(root, leaf, szItemID);
                addressSpace->ReleaseLeafPos(leaf);
                return hr;
            }
            COPCBranchPos* branch = nullptr;
            if (SUCCEEDED(addressSpace->FindChildBranchPos(current, szItemDataID, &branch))) {
                HRESULT hr = addressSpace->GetBranchItemID(root, branch, szItemID);
                addressSpace->ReleaseBranchPos(branch);
                return hr;
            }
            // A fully qualified item ID known to the address space stands as it is.
            LPWSTR normalized = nullptr;
            DWORD propertyId = 0;
            // Only the success of the call matters. The normalized text is thrown away, and the
            // client gets its ID back in the spelling it sent.
            if (SUCCEEDED(addressSpace->NormalizeItemID(szItemDataID, &normalized, &propertyId))) {
                CoTaskMemFree(normalized);
                return StringToCoTaskMem(szItemDataID, szItemID);
            }
            // The name is neither a leaf nor a branch under the current position, nor an ID the
            // address space accepts.
            return E_INVALIDARG;
        });
    });
}

STDMETHODIMP COPCInternalServer::BrowseAccessPaths(LPCWSTR, LPENUMSTRING*)
{
    // Items of this server have no access paths.
    return CountedMethod(Component(), kCounterBrowseAccessPaths, u"IOPCBrowseServerAddressSpace::BrowseAccessPaths",
                         [] { return E_NOTIMPL; });
}
