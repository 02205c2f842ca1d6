/*
 * Holds the configured settings of digital and limit alarms and makes the monitors that work from
 * them. A definition is filled from a database row by one of the two create functions at the end,
 * which either make a new object or refill the one passed in. Afterwards its fields are read and
 * changed through COM getters and setters, each of which takes the object's m_lock for one access.
 * Monitors come from factories registered for the whole process by SetAlarmMonitorFactories; until
 * that call, CreateMonitor of both alarm kinds answers E_NOTIMPL.
 */
#include "ServerToolkit/RuntimeLIB/configuration/public/AlarmDefinition.h"

#include <atomic>

#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"

namespace {

// Shared by all definitions of the process and atomic, so that registering a factory needs no lock
// against a CreateMonitor running on another thread.
std::atomic<AlarmMonitorFactory> g_digitalMonitorFactory{nullptr};
std::atomic<AlarmMonitorFactory> g_limitMonitorFactory{nullptr};

// The slot is loaded once into a local, so the null test and the call use the same pointer even if
// the factory is replaced in between. The output is cleared first, so a caller finds null when no
// factory is set.
HRESULT CreateMonitorWith(const std::atomic<AlarmMonitorFactory>& slot, IUnknown** monitor)
{
    if (monitor == nullptr) return E_POINTER;
    *monitor = nullptr;
    AlarmMonitorFactory factory = slot.load();
    return factory ? factory(monitor) : E_NOTIMPL;
}

// Brings a database flag to exactly 0 or 1. A Yes/No column read as -1 becomes 1, so callers may
// compare with 1.
LONG Flag(SHORT column)
{
    return column != 0 ? 1 : 0;
}

// Common body of the getters. The null test comes before the lock, and a null output is answered
// with E_POINTER without touching the field.
template <class T> HRESULT Get(std::mutex& lock, const T& field, T* out)
{
    if (out == nullptr) return E_POINTER;
    std::scoped_lock guard(lock);
    *out = field;
    return S_OK;
}

// Common body of the setters. T is deduced from both the field and the value, so the types must
// match exactly: that is why the text setters build a std::u16string themselves, which also
// happens before the lock is taken.
template <class T> HRESULT Set(std::mutex& lock, T& field, T value)
{
    std::scoped_lock guard(lock);
    field = value;
    return S_OK;
}

// The output is also an input: it must hold null, to have an object made, or a definition made
// earlier, which is refilled in place. Refilling keeps the object's address, so whoever holds the
// definition sees the new values without looking it up again. On failure the pointer keeps the
// value it came with.
template <class Object, class Itf, class Row> HRESULT CreateDefinition(const Row& row, Itf** definition)
{
    if (definition == nullptr) return E_POINTER;
    if (*definition != nullptr) {
        // The interface alone doesn't tell the class. An object of another class behind the same
        // interface has no ApplyRow to call and is refused.
        auto* existing = dynamic_cast<Object*>(*definition);
        if (existing == nullptr) return E_INVALIDARG;
        existing->ApplyRow(row);
        return S_OK;
    }
    CComObject<Object>* made = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<Object>::CreateInstance(&made));
    if (FAILED(hr)) return hr;
    // CreateInstance returns the object without a reference. This one keeps it alive while it is
    // filled, and Detach passes the same reference to the caller.
    CComPtr<Itf> hold(made);
    // The ID is set only on a new object; a refill leaves it alone, so the row passed for an
    // existing definition has to be the row of the same ID.
    made->SetId(row.ID);
    made->ApplyRow(row);
    *definition = hold.Detach();
    return S_OK;
}

} // namespace

// The two stores are separate, so a thread creating monitors meanwhile may meet one new and one
// old factory. Passing null switches that kind back to E_NOTIMPL.
void SetAlarmMonitorFactories(AlarmMonitorFactory digital, AlarmMonitorFactory limit)
{
    g_digitalMonitorFactory.store(digital);
    g_limitMonitorFactory.store(limit);
}

// ---- AlarmDefinition ------------------------------------------------------------

HRESULT AlarmDefinition::GetTextLocked(const std::u16string& text, LPWSTR* out)
{
    // The caller holds m_lock. It can't be taken here again, because std::mutex is not recursive.
    if (out == nullptr) return E_POINTER;
    return StringToCoTaskMem(text, out);
}

STDMETHODIMP AlarmDefinition::SetName(LPCWSTR name)
{
    // A null text is stored as an empty one, since building a std::u16string from null is
    // undefined. The other text setters do the same.
    return Set(m_lock, m_name, std::u16string(name ? name : u""));
}
STDMETHODIMP AlarmDefinition::SetUpdateRate(double rate)
{
    return Set(m_lock, m_updateRate, rate);
}
STDMETHODIMP AlarmDefinition::GetDeadband(double* deadband)
{
    return Get(m_lock, m_deadband, deadband);
}
STDMETHODIMP AlarmDefinition::GetUpdateRate(double* rate)
{
    return Get(m_lock, m_updateRate, rate);
}
STDMETHODIMP AlarmDefinition::GetId(LONG* id)
{
    return Get(m_lock, m_id, id);
}
STDMETHODIMP AlarmDefinition::SetDeadband(double deadband)
{
    return Set(m_lock, m_deadband, deadband);
}
STDMETHODIMP AlarmDefinition::SetId(LONG id)
{
    return Set(m_lock, m_id, id);
}

