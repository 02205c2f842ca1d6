/*
 * Holds the table of the server's event categories and the objects that answer queries about them.
 * A category copies ID, event type and description from its row when constructed; SetupAttributes
 * must then run once to add the row's attributes, its condition names and the acknowledge comment.
 * Queries hand out copies built from the object's own containers, so the setters change that
 * object and leave the row as it is.
 */
#include "ServerToolkit/RuntimeLIB/AE/EventCategory.h"

#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/TaskMem.h"

// The order within a row does not reach clients, as attributes are kept in a map by ID and
// condition names in a sorted set. This row's six attributes are reported as seven, with ACK
// COMMENT first because its ID is the lowest.
const CategoryDefinition kLimitCategory{kCategoryLimit,
                                        u"Limit",
                                        kConditionEvent,
                                        {{kAttributeCV, u"CV", VT_R8},
                                         {kAttributeLimitValueExceeded, u"LIMIT VALUE EXCEEDED", VT_R8},
                                         {kAttributeNextLimit, u"NEXT LIM", VT_R8},
                                         {kAttributePrevLimit, u"PREV LIM", VT_R8},
                                         {kAttributeDeadband, u"DEADBAND", VT_R8},
                                         {kAttributeLoopDesc, u"LOOP DESC", VT_BSTR}},
                                        {u"ALARM_ACTIVE", u"DIGITAL_EXCEPTION", u"LIMIT_EXCEEDED"}};
// CV has the same attribute ID as in the Limit row but is VT_BOOL here, so an attribute's type is
// known only together with its category.
const CategoryDefinition kDigitalCategory{kCategoryDigital,
                                          u"Digital",
                                          kConditionEvent,
                                          {{kAttributeNormalState, u"NORMAL STATE", VT_BOOL},
                                           {kAttributeCV, u"CV", VT_BOOL},
                                           {kAttributeLoopDesc, u"LOOP DESC", VT_BSTR}},
                                          {u"DIGITAL_EXCEPTION"}};
// ALARM_ACTIVE is also a name in the Limit row; condition names need to be unique only within one
// category.
const CategoryDefinition kAlarmActiveCategory{
    kCategoryAlarmActive, u"Alarm Active", kConditionEvent, {}, {u"ALARM_ACTIVE"}};
// The condition names stay empty in the tracking and simple rows: their classes derive from
// EventCategory directly, which would ignore names listed here.
const CategoryDefinition kOperatorProcessChangeCategory{kCategoryOperatorProcessChange,
                                                        u"Operator Process Change",
                                                        kTrackingEvent,
                                                        {{kAttributePrevValue, u"PREV VALUE", VT_R8},
                                                         {kAttributeNewValue, u"NEW VALUE", VT_R8},
                                                         {kAttributeParameterName, u"NAME OF PARAMETER", VT_BSTR},
                                                         {kAttributeComment, u"COMMENT", VT_BSTR}},
                                                        {}};
const CategoryDefinition kSystemConfigurationCategory{kCategorySystemConfiguration,
                                                      u"System Configuration",
                                                      kTrackingEvent,
                                                      {{kAttributePrevValue, u"PREV VALUE", VT_R8},
                                                       {kAttributeNewValue, u"NEW VALUE", VT_R8},
                                                       {kAttributeParameterName, u"NAME OF PARAMETER", VT_BSTR}},
                                                      {}};
const CategoryDefinition kAdvancedControlCategory{kCategoryAdvancedControl,
                                                  u"Advanced Control",
                                                  kTrackingEvent,
                                                  {{kAttributePrevValue, u"PREV VALUE", VT_R8},
                                                   {kAttributeNewValue, u"NEW VALUE", VT_R8},
                                                   {kAttributeParameterName, u"NAME OF PARAMETER", VT_BSTR}},
                                                  {}};
const CategoryDefinition kSystemMessageCategory{kCategorySystemMessage, u"System Message", kSimpleEvent, {}, {}};
const CategoryDefinition kBatchStatusCategory{
    kCategoryBatchStatus, u"Batch Status", kSimpleEvent, {{kAttributeBatchId, u"BATCHID", VT_R8}}, {}};
const CategoryDefinition kDeviceFailureCategory{
    kCategoryDeviceFailure,
    u"Device Failure",
    kSimpleEvent,
    {{kAttributeDeviceName, u"DEVICE NAME", VT_BSTR}, {kAttributeErrorCode, u"ERROR CODE/STRING", VT_BSTR}},
    {}};

// Keeps a pointer to the row, which must outlive the category. The rows contain vectors filled at
// static initialization, so a category should not be constructed by a static initializer of
// another source file, which might run first.
EventCategory::EventCategory(const CategoryDefinition& definition)
    : m_definition(&definition), m_id(definition.id), m_eventType(definition.eventType),
      m_description(definition.description)
{
}

STDMETHODIMP EventCategory::GetDescription(LPWSTR* description)
{
    return StringToCoTaskMem(m_description, description);
}

STDMETHODIMP EventCategory::GetID(DWORD* id)
{
    if (id == nullptr) return E_POINTER;
    *id = m_id;
    return S_OK;
}

STDMETHODIMP EventCategory::GetEventType(DWORD* eventType)
{
    if (eventType == nullptr) return E_POINTER;
    *eventType = m_eventType;
    return S_OK;
}

