// COPCCommon: the common base of the DA and AE server objects. It serves the
// OPC Common interface IOPCCommon (locale, client name, error texts) with
// the runtime's tracing and counting, and holds the one table of OPC result
// codes and their English texts that both servers hand to clients.
//
// Threads: any MTA thread. m_section, the object's lock, guards the locale
// and the client name and is shared with the derived server object. The
// component pointer is set by the server object while it is constructed.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "platform/com/Atl.h"
#include "platform/opc/OpcCommon.h"
#include "platform/win/Windows.h"

// Server kinds: the counter ids and one error text depend on them.
inline constexpr DWORD kServerKindDA = 0;
inline constexpr DWORD kServerKindAE = 1;

// LookupErrorText: a code without a text in the table.
inline constexpr HRESULT kErrorTextUnknown = _HR(0xC0040403);

class COPCCommon : public IOPCCommon {
public:
    COPCCommon();
    virtual ~COPCCommon();
    COPCCommon(const COPCCommon&) = delete;
    COPCCommon& operator=(const COPCCommon&) = delete;

    // IOPCCommon: traced and counted wrappers of the bodies below.
    STDMETHOD(SetLocaleID)(LCID dwLcid) override;
    STDMETHOD(GetLocaleID)(LCID* pdwLcid) override;
    STDMETHOD(QueryAvailableLocaleIDs)(DWORD* pdwCount, LCID** pdwLcid) override;
    STDMETHOD(GetErrorString)(HRESULT dwError, LPWSTR* ppString) override;
    STDMETHOD(SetClientName)(LPCWSTR szName) override;

    // The text of code in the locale as a task-allocator string: the table's,
    // else the system's; E_FAIL when neither has one.
    virtual HRESULT GetErrorText(HRESULT code, LCID lcid, LPWSTR* text);
    virtual HRESULT _GetErrorString(HRESULT dwError, LPWSTR* ppString);
    virtual HRESULT _GetLocaleID(LCID* pdwLcid);
    virtual HRESULT _QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid);
    virtual HRESULT _SetClientName(LPCWSTR szName);
    virtual HRESULT _SetLocaleID(LCID dwLcid);
    // S_OK and the table's text, or kErrorTextUnknown. The locale is not
    // used: the texts are English.
    virtual HRESULT LookupErrorText(HRESULT code, LCID lcid, std::u16string& text);

    void SetServerKind(DWORD kind) { m_serverKind = kind; }
    // Keeps the component (one reference), releasing any earlier one.
    void SetComponent(IOPCComponentInternal* component) { m_component = component; }

    std::u16string GetClientName();

protected:
    IOPCComponentInternal* Component() const { return m_component; }
    CRITICAL_SECTION m_section; // the object's lock

private:
    HRESULT Traced(DWORD counterOffset, const char16_t* name, const std::function<HRESULT()>& body);

    DWORD m_serverKind = kServerKindDA;
    std::set<LCID> m_locales{LOCALE_NEUTRAL, LOCALE_SYSTEM_DEFAULT};
    LCID m_locale = LOCALE_SYSTEM_DEFAULT;
    std::u16string m_clientName = u"$NotAssigned";
    CComPtr<IOPCComponentInternal> m_component;
};
