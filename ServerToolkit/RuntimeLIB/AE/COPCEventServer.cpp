/*
 * Carries out the calls that an OPC alarm and event client makes on its server object: status,
 * subscriptions, queries, acknowledgement and area browsing. Calls with work to do go through
 * Serve, which holds m_serverLock while the body checks its arguments and then turns to the AE
 * manager obtained from AEComponent. Categories, conditions and subscriptions live with that
 * manager; the server itself keeps the last update time, which arrives through SetLastUpdateTime
 * and leaves through GetStatus. A new subscription is created, configured by InitSubscription and
 * registered, in that order, and FinalRelease has the manager remove those that remain.
 */
#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventServer.h"

#include "ServerToolkit/RuntimeLIB/AE/AERecords.h"
#include "ServerToolkit/RuntimeLIB/AE/COPCEventAreaBrowser.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

// The filters this server evaluates: event type, category, severity, area
// and source.
constexpr DWORD kAvailableFilters =
    OPC_FILTER_BY_EVENT | OPC_FILTER_BY_CATEGORY | OPC_FILTER_BY_SEVERITY | OPC_FILTER_BY_AREA | OPC_FILTER_BY_SOURCE;

// A null pointer counts as empty and is tested first, so the text is read only when there is one.
bool IsEmpty(LPCWSTR text)
{
    return text == nullptr || *text == 0;
}

} // namespace

// The lock is taken within the callable and dropped when it returns, so what CountedMethod does
// before and after runs without it. A body may call a method that locks again, as
// CreateEventSubscription does with InitSubscription, so m_serverLock must let the same thread
// take it twice.
template <class Body> HRESULT COPCEventServer::Serve(DWORD counterId, const char16_t* name, Body&& body)
{
    return CountedMethod(Component(), counterId, name, [&] {
        std::scoped_lock lock(m_serverLock);
        return body();
    });
}

void COPCEventServer::FinalRelease()
{
    // The manager identifies the subscriptions by this server's pointer, so they are removed while
    // the object still exists. Without a manager there is nothing to ask.
    if (IAEComponent* manager = Manager()) manager->RemoveServerSubscriptions(this);
    COPCServerObject::FinalRelease();
}

// Hands out a counted reference, so that the manager outlives the call that uses it. The result is
// null when there is no manager, and callers have to test for that.
CComPtr<IAEComponent> COPCEventServer::AEComponent()
{
    return CComPtr<IAEComponent>(Manager());
}

STDMETHODIMP COPCEventServer::GetComponent(IOPCComponentInternal** component)
{
    // The caller receives its own reference and must release it. Without a component the output is
    // set to null and the result is E_FAIL.
    if (component == nullptr) return E_POINTER;
    std::scoped_lock lock(m_serverLock);
    *component = Component();
    if (*component == nullptr) return E_FAIL;
    (*component)->AddRef();
    return S_OK;
}

STDMETHODIMP COPCEventServer::SetLastUpdateTime(const FILETIME* time)
{
    if (time == nullptr) return E_POINTER;
    // This time has a lock of its own because subscriptions report it from their delivery threads.
    // Under m_serverLock a delivery would have to wait for whatever client call is in progress.
    std::scoped_lock lock(m_updateTimeLock);
    m_lastUpdateTime = *time;
    return S_OK;
}

