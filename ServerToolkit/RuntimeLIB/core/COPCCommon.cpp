/*
 * Implements the IOPCCommon calls that DA and AE servers share: the locale, the client's name and
 * the texts of error codes. A public method hands its underscore counterpart to Traced, which
 * counts the call and passes it on to TracedMethod. The underscore methods check their arguments
 * and then hold m_section, for reading or writing, around the locale and name fields. Error texts
 * come from LookupErrorText first and from the system's messages only when it does not know the
 * code.
 */
#include "ServerToolkit/RuntimeLIB/core/public/COPCCommon.h"

#include <iterator>

#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/core/public/RuntimeCounters.h"
#include "ServerToolkit/RuntimeLIB/core/public/ServerApplication.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "platform/opc/OpcError.h"

namespace {

// Offsets of the IOPCCommon methods from the server kind's first counter.
enum : DWORD { kSetLocaleID, kGetLocaleID, kQueryAvailableLocaleIDs, kGetErrorString, kSetClientName };

struct CErrorText {
    HRESULT code;
    const char16_t* text;
};

// LookupErrorText searches this from the top and takes the first match. The shared code below has
// no row, since one fixed text could not serve both server kinds.
constexpr CErrorText kErrorTexts[] = {
    {OPC_E_INVALIDHANDLE, u"The value of the handle is invalid."},
    {OPC_E_BADTYPE, u"The server cannot convert the data between the requested data type and the canonical data "
                    u"type."},
    {OPC_E_PUBLIC, u"The requested operation cannot be done on a public group."},
    {OPC_E_BADRIGHTS, u"The Items AccessRights do not allow the operation."},
    {OPC_E_UNKNOWNITEMID, u"The item is no longer available in the server address space."},
    {OPC_E_INVALIDITEMID, u"The item definition doesn't conform to the server's syntax."},
    {OPC_E_INVALIDFILTER, u"The filter string was not valid."},
    {OPC_E_UNKNOWNPATH, u"The item's access path is not known to the server."},
    {OPC_E_RANGE, u"The value was out of range."},
    {OPC_E_DUPLICATENAME, u"Duplicate name not allowed."},
    {OPC_E_INVALIDCONFIGFILE, u"The server's configuration file is an invalid format."},
    {OPC_E_NOTFOUND, u"The server could not locate the requested object."},
    {OPC_E_INVALIDTIME, u"The time does not match the latest active time."},
    {OPC_E_BUSY, u"A refresh is currently in progress."},
    {OPC_E_NOINFO, u"Information is not available."},
    {OPC_S_UNSUPPORTEDRATE, u"The server does not support the requested data rate but will use the closest "
                            u"available rate."},
    {OPC_S_CLAMP, u"A value passed to WRITE was accepted but the output was clamped."},
    {OPC_S_INUSE, u"The operation cannot be completed because the object still has references that exist."},
    {OPC_S_ALREADYACKED, u"The condition has already been acknowleged."},
    {OPC_S_INVALIDBUFFERTIME, u"The buffer time parameter was invalid."},
    {OPC_S_INVALIDMAXSIZE, u"The max size parameter was invalid."},
    {OPC_E_DEADBANDNOTSET, u"No deadband has been set for the item."},
    {OPC_E_DEADBANDNOTSUPPORTED, u"The item does not support a deadband."},
    {OPC_E_NOBUFFERING, u"The server does not buffer values of items sampled faster than their group's update "
                        u"rate."},
    {OPC_E_INVALIDCONTINUATIONPOINT, u"The continuation point is not valid."},
    {OPC_S_DATAQUEUEOVERFLOW, u"Not every change detected was returned: the server's buffer was full and lost its "
                              u"oldest values."},
    {OPC_E_RATENOTSET, u"No sampling rate has been set for the item."},
    {OPC_E_NOTSUPPORTED, u"The server does not support writing quality or time stamp."},
};

// The one code whose meaning depends on the server: OPC_E_INVALID_PID on
// the DA server, OPC_E_INVALIDBRANCHNAME on the AE server.
constexpr HRESULT kSharedCode = _HR(0xC0040203);

// The counter of the first IOPCCommon method of each server kind.
DWORD FirstCounter(DWORD serverKind)
{
    // Any kind other than AE counts as DA. Traced adds a method's offset to this value, so the
    // counters of each kind must be consecutive and in the order of the enum above: GetErrorString
    // on an AE server counts in kCounterAESetLocaleID + 3.
    return serverKind == kServerKindAE ? kCounterAESetLocaleID : kCounterDASetLocaleID;
}

} // namespace

COPCCommon::COPCCommon()
{
    InitializeCriticalSection(&m_section);
}

COPCCommon::~COPCCommon()
{
    // Released by hand while the critical section still exists; the member's own destructor would
    // run only after this body, when the section is already deleted.
    m_component.Release();
    DeleteCriticalSection(&m_section);
}

// The counter goes up before the body runs, so calls that fail are counted too. Without a
// component nothing is counted, but the body is still handed to TracedMethod, with a null
// component.
HRESULT COPCCommon::Traced(DWORD counterOffset, const char16_t* name, const std::function<HRESULT()>& body)
{
    IOPCComponentInternal* component = m_component;
    if (component) component->IncrementCounter(FirstCounter(m_serverKind) + counterOffset);
    return TracedMethod(component, name, body);
}