STDMETHODIMP AlarmDefinition::GetName(LPWSTR* name)
{
    std::scoped_lock lock(m_lock);
    return GetTextLocked(m_name, name);
}

// The general definition has no monitor of its own; the digital and limit classes override this
// with their factories.
STDMETHODIMP AlarmDefinition::CreateMonitor(IUnknown** monitor)
{
    if (monitor == nullptr) return E_POINTER;
    *monitor = nullptr;
    return E_FAIL;
}

STDMETHODIMP AlarmDefinition::GetConditionName(LPWSTR* name)
{
    if (name == nullptr) return E_POINTER;
    return StringToCoTaskMem(ConditionName(), name);
}

STDMETHODIMP AlarmDefinition::SetReturnToNormalEnable(LONG enable)
{
    // The value is stored as passed, without the reduction to 0 or 1 that ApplyRow makes for
    // database columns.
    return Set(m_lock, m_returnToNormalEnable, enable);
}

STDMETHODIMP AlarmDefinition::GetReturnToNormalEnable(LONG* enable)
{
    return Get(m_lock, m_returnToNormalEnable, enable);
}

STDMETHODIMP AlarmDefinition::SetReturnToNormalMessage(LPCWSTR message)
{
    return Set(m_lock, m_returnToNormalMessage, std::u16string(message ? message : u""));
}

STDMETHODIMP AlarmDefinition::GetReturnToNormalMessage(LPWSTR* message)
{
    std::scoped_lock lock(m_lock);
    return GetTextLocked(m_returnToNormalMessage, message);
}

// Called by ApplyRow of both alarm classes with m_lock held, so it assigns the fields directly:
// SetName and the other setters would lock the mutex a second time. Both texts must be non-null
// and terminated.
void AlarmDefinition::ApplyCommonLocked(const WCHAR* name, double updateRate, SHORT returnToNormalEnable,
                                        const WCHAR* returnToNormalMessage)
{
    m_name = name;
    m_updateRate = updateRate;
    m_returnToNormalEnable = Flag(returnToNormalEnable);
    m_returnToNormalMessage = returnToNormalMessage;
}

// ---- DigitalAlarmDefinition -----------------------------------------------------

STDMETHODIMP DigitalAlarmDefinition::CreateMonitor(IUnknown** monitor)
{
    return CreateMonitorWith(g_digitalMonitorFactory, monitor);
}

STDMETHODIMP DigitalAlarmDefinition::GetAckRequired(LONG* ackRequired)
{
    return Get(m_lock, m_ackRequired, ackRequired);
}
STDMETHODIMP DigitalAlarmDefinition::GetAlarmValue(LONG* alarmValue)
{
    return Get(m_lock, m_alarmValue, alarmValue);
}
STDMETHODIMP DigitalAlarmDefinition::GetEnable(LONG* enable)
{
    return Get(m_lock, m_enable, enable);
}
STDMETHODIMP DigitalAlarmDefinition::GetSeverity(LONG* severity)
{
    return Get(m_lock, m_severity, severity);
}
STDMETHODIMP DigitalAlarmDefinition::SetAckRequired(LONG ackRequired)
{
    return Set(m_lock, m_ackRequired, ackRequired);
}
STDMETHODIMP DigitalAlarmDefinition::SetAlarmValue(LONG alarmValue)
{
    return Set(m_lock, m_alarmValue, alarmValue);
}
STDMETHODIMP DigitalAlarmDefinition::SetEnable(LONG enable)
{
    return Set(m_lock, m_enable, enable);
}
STDMETHODIMP DigitalAlarmDefinition::SetSeverity(LONG severity)
{
    return Set(m_lock, m_severity, severity);
}

STDMETHODIMP DigitalAlarmDefinition::GetMessage(LPWSTR* message)
{
    // Held until the text is copied, because a concurrent SetMessage or ApplyRow may release the
    // buffer being read.
    std::scoped_lock lock(m_lock);
    return GetTextLocked(m_message, message);
}

STDMETHODIMP DigitalAlarmDefinition::SetMessage(LPCWSTR message)
{
    return Set(m_lock, m_message, std::u16string(message ? message : u""));
}

// The whole row is applied under one lock, so no getter runs halfway through. Two getter calls in
// a row can still see the old row and then the new one.
void DigitalAlarmDefinition::ApplyRow(const CDigitalAlarmDefinitionRow& row)
{
    std::scoped_lock lock(m_lock);
    ApplyCommonLocked(row.Name, row.UpdateRate, row.ReturnToNormalEnable, row.ReturnToNormalMessageBody);
    m_enable = Flag(row.Enable);
    m_alarmValue = Flag(row.AlarmValue);
    m_message = row.MessageBody;
    m_severity = row.Severity;
    m_ackRequired = Flag(row.AckRequired);
}