STDMETHODIMP COPCEventServer::GetStatus(OPCEVENTSERVERSTATUS** ppEventServerStatus)
{
    return Serve(0, u"IOPCEventServer::GetStatus", [&]() -> HRESULT {
        if (ppEventServerStatus == nullptr) return E_INVALIDARG;
        *ppEventServerStatus = nullptr;
        IOPCComponentInternal* component = Component();
        CComPtr<IAEComponent> manager = AEComponent();
        if (component == nullptr || !manager) return E_FAIL;
        // The structure is built in task memory and reaches the client only through Detach at the
        // end. Until then the client's pointer stays null, so a failure never shows a half-filled
        // status.
        CCoTaskArray<OPCEVENTSERVERSTATUS> status(1);
        if (!status) return CountOutOfMemory(E_OUTOFMEMORY);
        {
            std::scoped_lock lock(m_updateTimeLock);
            status[0].ftLastUpdateTime = m_lastUpdateTime;
        }
        // From here each step runs only if those before it succeeded, and hr keeps the first
        // failure.
        HRESULT hr = component->GetCurrentTime(&status[0].ftCurrentTime);
        DWORD state = 0;
        if (SUCCEEDED(hr)) hr = manager->GetServerState(&state);
        // The state is fetched as a DWORD and converted afterwards. After a failure this stores 0,
        // which does no harm because the structure is then not handed out.
        status[0].dwServerState = OPCEVENTSERVERSTATE(state);
        if (SUCCEEDED(hr)) hr = component->GetStartTime(&status[0].ftStartTime);
        if (SUCCEEDED(hr))
            hr = component->GetVersion(&status[0].wMajorVersion, &status[0].wMinorVersion, &status[0].wBuildNumber);
        if (SUCCEEDED(hr)) hr = component->GetVendorInfo(&status[0].szVendorInfo);
        if (FAILED(hr)) {
            // The vendor text is an allocation separate from the structure, so it has to be freed
            // on its own. Failures that come before GetVendorInfo end here too, which relies on
            // the field starting out null.
            CoTaskMemFree(status[0].szVendorInfo);
            return hr;
        }
        *ppEventServerStatus = status.Detach();
        return S_OK;
    });
}

HRESULT COPCEventServer::InitSubscription(IAEEventSubscription* subscription, BOOL active, DWORD bufferTime,
                                          DWORD maxSize, OPCHANDLE clientHandle)
{
    // The order matters: SetActive comes last because it starts the buffer task, which should find
    // the component, the server, the buffer time and the buffer in place. The first failure ends
    // the sequence, and the caller then drops the subscription.
    std::scoped_lock lock(m_serverLock);
    HRESULT hr = subscription->SetComponent(Component());
    if (SUCCEEDED(hr)) hr = subscription->SetServer(this);
    if (SUCCEEDED(hr)) hr = subscription->SetBufferTime(bufferTime);
    if (SUCCEEDED(hr)) hr = subscription->SetMaxSize(maxSize);
    if (SUCCEEDED(hr)) hr = subscription->SetClientHandle(clientHandle);
    if (SUCCEEDED(hr)) hr = subscription->SetActive(active);
    return hr;
}

STDMETHODIMP COPCEventServer::CreateEventSubscription(BOOL bActive, DWORD dwBufferTime, DWORD dwMaxSize,
                                                      OPCHANDLE hClientSubscription, REFIID riid, LPUNKNOWN* ppUnk,
                                                      DWORD* pdwRevisedBufferTime, DWORD* pdwRevisedMaxSize)
{
    return Serve(1, u"IOPCEventServer::CreateEventSubscription", [&]() -> HRESULT {
        if (ppUnk == nullptr || pdwRevisedBufferTime == nullptr || pdwRevisedMaxSize == nullptr) return E_INVALIDARG;
        *ppUnk = nullptr;
        CComPtr<IAEComponent> manager = AEComponent();
        if (!manager) return E_FAIL;
        CComPtr<IAEEventSubscription> subscription;
        HRESULT hr = manager->CreateSubscriptionObject(&subscription);
        if (FAILED(hr)) return hr;
        hr = InitSubscription(subscription, bActive, dwBufferTime, dwMaxSize, hClientSubscription);
        if (FAILED(hr)) return hr;
        // Registration waits until the subscription is configured, since one without a buffer
        // would drop the events it is given. The code is kept because a success other than S_OK is
        // passed on to the client.
        const HRESULT registered = manager->RegisterSubscription(subscription);
        if (FAILED(registered)) return registered;

        DWORD bufferTime = 0, maxSize = 0;
        // The values are read back because the setters may change them: a requested buffer time of
        // 10 comes back as 50, and a maximum size of 0 as 10000.
        hr = subscription->GetBufferTime(&bufferTime);
        if (SUCCEEDED(hr)) hr = subscription->GetMaxSize(&maxSize);
        if (SUCCEEDED(hr)) hr = subscription->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
        if (FAILED(hr)) {
            // The client gets no pointer in this case, for example when riid names an interface
            // the subscription lacks. Without this call the manager would keep a subscription
            // registered that no client can reach.
            manager->UnregisterSubscription(subscription);
            return hr;
        }
        *pdwRevisedBufferTime = bufferTime;
        *pdwRevisedMaxSize = maxSize;
        // One return value can name only one revision, and the size goes first. A request for size
        // 20000 and time 10 gives 10000, 50 and OPC_S_INVALIDMAXSIZE, so the client has to compare
        // the revised time itself.
        if (maxSize != dwMaxSize) return OPC_S_INVALIDMAXSIZE;
        if (bufferTime != dwBufferTime) return OPC_S_INVALIDBUFFERTIME;
        return registered;
    });
}