STDMETHODIMP COPCCommon::SetLocaleID(LCID dwLcid)
{
    return Traced(kSetLocaleID, u"IOPCCommon::SetLocaleID", [&] { return _SetLocaleID(dwLcid); });
}

STDMETHODIMP COPCCommon::GetLocaleID(LCID* pdwLcid)
{
    return Traced(kGetLocaleID, u"IOPCCommon::GetLocaleID", [&] { return _GetLocaleID(pdwLcid); });
}

STDMETHODIMP COPCCommon::QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid)
{
    return Traced(kQueryAvailableLocaleIDs, u"IOPCCommon::QueryAvailableLocaleIDs",
                  [&] { return _QueryAvailableLocaleIDs(pdwCount, pdwLcid); });
}

STDMETHODIMP COPCCommon::GetErrorString(HRESULT dwError, LPWSTR* ppString)
{
    return Traced(kGetErrorString, u"IOPCCommon::GetErrorString", [&] { return _GetErrorString(dwError, ppString); });
}

STDMETHODIMP COPCCommon::SetClientName(LPCWSTR szName)
{
    return Traced(kSetClientName, u"IOPCCommon::SetClientName", [&] { return _SetClientName(szName); });
}

HRESULT COPCCommon::_SetLocaleID(LCID dwLcid)
{
    // The check and the store share one write lock, so the accepted locale is still in m_locales
    // when it becomes current. A refused locale leaves m_locale as it was.
    CWriteLock lock(&m_section);
    if (m_locales.count(dwLcid) == 0) return E_INVALIDARG;
    m_locale = dwLcid;
    return S_OK;
}

HRESULT COPCCommon::_GetLocaleID(LCID* pdwLcid)
{
    if (pdwLcid == nullptr) return E_INVALIDARG;
    CReadLock lock(&m_section);
    *pdwLcid = m_locale;
    return S_OK;
}

HRESULT COPCCommon::_QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid)
{
    // Both outputs are cleared before the null check, so a caller that passes only one of the
    // pointers still finds 0 or null in it. The later failures rely on this as well.
    if (pdwCount) *pdwCount = 0;
    if (pdwLcid) *pdwLcid = nullptr;
    if (pdwCount == nullptr || pdwLcid == nullptr) return E_INVALIDARG;
    CReadLock lock(&m_section);
    // Having no locales is reported as a failure, not as a successful count of 0.
    if (m_locales.empty()) return E_FAIL;
    // Size and copy happen under the same read lock, so they agree: three locales take 3 *
    // sizeof(LCID) = 12 bytes. On success the caller owns the array and frees it with
    // CoTaskMemFree.
    auto* locales = static_cast<LCID*>(CoTaskMemAlloc(m_locales.size() * sizeof(LCID)));
    if (locales == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
    std::copy(m_locales.begin(), m_locales.end(), locales);
    *pdwCount = DWORD(m_locales.size());
    *pdwLcid = locales;
    return S_OK;
}

HRESULT COPCCommon::_GetErrorString(HRESULT dwError, LPWSTR* ppString)
{
    if (ppString == nullptr) return E_INVALIDARG;
    *ppString = nullptr;
    // Held for the whole lookup, so a concurrent SetLocaleID takes effect either before it or
    // after it.
    CReadLock lock(&m_section);
    return GetErrorText(dwError, m_locale, ppString);
}

HRESULT COPCCommon::_SetClientName(LPCWSTR szName)
{
    // Assigning a null pointer to the string would be undefined, so null is refused; an empty name
    // is accepted.
    if (szName == nullptr) return E_INVALIDARG;
    CWriteLock lock(&m_section);
    m_clientName = szName;
    return S_OK;
}

// Returns a copy made under the lock, which stays valid when SetClientName replaces the name.
std::u16string COPCCommon::GetClientName()
{
    CReadLock lock(&m_section);
    return m_clientName;
}

// The locale is ignored here: these texts exist in one language. S_OK means that the text is
// settled, even if it is empty, as for the shared code on a server of neither kind;
// kErrorTextUnknown leaves the text untouched and sends GetErrorText on to the system.
HRESULT COPCCommon::LookupErrorText(HRESULT code, LCID, std::u16string& text)
{
    if (code == kSharedCode) {
        if (m_serverKind == kServerKindDA)
            text = u"The server does not recognize the passed property ID.";
        else if (m_serverKind == kServerKindAE)
            text = u"The string was not recognized as an area name.";
        else
            text.clear();
        return S_OK;
    }
    for (const CErrorText& entry : kErrorTexts) {
        if (entry.code != code) continue;
        text = entry.text;
        return S_OK;
    }
    return kErrorTextUnknown;
}

HRESULT COPCCommon::GetErrorText(HRESULT code, LCID lcid, LPWSTR* text)
{
    if (text == nullptr) return E_INVALIDARG;
    *text = nullptr;
    std::u16string found;
    if (LookupErrorText(code, lcid, found) == kErrorTextUnknown) {
        char buffer[1024];
        // No insert arguments are passed, so placeholders such as %1 must be left as they stand.
        // The returned length excludes the terminator, and 0 means that no text was found or that
        // it did not fit the buffer.
        const DWORD length = OsFormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                             DWORD(code), lcid, buffer, sizeof buffer, nullptr);
        if (length == 0) return E_FAIL;
        found = win::Utf8ToUtf16(std::string_view(buffer, length));
    }
    return StringToCoTaskMem(found, text);
}