// A plain category has no condition names, so the question itself is refused and the outputs are
// left untouched.
STDMETHODIMP EventCategory::QueryConditionNames(DWORD*, LPWSTR**)
{
    return E_INVALIDARG;
}

// Returns three parallel arrays: index i of ids, names and types describes the same attribute. The
// outputs are cleared first, so an early failure leaves the caller no stale count or pointers.
STDMETHODIMP EventCategory::QueryEventAttributes(DWORD* count, DWORD** ids, LPWSTR** names, VARTYPE** types)
{
    if (count == nullptr || ids == nullptr || names == nullptr || types == nullptr) return E_POINTER;
    *count = 0;
    *ids = nullptr;
    *names = nullptr;
    *types = nullptr;
    // Before SetupAttributes has run there may be no attributes; that is a success with count 0
    // and null arrays.
    if (m_attributes.empty()) return S_OK;

    const size_t n = m_attributes.size();
    CCoTaskArray<DWORD> idArray(n);
    CCoTaskArray<VARTYPE> typeArray(n);
    std::vector<std::u16string> nameList;
    nameList.reserve(n);
    if (!idArray || !typeArray) return CountOutOfMemory(E_OUTOFMEMORY);
    size_t i = 0;
    for (const auto& [id, attribute] : m_attributes) {
        idArray[i] = id;
        typeArray[i] = attribute.type;
        nameList.push_back(attribute.name);
        ++i;
    }
    // The names come last of the steps that can fail. The ID and type arrays stay with their local
    // owners until this succeeds, so a failure hands out neither of them.
    HRESULT hr = StringsToCoTaskMem(nameList, names);
    if (FAILED(hr)) return hr;
    *count = DWORD(n);
    *ids = idArray.Detach();
    *types = typeArray.Detach();
    return S_OK;
}

// Changes only the reported ID; m_definition still points to the original row, and SetupAttributes
// would go on using that.
STDMETHODIMP EventCategory::SetID(DWORD id)
{
    m_id = id;
    return S_OK;
}

STDMETHODIMP EventCategory::SetDescription(LPCWSTR description)
{
    // A null description is stored as an empty one.
    m_description = description ? description : u"";
    return S_OK;
}

STDMETHODIMP EventCategory::SetEventType(DWORD eventType)
{
    m_eventType = eventType;
    return S_OK;
}

STDMETHODIMP EventCategory::GetAttributeType(DWORD id, VARTYPE* type)
{
    if (type == nullptr) return E_POINTER;
    auto it = m_attributes.find(id);
    // An unknown ID fails and leaves the caller's type unchanged.
    if (it == m_attributes.end()) return E_FAIL;
    *type = it->second.type;
    return S_OK;
}

// The first entry for an ID wins: a duplicate is refused with E_FAIL and changes neither name nor
// type. A null name is stored as empty.
STDMETHODIMP EventCategory::AddAttribute(DWORD id, LPCWSTR name, VARTYPE type)
{
    if (m_attributes.contains(id)) return E_FAIL;
    m_attributes.emplace(id, Attribute{name ? name : u"", type});
    return S_OK;
}

// Succeeds without adding anything, so that SetupAttributes can treat both kinds of category
// alike.
HRESULT EventCategory::AddTableConditionNames()
{
    return S_OK;
}

HRESULT EventCategory::AddAckCommentAttribute()
{
    return AddAttribute(kAttributeAckComment, u"ACK COMMENT", VT_BSTR);
}

// Not repeatable: a second run meets an ID or name already present and returns E_FAIL. Nothing is
// rolled back on failure, so what was added before it stays. A category without a row gets only
// the acknowledge comment.
HRESULT EventCategory::SetupAttributes()
{
    if (m_definition != nullptr) {
        for (const CategoryAttribute& attribute : m_definition->attributes) {
            HRESULT hr = AddAttribute(attribute.id, attribute.name, attribute.type);
            if (FAILED(hr)) return hr;
        }
        // This virtual call is why set-up is separate from the constructor: during the base
        // constructor it would not reach the override in ConditionEventCategory.
        HRESULT hr = AddTableConditionNames();
        if (FAILED(hr)) return hr;
    }
    return AddAckCommentAttribute();
}

STDMETHODIMP ConditionEventCategory::QueryConditionNames(DWORD* count, LPWSTR** names)
{
    if (count == nullptr || names == nullptr) return E_POINTER;
    // The set is copied into a temporary list in sorted order; on failure the count is 0, whatever
    // the set holds.
    HRESULT hr = StringsToCoTaskMem({m_conditionNames.begin(), m_conditionNames.end()}, names);
    *count = SUCCEEDED(hr) ? DWORD(m_conditionNames.size()) : 0;
    return hr;
}

HRESULT ConditionEventCategory::AddConditionName(LPCWSTR name)
{
    // insert reports through second whether the name was new; a null name counts as the empty
    // string, so a second null is a duplicate.
    return m_conditionNames.insert(name ? name : u"").second ? S_OK : E_FAIL;
}

HRESULT ConditionEventCategory::AddTableConditionNames()
{
    // m_definition is not checked here; SetupAttributes makes this call only when there is a row,
    // and any other caller must ensure the same.
    for (const char16_t* name : m_definition->conditionNames) {
        HRESULT hr = AddConditionName(name);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