STDMETHODIMP COPCEventServer::QueryAvailableFilters(DWORD* pdwFilterMask)
{
    return Serve(2, u"IOPCEventServer::QueryAvailableFilters", [&]() -> HRESULT {
        if (pdwFilterMask == nullptr) return E_INVALIDARG;
        *pdwFilterMask = kAvailableFilters;
        return S_OK;
    });
}

STDMETHODIMP COPCEventServer::QueryEventCategories(DWORD dwEventType, DWORD* pdwCount, DWORD** ppdwEventCategories,
                                                   LPWSTR** ppszEventCategoryDescs)
{
    return Serve(3, u"IOPCEventServer::QueryEventCategories", [&]() -> HRESULT {
        // An event type of 0 selects nothing and is refused. Other values go to the manager
        // unchecked.
        if (dwEventType == 0 || pdwCount == nullptr || ppdwEventCategories == nullptr ||
            ppszEventCategoryDescs == nullptr)
            return E_INVALIDARG;
        CComPtr<IAEComponent> manager = AEComponent();
        if (!manager) return E_FAIL;
        return manager->QueryEventCategories(dwEventType, pdwCount, ppdwEventCategories, ppszEventCategoryDescs);
    });
}

STDMETHODIMP COPCEventServer::QueryConditionNames(DWORD dwEventCategory, DWORD* pdwCount, LPWSTR** ppszConditionNames)
{
    return Serve(4, u"IOPCEventServer::QueryConditionNames", [&]() -> HRESULT {
        if (pdwCount == nullptr || ppszConditionNames == nullptr) return E_INVALIDARG;
        CComPtr<IAEComponent> manager = AEComponent();
        CComPtr<IAEEventCategory> category;
        // An unknown category is the client's mistake and gives E_INVALIDARG, whatever code the
        // lookup returned. A missing manager gives the same answer here, unlike the E_FAIL of
        // QueryEventCategories.
        if (!manager || FAILED(manager->GetCategory(dwEventCategory, &category))) return E_INVALIDARG;
        return category->QueryConditionNames(pdwCount, ppszConditionNames);
    });
}

STDMETHODIMP COPCEventServer::QuerySubConditionNames(LPWSTR szConditionName, DWORD* pdwCount,
                                                     LPWSTR** ppszSubConditionNames)
{
    return Serve(5, u"IOPCEventServer::QuerySubConditionNames", [&]() -> HRESULT {
        if (szConditionName == nullptr || pdwCount == nullptr || ppszSubConditionNames == nullptr) return E_INVALIDARG;
        CComPtr<IAEComponent> manager = AEComponent();
        CComPtr<IAEConditionDefinition> definition;
        // Only a null name is refused beforehand; an empty one goes to the lookup, and a name not
        // found there becomes E_INVALIDARG.
        if (!manager || FAILED(manager->GetConditionDefinition(szConditionName, &definition))) return E_INVALIDARG;
        return definition->GetSubConditionNames(pdwCount, ppszSubConditionNames);
    });
}

