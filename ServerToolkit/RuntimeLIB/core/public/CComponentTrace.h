// The component's trace source and its two trace operations, through which
// every runtime object traces; and the convention of traced interface
// methods.
//
// The source is made once (Create) and deleted with this object; without a
// source (never made, or no memory for it) tracing is silently off. Trace and
// TraceHResult may be called from any thread: the source is thread-safe and
// each message lives on the caller's stack.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/trace/ORelTrace.h"

// Levels the runtime traces at.
inline constexpr WORD kTraceLevelCall = 100;    // "Entering", "Calling", "Leaving" after S_OK
inline constexpr WORD kTraceLevelSuccess = 150; // "Leaving" after another success code
inline constexpr WORD kTraceLevelFailure = 200; // "Leaving" after a failure
inline constexpr WORD kTraceLevelConfiguration = 800;

class CComponentTrace {
public:
    CComponentTrace();
    ~CComponentTrace();
    CComponentTrace(const CComponentTrace&) = delete;
    CComponentTrace& operator=(const CComponentTrace&) = delete;

    // Makes the source, named after the settings key path
    // ("SOFTWARE\<company>\<application>"), with the one element "HRESULT".
    // False when it cannot be made: tracing stays off.
    bool Create(const std::u16string& keyPath);
    bool HasSource() const { return m_source != nullptr; }

    // Writes text as it stands (a '%' is not a format character). Always S_OK.
    HRESULT Trace(LPCWSTR text, WORD level);
    // The same, with the element HRESULT=0x%08x. Always S_OK.
    HRESULT TraceHResult(LPCWSTR text, WORD level, HRESULT hr);
    // Records the source's configuration under its key path; S_OK.
    HRESULT RegisterTrace(LPCWSTR shortName);
    HRESULT UnregisterTrace();

private:
    std::unique_ptr<ORelTrace> m_source; // deleted through the library's release operator
    std::u16string m_keyPath;
};

// The level a method's result is traced at when the method is left.
WORD TraceLevelForResult(HRESULT hr);

// Runs body() as the traced interface method name ("IOPCCommon::SetLocaleID"):
// "Entering <name>" at level 100 before, "Leaving <name>" with its HRESULT
// after. component may be null (no tracing); it is anything with Trace and
// TraceHResult, such as the component object.
template <class Component, class Body> HRESULT TracedMethod(Component* component, std::u16string_view name, Body&& body)
{
    if (component) component->Trace((u"Entering " + std::u16string(name)).c_str(), kTraceLevelCall);
    const HRESULT hr = body();
    if (component) component->TraceHResult((u"Leaving " + std::u16string(name)).c_str(), TraceLevelForResult(hr), hr);
    return hr;
}

// TracedMethod around a body that first counts its call under counterId.
template <class Component, class Body>
HRESULT CountedMethod(Component* component, DWORD counterId, std::u16string_view name, Body&& body)
{
    return TracedMethod(component, name, [&] {
        if (component) component->IncrementCounter(counterId);
        return body();
    });
}
