/*
 * Connects an item's data changes to its AE condition. For the condition classes, set-up order
 * matters: the monitor supplies the definition flags and the item configuration supplies the
 * message prefix, and both must be in place before SetCondition, which uses them at once to build
 * the return-to-normal message. After that, OnValueChange reports a changed quality in an update
 * bracket of its own and passes only good values on to the subclass's evaluation. The public
 * setters store state under the lock and leave subclass work to the virtual steps.
 */
#include "ServerToolkit/RuntimeLIB/AE/AlarmEvaluator.h"

#include "ServerToolkit/RuntimeLIB/AE/AlarmMessageFormat.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKLeaf.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "platform/com/oleaut/ComVariant.h"

// ---- AlarmEvaluator ---------------------------------------------------------------

STDMETHODIMP AlarmEvaluator::GetItemID(LPWSTR* itemId)
{
    // Held through the copy, so that a concurrent SetItemID cannot change the string midway.
    std::scoped_lock lock(m_lock);
    return StringToCoTaskMem(m_itemId, itemId);
}

STDMETHODIMP AlarmEvaluator::GetSourceName(LPWSTR* sourceName)
{
    std::scoped_lock lock(m_lock);
    return StringToCoTaskMem(m_sourceName, sourceName);
}

// Null detaches the evaluator from its monitor. Otherwise definition and component are fetched
// into locals first, so a failure there leaves the previous monitor and its parts in place.
STDMETHODIMP AlarmEvaluator::SetMonitor(IOPCTKAlarmMonitor* monitor)
{
    std::scoped_lock lock(m_lock);
    if (monitor == nullptr) {
        m_monitor.Release();
        m_definition.Release();
        m_component = nullptr;
        return OnMonitorLocked();
    }
    CComPtr<IOPCTKAlarmDefinition> definition;
    HRESULT hr = monitor->GetAlarmDefinition(&definition);
    if (FAILED(hr)) return hr;
    CComPtr<IAEComponent> component;
    hr = monitor->GetAEComponent(&component);
    if (FAILED(hr)) return hr;
    m_definition = definition;
    // Only the bare address is kept; the reference obtained above ends with the local.
    m_component = component;
    m_monitor = monitor;
    return OnMonitorLocked();
}

STDMETHODIMP AlarmEvaluator::SetItemConfiguration(IOPCTKItemConfiguration* configuration)
{
    std::scoped_lock lock(m_lock);
    m_configuration = configuration;
    return S_OK;
}

STDMETHODIMP AlarmEvaluator::SetCondition(IAECondition* condition)
{
    std::scoped_lock lock(m_lock);
    // Stored before the null check: passing null drops the old condition although the call answers
    // E_INVALIDARG, and later data changes then answer E_FAIL.
    m_condition = condition;
    if (condition == nullptr) return E_INVALIDARG;
    return OnConditionLocked();
}

STDMETHODIMP AlarmEvaluator::SetSourceName(LPCWSTR sourceName)
{
    std::scoped_lock lock(m_lock);
    m_sourceName = TextOrEmpty(sourceName);
    return S_OK;
}

STDMETHODIMP AlarmEvaluator::SetServerHandle(OPCHANDLE handle)
{
    std::scoped_lock lock(m_lock);
    m_serverHandle = handle;
    return S_OK;
}

