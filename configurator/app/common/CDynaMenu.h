// The dynamic menus: a placeholder item of a menu ("New", "Sort by",
// "Show/hide columns") becomes a popup that is filled for the level shown,
// from the table definitions (the item types insertable under it) or the
// list column definitions (its columns). A process-wide registry maps the
// command ids of the built items back to their menu, so that the main frame
// routes their commands and menu states to the document. Ids of column
// items come from 2000 to 3000; "New" items use their type ids, which the
// main accelerators bind. User-interface thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "configurator/document/CListViewColDefinition.h"
#include "configurator/database/CTablesDef.h"
#include "platform/win/WinTypes.h"

class wxMenu;
class wxMenuBar;
class wxMenuItem;

namespace configapp {

class CDynaMenuBase;

// The menus a placeholder belongs to: the main menu, the item list's
// context menu (the item forms' too) and the tree's.
inline constexpr UINT kMainMenu = 128;
inline constexpr UINT kListEditMenu = 24620;
inline constexpr UINT kTreeEditMenu = 24622;

class CDynaMenuRegistry {
public:
    static CDynaMenuRegistry& Get();
    // The menu that built an item with the command id; null when none.
    CDynaMenuBase* Lookup(UINT commandId) const;
    // The same, then the ids a menu may use without having built them.
    CDynaMenuBase* LookupForPrompt(UINT commandId) const;
    void Map(UINT commandId, CDynaMenuBase* menu);
    void Unmap(UINT commandId);
    void MapFixed(UINT commandId, CDynaMenuBase* menu);
    void UnmapAll(CDynaMenuBase* menu);
    // The next free id of 2000 to 3000 after the last one handed out
    // (wrapping); 0 when all are in use.
    UINT AllocateDynamicId();
    void SetNextDynamicId(UINT id) { m_next = id; }

    static constexpr UINT kFirstDynamicId = 2000;
    static constexpr UINT kLastDynamicId = 3000;

private:
    std::map<UINT, CDynaMenuBase*> m_commands;
    std::map<UINT, CDynaMenuBase*> m_fixed;
    UINT m_next = kFirstDynamicId;
};

class CDynaMenuBase {
public:
    CDynaMenuBase();
    virtual ~CDynaMenuBase();
    CDynaMenuBase(const CDynaMenuBase&) = delete;
    CDynaMenuBase& operator=(const CDynaMenuBase&) = delete;

    virtual UINT GetPlaceholderId() const = 0;
    // The menu the placeholder belongs to (0: none of the program's own).
    virtual UINT GetMenuResource() const { return 0; }
    // The status text and the tip, "\n" between them.
    virtual bool GetPrompt(UINT commandId, std::string& prompt) const;
    virtual bool GetFixedIds(std::vector<UINT>& ids) const { return false; }
    virtual int GetItemCount() const { return -1; }
    virtual bool GetItem(int index, std::string& text, UINT& commandId, UINT& key) const { return false; }
    // Whether the items carry check marks (the column menus).
    virtual bool HasCheckMarks() const { return false; }

    void SetContextName(const std::string& name) { m_contextName = name; }
    const std::string& GetContextName() const { return m_contextName; }
    // Turns the placeholder of the menu bar into this menu's popup; false
    // when the placeholder is not there.
    bool Attach(wxMenuBar& bar);
    bool IsAttached() const { return m_attached; }
    // A new empty popup, the old one gone (a menu bar being replaced).
    void Detach();
    // For a context menu made afresh each time it opens: the ids of the
    // last opening released, then a new popup in place of the menu's
    // placeholder (the menu, at any depth). The popup goes with that menu,
    // which must stay until the commands of this opening have run.
    bool AttachToContextMenu(wxMenu& menu);
    int Build();
    void Clear();
    void RegisterFixedIds();
    void UnregisterAll();
    // The key stored for a command id of this popup.
    bool LookupData(UINT commandId, UINT& key) const;
    wxMenu* GetPopup() const { return m_popup; }
    const std::vector<UINT>& GetCommandIds() const { return m_commandIds; }

private:
    bool AttachAt(wxMenu& parent, wxMenuItem& placeholder);

    wxMenu* m_popup;
    bool m_attached = false;
    bool m_built = false;
    std::vector<UINT> m_commandIds;
    std::vector<UINT> m_keys;
    std::string m_contextName;
};

// "New": the item types insertable under the level.
class CDMInsert : public CDynaMenuBase {
public:
    UINT GetPlaceholderId() const override { return 40102; }
    UINT GetMenuResource() const override { return kMainMenu; }
    bool GetFixedIds(std::vector<UINT>& ids) const override;
    int GetItemCount() const override;
    bool GetItem(int index, std::string& text, UINT& commandId, UINT& key) const override;
    void SetContext(const configdb::CTablesDef* tables) { m_tables = tables; }

private:
    // The insertable child tables of the context table, by table number.
    std::map<int, const configdb::CDataAccessBase*> ChildTables() const;
    const configdb::CTablesDef* m_tables = nullptr;
};

// The context menus' "New": the item list's (and the item forms'), the tree's.
class CDMInsertList : public CDMInsert {
public:
    UINT GetMenuResource() const override { return kListEditMenu; }
};
class CDMInsertTree : public CDMInsert {
public:
    UINT GetMenuResource() const override { return kTreeEditMenu; }
};

// The columns of the level's list.
class CDynaMenuArrange : public CDynaMenuBase {
public:
    int GetItemCount() const override;
    bool GetItem(int index, std::string& text, UINT& commandId, UINT& key) const override;
    bool HasCheckMarks() const override { return true; }
    void SetContext(configdoc::CListViewColDefinition* columns) { m_columns = columns; }

private:
    configdoc::CListViewColDefinition* m_columns = nullptr;
};

// "Sort by": every column, the first included.
class CDMArrangeIcons : public CDynaMenuArrange {
public:
    UINT GetPlaceholderId() const override { return 40100; }
    UINT GetMenuResource() const override { return kMainMenu; }
};

// "Show/hide columns": every column but the first, which always shows.
class CDMArrangeColumns : public CDynaMenuArrange {
public:
    UINT GetPlaceholderId() const override { return 40101; }
    UINT GetMenuResource() const override { return kMainMenu; }
};

// "Show/Hide Columns" of the item list's header menu.
class CLVShowHideCols : public CDynaMenuArrange {
public:
    UINT GetPlaceholderId() const override { return 40101; }
};

// The three of the main menu.
struct CDynaMenus {
    CDMInsert insert;
    CDMArrangeIcons sortBy;
    CDMArrangeColumns showColumns;
    bool bound = false;
    CDynaMenuBase* all[3] = {&insert, &sortBy, &showColumns};
};

} // namespace configapp
