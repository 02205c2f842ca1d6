/*
 * Turns an item's value into the state of one digital alarm condition. The monitor step fetches
 * the digital definition, and the condition step takes severity and message from it. After that
 * each value is compared with the definition's AlarmValue, and the first state or a changed one
 * goes on to the condition. m_digital links the steps: without it the condition step fails and
 * values are ignored.
 */
#include "ServerToolkit/RuntimeLIB/AE/DigitalAlarmEvaluator.h"

#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "platform/com/oleaut/ComVariant.h"

HRESULT DigitalAlarmEvaluator::OnMonitorLocked()
{
    m_digital.Release();
    HRESULT hr = ConditionAlarmEvaluator::OnMonitorLocked();
    if (FAILED(hr) || !m_flags) return hr;
    return m_flags->QueryInterface(IID_IOPCTKDigitalAlarmDefinition, reinterpret_cast<void**>(&m_digital));
}

HRESULT DigitalAlarmEvaluator::OnConditionLocked()
{
    HRESULT hr = ConditionAlarmEvaluator::OnConditionLocked();
    if (FAILED(hr)) return hr;
    if (!m_digital || m_component == nullptr) return E_FAIL;
    CComPtr<IAEEventCategory> category;
    if (FAILED(hr = m_component->GetCategory(kCategoryDigitalAlarm, &category))) return hr;
    if (FAILED(hr = m_condition->SetCategory(category))) return hr;
    LONG severity = 0;
    LPWSTR body = nullptr;
    if (FAILED(hr = m_digital->GetSeverity(&severity))) return hr;
    if (FAILED(hr = m_digital->GetMessage(&body))) return hr;
    std::u16string message;
    if (FAILED(hr = BuildMessageLocked(StringFromCoTaskMem(body), message))) return hr;
    if (FAILED(hr = m_condition->SetSubConditionSeverity(u"Default", DWORD(severity)))) return hr;
    return m_condition->SetSubConditionDescription(u"Default", message.c_str());
}

HRESULT DigitalAlarmEvaluator::EvaluateLocked(const VARIANT& value, const FILETIME& timeStamp)
{
    CComVariant state;
    // A value with no boolean form is skipped with S_OK and leaves the last state as it was.
    if (FAILED(ConvertVariant(&state, &value, 0, VT_BOOL)) || !m_digital) return S_OK;
    LONG alarmValue = 0;
    HRESULT hr = m_digital->GetAlarmValue(&alarmValue);
    if (FAILED(hr)) return hr;
    const bool on = state.boolVal != VARIANT_FALSE;
    // With AlarmValue 0, a value of 0 gives false == false, so active; a value of 5 gives true ==
    // false, so inactive.
    const bool active = on == (alarmValue != 0);
    return InBracketLocked([&] {
        // m_lastState starts as false, so without m_evaluated a first inactive value would not
        // reach the condition.
        if (!m_evaluated || active != m_lastState) TransitionLocked(active, on, timeStamp);
    });
}

HRESULT DigitalAlarmEvaluator::TransitionLocked(bool active, bool value, const FILETIME& timeStamp)
{
    m_lastState = active;
    m_evaluated = true;
    LONG ackRequired = 0;
    HRESULT hr = S_OK;
    if (active) {
        // Only an activation depends on the enable flag; a disabled alarm can still be cleared,
        // and then with no acknowledgement required.
        LONG enable = 0;
        if (FAILED(hr = m_digital->GetEnable(&enable))) return hr;
        if (FAILED(hr = m_digital->GetAckRequired(&ackRequired))) return hr;
        if (enable == 0) return S_FALSE;
    }
    LONG alarmValue = 0;
    if (FAILED(hr = m_digital->GetAlarmValue(&alarmValue))) return hr;
    // The opposite of AlarmValue: 1 gives a normal state of false, 0 gives true.
    const CComVariant normalState(alarmValue == 0);
    if (FAILED(hr = m_condition->SetAckRequired(ackRequired != 0))) return hr;
    hr = active ? m_condition->Activate(&timeStamp) : m_condition->Deactivate(&timeStamp);
    if (FAILED(hr)) return hr;
    const CComVariant current(value ? -1 : 0);
    if (FAILED(hr = m_condition->SetAttributeValue(kAttributeNormalState, &normalState))) return hr;
    if (FAILED(hr = m_condition->SetAttributeValue(kAttributeCV, &current))) return hr;
    return SetLoopDescriptionLocked();
}