STDMETHODIMP COPCEventServer::QuerySourceConditions(LPWSTR szSource, DWORD* pdwCount, LPWSTR** ppszConditionNames)
{
    return Serve(6, u"IOPCEventServer::QuerySourceConditions", [&]() -> HRESULT {
        if (pdwCount == nullptr || ppszConditionNames == nullptr) return E_INVALIDARG;
        CComPtr<IAEComponent> manager = AEComponent();
        if (!manager) return E_FAIL;
        // A null source is replaced by an empty string, so the manager is not handed a null
        // pointer.
        return manager->QuerySourceConditions(szSource ? szSource : u"", pdwCount, ppszConditionNames);
    });
}

STDMETHODIMP COPCEventServer::QueryEventAttributes(DWORD dwEventCategory, DWORD* pdwCount, DWORD** ppdwAttrIDs,
                                                   LPWSTR** ppszAttrDescs, VARTYPE** ppvtAttrTypes)
{
    return Serve(7, u"IOPCEventServer::QueryEventAttributes", [&]() -> HRESULT {
        if (pdwCount == nullptr || ppdwAttrIDs == nullptr || ppszAttrDescs == nullptr || ppvtAttrTypes == nullptr)
            return E_INVALIDARG;
        CComPtr<IAEComponent> manager = AEComponent();
        CComPtr<IAEEventCategory> category;
        if (!manager || FAILED(manager->GetCategory(dwEventCategory, &category))) return E_INVALIDARG;
        return category->QueryEventAttributes(pdwCount, ppdwAttrIDs, ppszAttrDescs, ppvtAttrTypes);
    });
}

// The conditions of this server are always enabled and have no item IDs of
// their own to translate to.
STDMETHODIMP COPCEventServer::TranslateToItemIDs(LPWSTR, DWORD, LPWSTR, LPWSTR, DWORD, DWORD*, LPWSTR**, LPWSTR**,
                                                 CLSID**)
{
    // This call and the four that enable or disable conditions bypass Serve: they look at no
    // argument and no state, so they need no server lock.
    return CountedMethod(Component(), 8, u"IOPCEventServer::TranslateToItemIDs", [] { return E_NOTIMPL; });
}

STDMETHODIMP COPCEventServer::GetConditionState(LPWSTR szSource, LPWSTR szConditionName, DWORD dwNumEventAttrs,
                                                DWORD* pdwAttributeIDs, OPCCONDITIONSTATE** ppConditionState)
{
    return Serve(9, u"IOPCEventServer::GetConditionState", [&]() -> HRESULT {
        // The attribute list may be null as long as its count is 0. Both names must have text,
        // since together they identify the condition.
        if (IsEmpty(szSource) || IsEmpty(szConditionName) || (dwNumEventAttrs != 0 && pdwAttributeIDs == nullptr) ||
            ppConditionState == nullptr)
            return E_INVALIDARG;
        *ppConditionState = nullptr;
        CComPtr<IAEComponent> manager = AEComponent();
        CComPtr<IAECondition> condition;
        if (!manager || FAILED(manager->FindCondition(szSource, szConditionName, &condition))) return E_INVALIDARG;
        CCoTaskArray<OPCCONDITIONSTATE> state(1);
        if (!state) return E_OUTOFMEMORY;
        // The condition fills the structure in place. On failure the array still owns it and the
        // client's pointer stays null; on success Detach passes the memory to the client.
        HRESULT hr = condition->GetConditionState(dwNumEventAttrs, pdwAttributeIDs, &state[0]);
        if (FAILED(hr)) return hr;
        *ppConditionState = state.Detach();
        return S_OK;
    });
}

