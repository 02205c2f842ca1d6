// The evaluator of a digital alarm definition: the item's value as a
// boolean, active when it equals the definition's AlarmValue (both zero or
// both nonzero); the condition's one sub-condition is "Default".
#pragma once

#include "ServerToolkit/RuntimeLIB/AE/AlarmEvaluator.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDigitalAlarmDefinition.h"

inline constexpr DWORD kCategoryDigitalAlarm = 0xEC000101;

class DigitalAlarmEvaluator : public ConditionAlarmEvaluator {
protected:
    HRESULT OnMonitorLocked() override;
    HRESULT OnConditionLocked() override;
    HRESULT EvaluateLocked(const VARIANT& value, const FILETIME& timeStamp) override;

private:
    // S_FALSE when the alarm is disabled and the condition left as it was.
    HRESULT TransitionLocked(bool active, bool value, const FILETIME& timeStamp);

    CComPtr<IOPCTKDigitalAlarmDefinition> m_digital;
    bool m_lastState = false;
    bool m_evaluated = false;
};
