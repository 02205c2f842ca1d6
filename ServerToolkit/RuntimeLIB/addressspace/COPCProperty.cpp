/*
 * Stores the name, ID, type, description and access rights given at construction, and counts the
 * objects as they come and go.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCProperty.h"

#include <utility>

#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"

namespace {
// Shared by all properties; constructor and destructor must stay paired for the live count.
CInstanceCounter g_properties;
}

COPCProperty::COPCProperty(std::u16string name, DWORD id, VARTYPE type, std::u16string description, DWORD accessRights)
    : m_name(std::move(name)), m_id(id), m_type(type), m_description(std::move(description)),
      m_accessRights(accessRights)
{
    g_properties.Construct();
}

COPCProperty::~COPCProperty()
{
    g_properties.Destruct();
}

LONG COPCProperty::GetLiveCount()
{
    return g_properties.Live();
}
LONG COPCProperty::GetTotalCount()
{
    return g_properties.Total();
}
