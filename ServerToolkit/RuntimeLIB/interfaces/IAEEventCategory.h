// An event category of the AE server: its ID, event type, description, the
// attributes its events carry and, for condition categories, the names of
// its conditions. Read-only once the AE component manager has set it up.
#pragma once

#include "platform/com/oleaut/OleAuto.h"

DEFINE_GUID(IID_IAEEventCategory, 0xE91BC011, 0xF66E, 0x11D2, 0xB0, 0x76, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IAEEventCategory : IUnknown {
    STDMETHOD(GetDescription)(LPWSTR* description) PURE;
    STDMETHOD(GetID)(DWORD* id) PURE;
    STDMETHOD(GetEventType)(DWORD* eventType) PURE;
    // E_INVALIDARG for a category that is no condition category.
    STDMETHOD(QueryConditionNames)(DWORD* count, LPWSTR** names) PURE;
    // All attributes in ascending ID order; null arrays when there are none.
    STDMETHOD(QueryEventAttributes)(DWORD* count, DWORD** ids, LPWSTR** names, VARTYPE** types) PURE;
    STDMETHOD(SetID)(DWORD id) PURE;
    STDMETHOD(SetDescription)(LPCWSTR description) PURE;
    STDMETHOD(SetEventType)(DWORD eventType) PURE;
    // E_FAIL for an attribute the category does not declare.
    STDMETHOD(GetAttributeType)(DWORD id, VARTYPE* type) PURE;
    // E_FAIL when the ID is taken; the first record stays.
    STDMETHOD(AddAttribute)(DWORD id, LPCWSTR name, VARTYPE type) PURE;
};
DECLARE_INTERFACE_IID(IAEEventCategory, IID_IAEEventCategory);