STDMETHODIMP AlarmEvaluator::GetServerHandle(OPCHANDLE* handle)
{
    if (handle == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *handle = m_serverHandle;
    return S_OK;
}

STDMETHODIMP AlarmEvaluator::SetItemID(LPCWSTR itemId)
{
    std::scoped_lock lock(m_lock);
    m_itemId = TextOrEmpty(itemId);
    return S_OK;
}

STDMETHODIMP AlarmEvaluator::OnValueChange(VARIANT* value, WORD quality, FILETIME* timeStamp, HRESULT itemError)
{
    // A failed read says nothing about the process, not even its quality.
    if (FAILED(itemError)) return S_OK;
    // A change without a time stamp is carried on with a zero time.
    const FILETIME time = timeStamp ? *timeStamp : FILETIME{};
    std::scoped_lock lock(m_lock);
    if (!m_condition) return E_FAIL;
    // A quality change makes an event of its own before the value is looked at.
    HRESULT hr = m_condition->BeginUpdate();
    if (FAILED(hr)) return hr;
    // The step's result is not looked at, so EndUpdate below runs for every BeginUpdate that
    // succeeded.
    if (quality != m_lastQuality) OnQualityChangeLocked(quality, time);
    hr = m_condition->EndUpdate();
    if (FAILED(hr)) return hr;
    // Only the major quality bits count: 0xD8 masked with 0xC0 gives 0xC0 and passes as good,
    // while 0x40 stops here, its quality change already reported.
    if ((quality & OPC_QUALITY_MASK) != OPC_QUALITY_GOOD || value == nullptr) return S_OK;
    CComVariant copy;
    // Evaluation works on a private copy. If copying fails, this value is skipped and the caller
    // still gets S_OK.
    if (FAILED(copy.Copy(value))) return S_OK;
    return EvaluateLocked(copy, time);
}

// ---- ConditionAlarmEvaluator --------------------------------------------------------

STDMETHODIMP ConditionAlarmEvaluator::SetArea(LPCWSTR area)
{
    std::scoped_lock lock(m_lock);
    m_area = TextOrEmpty(area);
    return S_OK;
}

STDMETHODIMP ConditionAlarmEvaluator::SetMessageFormat(LPCWSTR format)
{
    std::scoped_lock lock(m_lock);
    m_messageFormat = TextOrEmpty(format);
    return S_OK;
}

HRESULT ConditionAlarmEvaluator::OnMonitorLocked()
{
    // Flags of the previous definition must not outlive it, and the smart pointer has to be empty
    // before QueryInterface writes into it. Without a definition they stay null, which makes
    // OnConditionLocked fail.
    m_flags.Release();
    if (!m_definition) return S_OK;
    return m_definition->QueryInterface(IID_IOPCTKAlarmDefinitionFlags, reinterpret_cast<void**>(&m_flags));
}

HRESULT ConditionAlarmEvaluator::OnConditionLocked()
{
    if (!m_flags) return E_FAIL;
    LONG enable = 0;
    LPWSTR body = nullptr;
    HRESULT hr = m_flags->GetReturnToNormalEnable(&enable);
    if (SUCCEEDED(hr)) hr = m_flags->GetReturnToNormalMessage(&body);
    if (FAILED(hr)) return hr;
    std::u16string message;
    // The text is fixed here; a message format set later does not reach the inactive state until
    // SetCondition runs again.
    hr = BuildMessageLocked(StringFromCoTaskMem(body), message);
    if (FAILED(hr)) return hr;
    // Returning to normal keeps the active severity.
    return m_condition->SetInactiveState(0, enable != 0, message.c_str());
}

HRESULT ConditionAlarmEvaluator::OnQualityChangeLocked(WORD quality, const FILETIME& timeStamp)
{
    // The base class compares against this field but does not update it. It starts at 0, so a
    // first change with quality 0 is no quality change, while a first 0xC0 is one.
    m_lastQuality = quality;
    m_condition->SetQuality(quality);
    return m_condition->SetTime(&timeStamp);
}

// Asks for the prefix on every call instead of caching it. With format "%s: %s", prefix "Tank" and
// text "High" the result is "Tank: High". On failure the message is left untouched.
HRESULT ConditionAlarmEvaluator::BuildMessageLocked(const std::u16string& text, std::u16string& message)
{
    if (!m_configuration) return E_FAIL;
    LPWSTR prefix = nullptr;
    HRESULT hr = m_configuration->GetMessagePrefix(&prefix);
    if (FAILED(hr)) return hr;
    message = FormatAlarmMessage(m_messageFormat, StringFromCoTaskMem(prefix), text);
    return S_OK;
}

// Needs m_condition to be set already. A missing configuration, or one that is not a leaf, ends in
// E_NOINTERFACE.
HRESULT ConditionAlarmEvaluator::SetLoopDescriptionLocked()
{
    CComQIPtr<IOPCTKLeaf> leaf(m_configuration);
    if (!leaf) return E_NOINTERFACE;
    LPWSTR text = nullptr;
    HRESULT hr = leaf->GetDescription(&text);
    if (FAILED(hr)) return hr;
    CComVariant description(StringFromCoTaskMem(text).c_str());
    // If the string could not be allocated, the attribute is still set, but to an error value.
    if (description.vt != VT_BSTR) {
        description.Clear();
        description.vt = VT_ERROR;
        description.scode = E_OUTOFMEMORY;
    }
    return m_condition->SetAttributeValue(kAttributeLoopDescription, &description);
}
