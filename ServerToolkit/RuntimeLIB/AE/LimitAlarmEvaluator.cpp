/*
 * Sorts each value of an alarm's item into a level between its limits and moves the alarm's
 * condition when that level changes. OnMonitorLocked obtains the limit interface, which
 * OnConditionLocked then needs to give the condition its category, severities and texts.
 * EvaluateLocked reads limits and enable flags afresh for a value, picks the level with LevelOf
 * and has TransitionLocked write the change inside a bracket. m_lastLevel and m_evaluated carry
 * the outcome from one value to the next.
 */
#include "ServerToolkit/RuntimeLIB/AE/LimitAlarmEvaluator.h"

#include <cmath>

#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "platform/com/oleaut/ComVariant.h"

namespace {

// Indexed by definition level, so the order must match the levels that m_limit is asked for.
constexpr const char16_t* kSubConditions[] = {u"LO_LO", u"LO", u"HI", u"HI_HI"};
constexpr const char16_t* kDefinitionText = u"Default Definition Text";

// The definition level (0 LoLo .. 3 HiHi) of an alarm level; -1 for normal.
int DefinitionLevel(int level)
{
    // Levels count normal as 2 and definitions have no entry for it, so the high side shifts down
    // by one: 3 (HI) becomes 2 and 4 (HI_HI) becomes 3, while 0 and 1 stay.
    return level < LimitAlarmEvaluator::kNormalLevel   ? level
           : level > LimitAlarmEvaluator::kNormalLevel ? level - 1
                                                       : -1;
}

} // namespace

int LimitAlarmEvaluator::LevelOf(double x, const std::array<double, 4>& limits, const std::array<bool, 4>& enabled)
{
    if (std::isnan(x)) return enabled[0] ? 0 : enabled[1] ? 1 : kKeepLevel;
    // The outer limit of each side is tested first because a value beyond it is beyond the inner
    // one too. With limits 10, 20, 80, 90 all enabled, 10 gives 0, 20 gives 1, 85 gives 3 and 95
    // gives 4; with HiHi disabled, 95 gives 3.
    if (enabled[0] && !(x > limits[0])) return 0;
    if (enabled[1] && !(x > limits[1])) return 1;
    if (enabled[3] && x >= limits[3]) return 4;
    if (enabled[2] && x >= limits[2]) return 3;
    return kNormalLevel;
}

HRESULT LimitAlarmEvaluator::OnMonitorLocked()
{
    // Dropped before anything can fail, so that an early return leaves no interface of the
    // previous definition behind; EvaluateLocked and OnConditionLocked both test for null.
    m_limit.Release();
    HRESULT hr = ConditionAlarmEvaluator::OnMonitorLocked();
    if (FAILED(hr) || !m_flags) return hr;
    return m_flags->QueryInterface(IID_IOPCTKLimitAlarmDefinition, reinterpret_cast<void**>(&m_limit));
}

HRESULT LimitAlarmEvaluator::OnConditionLocked()
{
    HRESULT hr = ConditionAlarmEvaluator::OnConditionLocked();
    if (FAILED(hr)) return hr;
    if (!m_limit || m_component == nullptr) return E_FAIL;
    CComPtr<IAEEventCategory> category;
    if (FAILED(hr = m_component->GetCategory(kCategoryLimitAlarm, &category))) return hr;
    if (FAILED(hr = m_condition->SetCategory(category))) return hr;
    // The same index names the level in the definition and the sub-condition in kSubConditions. A
    // failure stops the loop and leaves the levels already written as they are.
    for (LONG level = 0; level < 4; ++level) {
        LONG severity = 0;
        LPWSTR body = nullptr;
        if (FAILED(hr = m_limit->GetSeverity(level, &severity))) return hr;
        if (FAILED(hr = m_limit->GetMessage(level, &body))) return hr;
        std::u16string message;
        if (FAILED(hr = BuildMessageLocked(StringFromCoTaskMem(body), message))) return hr;
        const char16_t* name = kSubConditions[level];
        if (FAILED(hr = m_condition->SetSubConditionSeverity(name, DWORD(severity)))) return hr;
        if (FAILED(hr = m_condition->SetSubConditionDefinition(name, kDefinitionText))) return hr;
        if (FAILED(hr = m_condition->SetSubConditionDescription(name, message.c_str()))) return hr;
    }
    return S_OK;
}

