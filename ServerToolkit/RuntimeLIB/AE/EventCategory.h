// The event categories of the AE server. EventCategory holds a category's ID,
// event type, description and attributes; ConditionEventCategory adds the
// condition names. The nine categories of this server are the classes at the
// end, each set up from one row of a table (EventCategory.cpp).
//
// A category takes no lock: the AE component manager builds it before any
// other thread can reach it, and it is read-only afterwards.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IAEEventCategory.h"
#include "platform/com/Atl.h"

// Event types of the AE interface.
inline constexpr DWORD kSimpleEvent = 1;
inline constexpr DWORD kTrackingEvent = 2;
inline constexpr DWORD kConditionEvent = 4;

// Category IDs of this server.
inline constexpr DWORD kCategoryDeviceFailure = 0xEC000005;
inline constexpr DWORD kCategoryBatchStatus = 0xEC000006;
inline constexpr DWORD kCategorySystemMessage = 0xEC000007;
inline constexpr DWORD kCategoryOperatorProcessChange = 0xEC000008;
inline constexpr DWORD kCategorySystemConfiguration = 0xEC000009;
inline constexpr DWORD kCategoryAdvancedControl = 0xEC00000A;
inline constexpr DWORD kCategoryLimit = 0xEC000100;
inline constexpr DWORD kCategoryDigital = 0xEC000101;
inline constexpr DWORD kCategoryAlarmActive = 0xEC000102;

// Attribute IDs of this server.
inline constexpr DWORD kAttributeAckComment = 0xEA000000;
inline constexpr DWORD kAttributeCV = 0xEA000002;
inline constexpr DWORD kAttributeLimitValueExceeded = 0xEA000003;
inline constexpr DWORD kAttributeNextLimit = 0xEA000004;
inline constexpr DWORD kAttributePrevLimit = 0xEA000005;
inline constexpr DWORD kAttributeDeadband = 0xEA000006;
inline constexpr DWORD kAttributeLoopDesc = 0xEA000007;
inline constexpr DWORD kAttributeNormalState = 0xEA000008;
inline constexpr DWORD kAttributeDeviceName = 0xEA00000B;
inline constexpr DWORD kAttributeErrorCode = 0xEA00000C;
inline constexpr DWORD kAttributeBatchId = 0xEA00000D;
inline constexpr DWORD kAttributePrevValue = 0xEA00000F;
inline constexpr DWORD kAttributeNewValue = 0xEA000010;
inline constexpr DWORD kAttributeParameterName = 0xEA000011;
inline constexpr DWORD kAttributeComment = 0xEA000012;

// One row of the category table: what a category's constructor and
// SetupAttributes put into it.
struct CategoryAttribute {
    DWORD id;
    const char16_t* name;
    VARTYPE type;
};
struct CategoryDefinition {
    DWORD id;
    const char16_t* description;
    DWORD eventType;
    std::vector<CategoryAttribute> attributes; // before "ACK COMMENT"
    std::vector<const char16_t*> conditionNames;
};

class EventCategory : public CComObjectRootEx<CComMultiThreadModel>, public IAEEventCategory {
public:
    BEGIN_COM_MAP(EventCategory)
    COM_INTERFACE_ENTRY(IAEEventCategory)
    END_COM_MAP()

    // IAEEventCategory
    STDMETHOD(GetDescription)(LPWSTR* description) override;
    STDMETHOD(GetID)(DWORD* id) override;
    STDMETHOD(GetEventType)(DWORD* eventType) override;
    STDMETHOD(QueryConditionNames)(DWORD* count, LPWSTR** names) override;
    STDMETHOD(QueryEventAttributes)(DWORD* count, DWORD** ids, LPWSTR** names, VARTYPE** types) override;
    STDMETHOD(SetID)(DWORD id) override;
    STDMETHOD(SetDescription)(LPCWSTR description) override;
    STDMETHOD(SetEventType)(DWORD eventType) override;
    STDMETHOD(GetAttributeType)(DWORD id, VARTYPE* type) override;
    STDMETHOD(AddAttribute)(DWORD id, LPCWSTR name, VARTYPE type) override;

    HRESULT AddAckCommentAttribute();
    // Adds the attributes and condition names of the category's table row,
    // then "ACK COMMENT"; the first failure ends it.
    HRESULT SetupAttributes();

protected:
    EventCategory() = default;
    explicit EventCategory(const CategoryDefinition& definition);
    virtual ~EventCategory() = default;

    // The condition names of the table row; plain categories have none.
    virtual HRESULT AddTableConditionNames();

    const CategoryDefinition* m_definition = nullptr;

private:
    struct Attribute {
        std::u16string name;
        VARTYPE type;
    };

    DWORD m_id = 0;
    DWORD m_eventType = 0;
    std::u16string m_description;
    std::map<DWORD, Attribute> m_attributes;
};

class ConditionEventCategory : public EventCategory {
public:
    STDMETHOD(QueryConditionNames)(DWORD* count, LPWSTR** names) override;
    // E_FAIL when the name is already there.
    HRESULT AddConditionName(LPCWSTR name);

protected:
    using EventCategory::EventCategory;
    HRESULT AddTableConditionNames() override;

private:
    std::set<std::u16string> m_conditionNames;
};

// The nine categories of this server.
extern const CategoryDefinition kLimitCategory, kDigitalCategory, kAlarmActiveCategory, kOperatorProcessChangeCategory,
    kSystemConfigurationCategory, kAdvancedControlCategory, kSystemMessageCategory, kBatchStatusCategory,
    kDeviceFailureCategory;

template <const CategoryDefinition& Row, class Base> class StandardCategory : public Base {
protected:
    StandardCategory() : Base(Row) {}
};

class LimitCategory : public StandardCategory<kLimitCategory, ConditionEventCategory> {};
class DigitalCategory : public StandardCategory<kDigitalCategory, ConditionEventCategory> {};
class AlarmActiveCategory : public StandardCategory<kAlarmActiveCategory, ConditionEventCategory> {};
class OperatorProcessChangeCategory : public StandardCategory<kOperatorProcessChangeCategory, EventCategory> {};
class SystemConfigurationCategory : public StandardCategory<kSystemConfigurationCategory, EventCategory> {};
class AdvancedControlCategory : public StandardCategory<kAdvancedControlCategory, EventCategory> {};
class SystemMessageCategory : public StandardCategory<kSystemMessageCategory, EventCategory> {};
class BatchStatusCategory : public StandardCategory<kBatchStatusCategory, EventCategory> {};
class DeviceFailureCategory : public StandardCategory<kDeviceFailureCategory, EventCategory> {};