STDMETHODIMP COPCEventServer::EnableConditionByArea(DWORD, LPWSTR*)
{
    return CountedMethod(Component(), 10, u"IOPCEventServer::EnableConditionByArea", [] { return E_NOTIMPL; });
}

STDMETHODIMP COPCEventServer::EnableConditionBySource(DWORD, LPWSTR*)
{
    return CountedMethod(Component(), 11, u"IOPCEventServer::EnableConditionBySource", [] { return E_NOTIMPL; });
}

STDMETHODIMP COPCEventServer::DisableConditionByArea(DWORD, LPWSTR*)
{
    return CountedMethod(Component(), 12, u"IOPCEventServer::DisableConditionByArea", [] { return E_NOTIMPL; });
}

STDMETHODIMP COPCEventServer::DisableConditionBySource(DWORD, LPWSTR*)
{
    return CountedMethod(Component(), 13, u"IOPCEventServer::DisableConditionBySource", [] { return E_NOTIMPL; });
}

STDMETHODIMP COPCEventServer::AckCondition(DWORD dwCount, LPWSTR szAcknowledgerID, LPWSTR szComment, LPWSTR* pszSource,
                                           LPWSTR* pszConditionName, FILETIME* pftActiveTime, DWORD* pdwCookie,
                                           HRESULT** ppErrors)
{
    return Serve(14, u"IOPCEventServer::AckCondition", [&]() -> HRESULT {
        // The error array is checked and cleared before the other arguments, so that each later
        // failure leaves the client with a null pointer instead of an old value.
        if (ppErrors == nullptr) return E_INVALIDARG;
        *ppErrors = nullptr;
        if (dwCount == 0 || pszSource == nullptr || pszConditionName == nullptr || pftActiveTime == nullptr ||
            pdwCookie == nullptr || IsEmpty(szAcknowledgerID))
            return E_INVALIDARG;
        CComPtr<IAEComponent> manager = AEComponent();
        if (!manager) return E_FAIL;
        CCoTaskArray<HRESULT> errors(dwCount);
        if (!errors) return CountOutOfMemory(E_OUTOFMEMORY);
        HRESULT result = S_OK;
        for (DWORD i = 0; i < dwCount; ++i) {
            CComPtr<IAECondition> condition;
            // Null names are looked up as empty strings, so one bad entry yields an error of its
            // own and the rest of the call goes on.
            HRESULT hr = manager->FindCondition(pszSource[i] ? pszSource[i] : u"",
                                                pszConditionName[i] ? pszConditionName[i] : u"", &condition);
            if (SUCCEEDED(hr))
                hr = condition->Acknowledge(szAcknowledgerID, szComment ? szComment : u"", &pftActiveTime[i],
                                            pdwCookie[i]);
            errors[i] = hr;
            // Anything but S_OK counts here, including other success codes. With three conditions
            // of which the second is not found, the array holds S_OK, the lookup's error and S_OK,
            // and the call returns S_FALSE.
            if (hr != S_OK) result = S_FALSE;
        }
        *ppErrors = errors.Detach();
        return result;
    });
}

STDMETHODIMP COPCEventServer::CreateAreaBrowser(REFIID riid, LPUNKNOWN* ppUnk)
{
    return Serve(15, u"IOPCEventServer::CreateAreaBrowser", [&]() -> HRESULT {
        if (ppUnk == nullptr) return E_INVALIDARG;
        *ppUnk = nullptr;
        CComObject<COPCEventAreaBrowser>* object = nullptr;
        HRESULT hr = CComObject<COPCEventAreaBrowser>::CreateInstance(&object);
        if (FAILED(hr)) return CountOutOfMemory(E_OUTOFMEMORY);
        // CreateInstance returns an object with a reference count of 0. This reference keeps it
        // alive during the steps below and deletes it on return if the client did not get one.
        CComPtr<IUnknown> hold(object->GetUnknown());
        hr = object->Init(this);
        if (SUCCEEDED(hr)) hr = object->SetComponent(Component());
        if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
        return hr;
    });
}
