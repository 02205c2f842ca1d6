/*
 * Translates area browsing into DA browsing, with areas as branches and sources as leaves. Init
 * must succeed before the client methods can work, as it obtains the DA browse pointer they all
 * share. Each client method goes through Serve under its own counter number. Names are resolved by
 * the DA browse against its current position, so results depend on earlier ChangeBrowsePosition
 * calls.
 */
#include "ServerToolkit/RuntimeLIB/AE/COPCEventAreaBrowser.h"

#include "ServerToolkit/RuntimeLIB/interfaces/IDAComponent.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentManagerInternal.h"
#include "platform/opc/OpcError.h"

namespace {

// The DA browse lists only alarm-bearing nodes for a filter with this prefix.
constexpr char16_t kAlarmFilterPrefix[] = u"$$ALARM:";

} // namespace

// The check for a browse pointer sits inside the counted body, so calls made before Init also pass
// through CountedMethod and answer E_FAIL.
template <class Body> HRESULT COPCEventAreaBrowser::Serve(DWORD counterId, const char16_t* name, Body&& body)
{
    return CountedMethod(m_component.p, counterId, name, [&] { return m_browse ? body() : E_FAIL; });
}

STDMETHODIMP COPCEventAreaBrowser::Init(IAEServerInternal* server)
{
    if (server == nullptr) return E_INVALIDARG;
    m_server = server;
    CComPtr<IOPCComponentInternal> component;
    HRESULT hr = server->GetComponent(&component);
    CComPtr<IOPCComponentManagerInternal> manager;
    if (SUCCEEDED(hr)) hr = component->GetComponentManager(kConnectionTypeDA, &manager);
    CComQIPtr<IDAComponent> daComponent(manager);
    // Tested only while hr is good, so that an earlier error is not replaced by E_NOINTERFACE.
    if (SUCCEEDED(hr) && !daComponent) hr = E_NOINTERFACE;
    CComPtr<IOPCServer> daServer;
    if (SUCCEEDED(hr)) hr = daComponent->CreateInternalServer(&daServer);
    if (FAILED(hr)) return hr;
    // Dropped only once the new server exists, so a failure up to here keeps the old browse. The
    // new pointer keeps the internal server alive after the local reference ends.
    m_browse.Release();
    return daServer->QueryInterface(IID_IOPCBrowseServerAddressSpace, reinterpret_cast<void**>(&m_browse));
}

STDMETHODIMP COPCEventAreaBrowser::SetComponent(IOPCComponentInternal* component)
{
    m_component = component;
    return S_OK;
}

STDMETHODIMP COPCEventAreaBrowser::ChangeBrowsePosition(OPCAEBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString)
{
    return Serve(40, u"IOPCEventAreaBrowser::ChangeBrowsePosition", [&]() -> HRESULT {
        if (dwBrowseDirection < OPCAE_BROWSE_UP || dwBrowseDirection > OPCAE_BROWSE_TO) return E_INVALIDARG;
        // The cast relies on both enumerations numbering up, down and to alike, as 1, 2 and 3; the
        // range check keeps other numbers out.
        const auto direction = OPCBROWSEDIRECTION(dwBrowseDirection);
        HRESULT hr = m_browse->ChangeBrowsePosition(direction, szString ? szString : u"");
        // Any failure of a move by name is reported as a bad branch name, whatever its cause.
        // Moving up names no branch, so its own code is passed on.
        if (FAILED(hr) && dwBrowseDirection != OPCAE_BROWSE_UP) return OPC_E_INVALIDBRANCHNAME;
        return hr;
    });
}

STDMETHODIMP COPCEventAreaBrowser::BrowseOPCAreas(OPCAEBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                                  LPENUMSTRING* ppIEnumString)
{
    return Serve(41, u"IOPCEventAreaBrowser::BrowseOPCAreas", [&]() -> HRESULT {
        OPCBROWSETYPE type;
        switch (dwBrowseFilterType) {
        case OPC_AREA: type = OPC_BRANCH; break;
        case OPC_SOURCE: type = OPC_LEAF; break;
        default: return E_INVALIDARG;
        }
        // A client filter "Tank*" becomes "$$ALARM:Tank*". The VT_EMPTY and 0 in the call below
        // add no restriction by data type or access rights.
        const std::u16string filter = kAlarmFilterPrefix + TextOrEmpty(szFilterCriteria);
        return m_browse->BrowseOPCItemIDs(type, filter.c_str(), VT_EMPTY, 0, ppIEnumString);
    });
}

// The cast is there because the DA method takes a non-const string. Whether the name is an area or
// a source is not checked here.
STDMETHODIMP COPCEventAreaBrowser::GetQualifiedAreaName(LPCWSTR szAreaName, LPWSTR* pszQualifiedAreaName)
{
    return Serve(42, u"IOPCEventAreaBrowser::GetQualifiedAreaName",
                 [&] { return m_browse->GetItemID(const_cast<LPWSTR>(szAreaName), pszQualifiedAreaName); });
}

STDMETHODIMP COPCEventAreaBrowser::GetQualifiedSourceName(LPCWSTR szSourceName, LPWSTR* pszQualifiedSourceName)
{
    return Serve(43, u"IOPCEventAreaBrowser::GetQualifiedSourceName",
                 [&] { return m_browse->GetItemID(const_cast<LPWSTR>(szSourceName), pszQualifiedSourceName); });
}