HRESULT LimitAlarmEvaluator::ReadLimitsLocked(std::array<double, 4>& limits, std::array<bool, 4>& enabled)
{
    for (LONG level = 0; level < 4; ++level) {
        LONG enable = 0;
        HRESULT hr = m_limit->GetValue(level, &limits[size_t(level)]);
        if (SUCCEEDED(hr)) hr = m_limit->GetEnable(level, &enable);
        if (FAILED(hr)) return hr;
        enabled[size_t(level)] = enable != 0;
    }
    return S_OK;
}

HRESULT LimitAlarmEvaluator::EvaluateLocked(const VARIANT& value, const FILETIME& timeStamp)
{
    CComVariant number;
    // A value that does not convert to a double is passed over as a success: the condition and
    // m_lastLevel stay unchanged.
    if (FAILED(ConvertVariant(&number, &value, 0, VT_R8)) || !m_limit) return S_OK;
    std::array<double, 4> limits{};
    std::array<bool, 4> enabled{};
    HRESULT hr = ReadLimitsLocked(limits, enabled);
    if (FAILED(hr)) return hr;
    const double x = number.dblVal;
    const int level = LevelOf(x, limits, enabled);
    if (level == kKeepLevel) return S_OK;
    return InBracketLocked([&] {
        // m_lastLevel starts as normal, so m_evaluated is what lets a first normal value through.
        // Later values on the same level write nothing: going from 85 to 87 within HI keeps the
        // attributes of the transition.
        if (!m_evaluated || level != m_lastLevel) TransitionLocked(level, x, limits, enabled, timeStamp);
    });
}

HRESULT LimitAlarmEvaluator::TransitionLocked(int level, double x, const std::array<double, 4>& limits,
                                              const std::array<bool, 4>& enabled, const FILETIME& timeStamp)
{
    m_lastLevel = level;
    m_evaluated = true;
    const CComVariant current(x);
    const int definitionLevel = DefinitionLevel(level);
    LONG ackRequired = 0;
    HRESULT hr = S_OK;
    // Normal has no definition level to ask about, so ackRequired stays 0 for it.
    if (definitionLevel >= 0 && FAILED(hr = m_limit->GetAckRequired(definitionLevel, &ackRequired))) return hr;
    double deadbandValue = 0.0;
    if (FAILED(hr = m_definition->GetDeadband(&deadbandValue))) return hr;
    const CComVariant deadband(deadbandValue);
    if (FAILED(hr = m_condition->SetAckRequired(ackRequired != 0))) return hr;

    // These stay empty unless the new level fills them, and are handed over even then. For HI with
    // limits 10, 20, 80, 90, exceeded is 80, next is 90 if HiHi is enabled, and previous stays
    // empty; for HI_HI, exceeded is 90 and previous is 80 if Hi is enabled.
    CComVariant exceeded, next, previous;
    auto limitIfEnabled = [&](size_t index, CComVariant& out) {
        if (enabled[index]) out = limits[index];
    };
    if (definitionLevel < 0) {
        hr = m_condition->Deactivate(&timeStamp);
    } else {
        exceeded = limits[size_t(definitionLevel)];
        if (definitionLevel == 1) limitIfEnabled(0, next);
        if (definitionLevel == 2) limitIfEnabled(3, next);
        if (definitionLevel == 0) limitIfEnabled(1, previous);
        if (definitionLevel == 3) limitIfEnabled(2, previous);
        hr = m_condition->ActivateSubCondition(kSubConditions[definitionLevel], &timeStamp);
    }
    if (FAILED(hr)) return hr;
    if (FAILED(hr = m_condition->SetTime(&timeStamp))) return hr;
    const std::pair<DWORD, const CComVariant*> attributes[] = {
        {kAttributeCV, &current},     {kAttributeDeadband, &deadband},      {kAttributeLimitExceeded, &exceeded},
        {kAttributeNextLimit, &next}, {kAttributePreviousLimit, &previous},
    };
    for (const auto& [id, attributeValue] : attributes)
        if (FAILED(hr = m_condition->SetAttributeValue(id, attributeValue))) return hr;
    return SetLoopDescriptionLocked();
}