// ---- LimitAlarmDefinition -------------------------------------------------------

STDMETHODIMP LimitAlarmDefinition::CreateMonitor(IUnknown** monitor)
{
    return CreateMonitorWith(g_limitMonitorFactory, monitor);
}

// The caller holds m_lock and uses the pointer only while holding it. A negative index is tested
// before the cast to size_t, which would turn -1 into a huge number.
LimitAlarmDefinition::SubCondition* LimitAlarmDefinition::At(LONG index)
{
    return index >= 0 && index < LONG(m_subConditions.size()) ? &m_subConditions[size_t(index)] : nullptr;
}

// One body for every numeric field: the member pointer chooses the field, the index the
// subcondition. With both a null output and a bad index, E_POINTER wins.
template <class T> HRESULT LimitAlarmDefinition::GetSub(LONG index, T SubCondition::*field, T* out)
{
    if (out == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    SubCondition* sub = At(index);
    if (sub == nullptr) return E_INVALIDARG;
    *out = sub->*field;
    return S_OK;
}

// The value is moved in, which saves a second copy of the message text. A bad index changes
// nothing.
template <class T> HRESULT LimitAlarmDefinition::SetSub(LONG index, T SubCondition::*field, T value)
{
    std::scoped_lock lock(m_lock);
    SubCondition* sub = At(index);
    if (sub == nullptr) return E_INVALIDARG;
    sub->*field = std::move(value);
    return S_OK;
}

STDMETHODIMP LimitAlarmDefinition::GetAckRequired(LONG index, LONG* out)
{
    return GetSub(index, &SubCondition::ackRequired, out);
}
STDMETHODIMP LimitAlarmDefinition::GetSeverity(LONG index, LONG* out)
{
    return GetSub(index, &SubCondition::severity, out);
}
STDMETHODIMP LimitAlarmDefinition::GetValue(LONG index, double* out)
{
    return GetSub(index, &SubCondition::value, out);
}
STDMETHODIMP LimitAlarmDefinition::GetEnable(LONG index, LONG* out)
{
    return GetSub(index, &SubCondition::enable, out);
}
STDMETHODIMP LimitAlarmDefinition::SetAckRequired(LONG index, LONG value)
{
    return SetSub(index, &SubCondition::ackRequired, value);
}
STDMETHODIMP LimitAlarmDefinition::SetEnable(LONG index, LONG value)
{
    return SetSub(index, &SubCondition::enable, value);
}
STDMETHODIMP LimitAlarmDefinition::SetSeverity(LONG index, LONG value)
{
    return SetSub(index, &SubCondition::severity, value);
}
STDMETHODIMP LimitAlarmDefinition::SetValue(LONG index, double value)
{
    return SetSub(index, &SubCondition::value, value);
}

STDMETHODIMP LimitAlarmDefinition::SetMessage(LONG index, LPCWSTR message)
{
    return SetSub(index, &SubCondition::message, std::u16string(message ? message : u""));
}

STDMETHODIMP LimitAlarmDefinition::GetMessage(LONG index, LPWSTR* message)
{
    // GetSub isn't used here, as the text has to be copied into task memory for the caller rather
    // than assigned.
    if (message == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    SubCondition* sub = At(index);
    if (sub == nullptr) return E_INVALIDARG;
    return GetTextLocked(sub->message, message);
}

// Columns and subconditions are paired by position, so index 0 of the getters is the first column
// group of the row. The row must have at least as many groups as m_subConditions has entries.
// Unlike the digital form, this one also takes the deadband from the row.
void LimitAlarmDefinition::ApplyRow(const CLimitAlarmDefinitionRow& row)
{
    std::scoped_lock lock(m_lock);
    ApplyCommonLocked(row.Name, row.UpdateRate, row.ReturnToNormalEnable, row.ReturnToNormalMessageBody);
    m_deadband = row.Deadband;
    for (size_t i = 0; i < m_subConditions.size(); ++i) {
        const CLimitSubConditionColumns& columns = row.SubConditions[i];
        SubCondition& sub = m_subConditions[i];
        sub.enable = Flag(columns.Enable);
        sub.value = columns.Value;
        sub.message = columns.MessageBody;
        sub.severity = columns.Severity;
        sub.ackRequired = Flag(columns.AckRequired);
    }
}

// Start with a null pointer to create, or pass the earlier definition to refresh it after its row
// changed.
HRESULT CreateDigitalAlarmDefinition(const CDigitalAlarmDefinitionRow& row, IOPCTKDigitalAlarmDefinition** definition)
{
    return CreateDefinition<DigitalAlarmDefinition>(row, definition);
}

HRESULT CreateLimitAlarmDefinition(const CLimitAlarmDefinitionRow& row, IOPCTKLimitAlarmDefinition** definition)
{
    return CreateDefinition<LimitAlarmDefinition>(row, definition);
}
