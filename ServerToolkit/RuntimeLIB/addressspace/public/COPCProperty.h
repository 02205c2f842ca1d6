// One record of an address space's item property table: name, ID, data
// type, description and access rights. Read-only once the table is filled.
#pragma once

#include <string>

#include "platform/com/oleaut/OleAuto.h"

class COPCProperty {
public:
    COPCProperty(std::u16string name, DWORD id, VARTYPE type, std::u16string description, DWORD accessRights);
    ~COPCProperty();
    COPCProperty(const COPCProperty&) = delete;
    COPCProperty& operator=(const COPCProperty&) = delete;

    static LONG GetLiveCount();
    static LONG GetTotalCount();

    const std::u16string m_name;
    const DWORD m_id;
    const VARTYPE m_type;
    const std::u16string m_description;
    const DWORD m_accessRights;
};
