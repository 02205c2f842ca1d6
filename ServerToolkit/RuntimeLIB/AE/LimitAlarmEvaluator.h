// The evaluator of a limit alarm definition: the item's value as a double
// against the four limits LoLo, Lo, Hi and HiHi. A disabled limit is passed
// over, so a value beyond it raises the next enabled level instead.
#pragma once

#include <array>

#include "ServerToolkit/RuntimeLIB/AE/AlarmEvaluator.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKLimitAlarmDefinition.h"

inline constexpr DWORD kCategoryLimitAlarm = 0xEC000100;

class LimitAlarmEvaluator : public ConditionAlarmEvaluator {
public:
    // Levels: 0 LO_LO, 1 LO, 2 normal, 3 HI, 4 HI_HI.
    static constexpr int kNormalLevel = 2;
    // No level: the condition stays as it is.
    static constexpr int kKeepLevel = -1;
    // The level of x; the first that holds of: at or below an enabled LoLo,
    // at or below an enabled Lo, at or above an enabled HiHi, at or above an
    // enabled Hi. A value that is not a number counts as low: the lowest
    // enabled low level, or kKeepLevel when both are disabled (it is no
    // reading inside the limits, so it never clears an alarm).
    static int LevelOf(double x, const std::array<double, 4>& limits, const std::array<bool, 4>& enabled);

protected:
    HRESULT OnMonitorLocked() override;
    HRESULT OnConditionLocked() override;
    HRESULT EvaluateLocked(const VARIANT& value, const FILETIME& timeStamp) override;

private:
    HRESULT ReadLimitsLocked(std::array<double, 4>& limits, std::array<bool, 4>& enabled);
    HRESULT TransitionLocked(int level, double x, const std::array<double, 4>& limits,
                             const std::array<bool, 4>& enabled, const FILETIME& timeStamp);

    CComPtr<IOPCTKLimitAlarmDefinition> m_limit;
    int m_lastLevel = kNormalLevel;
    bool m_evaluated = false;
};
