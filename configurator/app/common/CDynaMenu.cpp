/*
 * Fills popup menus from table or column definitions and records in one shared registry which menu
 * owns each command id. A placeholder item is first swapped for the popup; Build then asks the
 * derived class for items index by index, stores each command id with its key and maps the id.
 * Later a command id leads through the registry to its menu, and through LookupData to the key, a
 * type id or column key. Build does nothing on a filled popup until Clear, Detach or
 * AttachToContextMenu resets it.
 */
#include "configurator/app/common/CDynaMenu.h"

#include <wx/menu.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/uiseam/ConfigStrings.h"

namespace configapp {

// ---- The registry ----

CDynaMenuRegistry& CDynaMenuRegistry::Get()
{
    static CDynaMenuRegistry registry;
    return registry;
}

CDynaMenuBase* CDynaMenuRegistry::Lookup(UINT commandId) const
{
    auto found = m_commands.find(commandId);
    return found == m_commands.end() ? nullptr : found->second;
}

// Built items win over fixed ids, which Lookup alone never reports.
CDynaMenuBase* CDynaMenuRegistry::LookupForPrompt(UINT commandId) const
{
    if (CDynaMenuBase* menu = Lookup(commandId)) return menu;
    auto found = m_fixed.find(commandId);
    return found == m_fixed.end() ? nullptr : found->second;
}

void CDynaMenuRegistry::Map(UINT commandId, CDynaMenuBase* menu)
{
    m_commands[commandId] = menu;
}
void CDynaMenuRegistry::Unmap(UINT commandId)
{
    m_commands.erase(commandId);
}
void CDynaMenuRegistry::MapFixed(UINT commandId, CDynaMenuBase* menu)
{
    m_fixed[commandId] = menu;
}

void CDynaMenuRegistry::UnmapAll(CDynaMenuBase* menu)
{
    std::erase_if(m_commands, [menu](const auto& entry) { return entry.second == menu; });
    std::erase_if(m_fixed, [menu](const auto& entry) { return entry.second == menu; });
}

// The id is not reserved here: it counts as free until Build maps it. Since m_next has already
// moved on, the next call still tries a different one; after 3000 it goes back to 2000.
UINT CDynaMenuRegistry::AllocateDynamicId()
{
    for (int tries = 0; tries < 1000; ++tries) {
        if (m_next > kLastDynamicId) m_next = kFirstDynamicId;
        const UINT candidate = m_next++;
        if (Lookup(candidate) == nullptr) return candidate;
    }
    return 0;
}

// ---- The menu ----

CDynaMenuBase::CDynaMenuBase() : m_popup(new wxMenu) {}

// The registry holds plain pointers, so both its maps must lose this menu before it goes.
CDynaMenuBase::~CDynaMenuBase()
{
    UnregisterAll();
    CDynaMenuRegistry::Get().UnmapAll(this);
    if (!m_attached) delete m_popup; // an attached popup goes with its menu bar
}

bool CDynaMenuBase::Attach(wxMenuBar& bar)
{
    wxMenu* parent = nullptr;
    wxMenuItem* placeholder = bar.FindItem(WxId(GetPlaceholderId()), &parent);
    return placeholder && parent && AttachAt(*parent, *placeholder);
}

bool CDynaMenuBase::AttachToContextMenu(wxMenu& menu)
{
    // The last opening's popup went with its menu.
    UnregisterAll();
    // Clear can't be used here, as it would walk a popup that may already have been deleted with
    // its menu.
    m_commandIds.clear();
    m_keys.clear();
    m_built = false;
    if (!m_attached) delete m_popup;
    m_popup = new wxMenu;
    m_attached = false;
    wxMenu* parent = nullptr;
    wxMenuItem* placeholder = menu.FindItem(WxId(GetPlaceholderId()), &parent);
    return placeholder && parent && AttachAt(*parent, *placeholder);
}

bool CDynaMenuBase::AttachAt(wxMenu& parent, wxMenuItem& placeholder)
{
    // A placeholder that is already a submenu has been replaced before, so a second attach fails
    // here.
    if (placeholder.IsSubMenu()) return false;
    // The label and position are taken first because Destroy deletes the placeholder. The popup
    // then goes in at the same place under the same id, and from there the parent menu owns it.
    const wxString text = placeholder.GetItemLabel();
    size_t position = 0;
    for (const wxMenuItem* item : parent.GetMenuItems()) {
        if (item == &placeholder) break;
        ++position;
    }
    parent.Destroy(&placeholder);
    parent.Insert(position, WxId(GetPlaceholderId()), text, m_popup);
    m_attached = true;
    return true;
}

void CDynaMenuBase::Detach()
{
    // Clear empties the old popup, so Detach must run while the menu bar that owns it still
    // exists.
    Clear();
    if (!m_attached) delete m_popup;
    m_popup = new wxMenu;
    m_attached = false;
}

int CDynaMenuBase::Build()
{
    if (m_built) return int(m_popup->GetMenuItemCount());
    const int count = GetItemCount();
    Clear();
    CDynaMenuRegistry& registry = CDynaMenuRegistry::Get();
    // The count is really the highest index, hence the <=. With child tables of order 2 and 5 it
    // is 5: indexes 0 to 5 are tried, and the gaps are skipped because GetItem returns false. A
    // count of 0 or -1 adds nothing.
    for (int index = 0; count > 0 && index <= count; ++index) {
        std::string text;
        UINT commandId = 0;
        UINT key = 0;
        if (!GetItem(index, text, commandId, key) || commandId == 0) continue;
        m_commandIds.push_back(commandId);
        m_keys.push_back(key);
        // The status bar shows the prompt's part before "\n".
        std::string prompt;
        // GetPrompt finds the key through LookupData, so the id and key must already be stored.
        GetPrompt(commandId, prompt);
        m_popup->Append(WxId(commandId), wxString::FromUTF8(text),
                        wxString::FromUTF8(prompt.substr(0, prompt.find('\n'))),
                        HasCheckMarks() ? wxITEM_CHECK : wxITEM_NORMAL);
        // An id that another menu has mapped stays with that menu.
        if (registry.Lookup(commandId) == nullptr) registry.Map(commandId, this);
    }
    if (m_popup->GetMenuItemCount() == 0) {
        // An empty popup gets one filler item. Its id is not mapped, so several menus can show it
        // at once.
        m_popup->Append(WxId(ID_NOTHING), wxString::FromUTF8(configuiseam::LoadConfigString(40015)));
        m_commandIds.push_back(ID_NOTHING);
        m_keys.push_back(0);
    }
    m_built = true;
    return int(m_popup->GetMenuItemCount());
}

void CDynaMenuBase::Clear()
{
    CDynaMenuRegistry& registry = CDynaMenuRegistry::Get();
    while (m_popup->GetMenuItemCount() > 0)
        m_popup->Destroy(m_popup->FindItemByPosition(m_popup->GetMenuItemCount() - 1));
    // Only ids still mapped to this menu are released, as Build may have left some with another
    // owner.
    for (UINT id : m_commandIds)
        if (id != ID_NOTHING && registry.Lookup(id) == this) registry.Unmap(id);
    m_commandIds.clear();
    m_keys.clear();
    m_built = false;
}

void CDynaMenuBase::RegisterFixedIds()
{
    std::vector<UINT> ids;
    if (!GetFixedIds(ids)) return;
    CDynaMenuRegistry& registry = CDynaMenuRegistry::Get();
    for (UINT id : ids)
        if (registry.Lookup(id) == nullptr) registry.MapFixed(id, this);
}

// Leaves the popup, the stored ids and the fixed ids alone, so it can run after the popup has been
// deleted.
void CDynaMenuBase::UnregisterAll()
{
    CDynaMenuRegistry& registry = CDynaMenuRegistry::Get();
    for (UINT id : m_commandIds)
        if (registry.Lookup(id) == this) registry.Unmap(id);
}

// The two vectors run in parallel, one key for each command id. When the id is not found, key
// keeps the caller's value.
bool CDynaMenuBase::LookupData(UINT commandId, UINT& key) const
{
    for (size_t i = 0; i < m_commandIds.size(); ++i) {
        if (m_commandIds[i] != commandId) continue;
        key = m_keys[i];
        return true;
    }
    return false;
}

bool CDynaMenuBase::GetPrompt(UINT commandId, std::string& prompt) const
{
    UINT key = 0;
    // Column items have allocated ids without a text of their own, so the key names the text. An
    // id this popup did not build is used as the text id itself.
    const UINT textId = LookupData(commandId, key) && key > 0 ? key : commandId;
    std::string text = configuiseam::LoadConfigString(textId);
    // Drops the mnemonic mark and the accelerator part: "&Device\tIns" becomes "Device".
    std::erase(text, '&');
    text = text.substr(0, text.find('\t'));
    prompt = configuiseam::FormatConfigString(GetPlaceholderId(), text.c_str());
    return true;
}

// ---- "New" ----

namespace {

// Tables whose rows are not inserted by hand (the root tables).
bool IsInsertable(const configdb::CDataAccessBase& table)
{
    return !table.IsReadOnly();
}

} // namespace

// Covers the whole table list, not just the current level, so prompts can be found for types that
// the popup doesn't show now.
bool CDMInsert::GetFixedIds(std::vector<UINT>& ids) const
{
    if (m_tables == nullptr) return false;
    for (const configdb::CDataAccessBase* table : m_tables->GetTableList())
        if (IsInsertable(*table)) ids.push_back(table->GetTypeID());
    return true;
}

// Read-only children are in the map too; GetItem filters them out. The map is empty without
// tables, for an unknown context name or for a node that is not a branch.
std::map<int, const configdb::CDataAccessBase*> CDMInsert::ChildTables() const
{
    std::map<int, const configdb::CDataAccessBase*> children;
    if (m_tables == nullptr) return children;
    configdb::CDABLeaf* node = m_tables->FindTableNode(GetContextName());
    configdb::CDABBranch* branch = node ? node->AsBranch() : nullptr;
    if (branch == nullptr) return children;
    for (const auto& child : branch->GetChildren()) children[child->GetTable()->GetOrder()] = child->GetTable();
    return children;
}

int CDMInsert::GetItemCount() const
{
    const auto children = ChildTables();
    if (m_tables == nullptr || m_tables->FindTableNode(GetContextName()) == nullptr) return -1;
    // The map is sorted by order, so its last key is the highest index Build has to try.
    return children.empty() ? 0 : children.rbegin()->first;
}

bool CDMInsert::GetItem(int index, std::string& text, UINT& commandId, UINT& key) const
{
    // Index is a table's order number here, not a position in the popup, and order 0 is never
    // offered.
    if (index == 0) return false;
    const auto children = ChildTables();
    auto found = children.find(index);
    if (found == children.end() || !IsInsertable(*found->second)) return false;
    key = found->second->GetTypeID();
    text = configuiseam::LoadConfigString(key);
    // The main accelerators bind the type ids; a context menu's items take ids of their own.
    commandId = GetMenuResource() == kMainMenu ? key : CDynaMenuRegistry::Get().AllocateDynamicId();
    return true;
}

// ---- The column menus ----

int CDynaMenuArrange::GetItemCount() const
{
    const std::vector<UINT>* keys = m_columns ? m_columns->GetKeys(GetContextName()) : nullptr;
    // The last valid index, not the number of columns: four columns give 3, and Build tries 0 to
    // 3.
    return keys ? int(keys->size()) - 1 : -1;
}

bool CDynaMenuArrange::GetItem(int index, std::string& text, UINT& commandId, UINT& key) const
{
    const std::vector<UINT>* keys = m_columns ? m_columns->GetKeys(GetContextName()) : nullptr;
    if (keys == nullptr || index < 0 || size_t(index) >= keys->size()) return false;
    // Only the sort menu (40100) offers the first column: of four columns it lists four, the
    // show/hide menus three.
    if (index == 0 && GetPlaceholderId() != 40100) return false;
    key = (*keys)[size_t(index)];
    text = configuiseam::LoadConfigString(key);
    commandId = CDynaMenuRegistry::Get().AllocateDynamicId();
    return true;
}

} // namespace configapp
