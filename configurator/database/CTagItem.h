// The item tree: one object per row the configurator has read, a level
// (CTagLevel) for a row of a level table and an item (CTagItem) for a row
// of an item table, under one root (CRootLevel). A level loads its children
// the first time they are needed. Each object holds the row's stored values
// (a row read in a load compactly until its VARIANTs are first asked for)
// and, while it is edited, a pending copy; committing writes the pending
// copy through the table object and makes it the stored values. Levels own
// their children; the document makes and frees every object.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "configurator/database/CCompactRow.h"
#include "configurator/database/CDataAccessBase.h"
#include "configurator/database/CItemRegistry.h"

namespace configdb {

class CTagLevel;

enum : int { EDIT_NONE = 0, EDIT_NEW = 1, EDIT_UPDATE = 2 };

// A live value shown by the monitor.
struct CMonitorValue {
    CComVariant value;
    WORD quality = 0;
    FILETIME timeStamp{};
};

class CTagItem {
public:
    CTagItem() = default;
    virtual ~CTagItem();
    CTagItem(const CTagItem&) = delete;
    CTagItem& operator=(const CTagItem&) = delete;

    // From a row read from the database (values given, taken over) or as a
    // new row (values null: defaults when asked, edit state new).
    bool InitFromRow(CTagLevel* parent, CDataAccessBase* table, std::unique_ptr<CValueArray> values,
                     CItemRegistry* registry, bool evaluateDefaults);
    // From a row read from the database, kept compactly.
    bool InitFromStoredRow(CTagLevel* parent, CDataAccessBase* table, CCompactRow row, CItemRegistry* registry);
    // A new row holding the stored values of another object of the table.
    bool CopyFrom(const CTagItem& other);

    virtual bool BeginNew();
    virtual bool BeginEdit();
    // Writes the pending values (INSERT or UPDATE); false when there was
    // nothing to write (the edit ends). COLEDBException on failure, the
    // edit state and pending values kept.
    virtual bool Commit();
    virtual bool Cancel();
    // Deletes the stored row; COLEDBException on failure.
    virtual bool Delete();

    bool SetEditState(int state);
    bool SyncEditBuffer(bool toEdits);
    std::string GetName(bool fromEdits = false) const;
    int GetIDIndex() const;
    int GetParentIDIndex() const;
    int GetRecursiveParentIndex() const;
    int FindColumnIndex(const std::string& name) const;
    bool IsLevelTable() const;
    UINT GetTypeID() const { return m_table ? m_table->GetTypeID() : 0; }
    std::string GetTypeName() const;
    bool HasAncestor(const CTagItem* other) const;
    void SetMonitorValue(const VARIANT& value, WORD quality, const FILETIME& timeStamp);

    CTagLevel* GetParent() const { return m_parent; }
    CDataAccessBase* GetTable() const { return m_table; }
    DWORD GetHandle() const { return m_handle; }
    int GetEditState() const { return m_editState; }
    bool IsDeleted() const { return m_deleted; }
    void SetDeleted() { m_deleted = true; }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    const CValueArray& GetValues() const
    {
        if (!m_row.IsEmpty()) MakeValues();
        return m_values;
    }
    CValueArray* GetEdits() const { return m_extras ? m_extras->edits.get() : nullptr; }
    // Keeps the stored values in one compact block, each exactly as it is,
    // while no edit is pending; the VARIANTs are made again when asked for,
    // so a reference from GetValues() taken before does not outlive this.
    // Values of a kind a compact row can't keep stay as they are.
    void CompactStoredValues();
    bool IsStoredCompactly() const { return !m_row.IsEmpty(); }
    // A stored value, made from the compact row without keeping it; false
    // past the end.
    bool GetStoredValue(int index, CComVariant& value) const;
    // The stored ID as a 32-bit number; false when it is none.
    bool GetID(LONG& id) const;
    // The ID under which the registry indexes the item (when it does).
    LONG GetIndexedID() const { return m_indexedID; }
    const CMonitorValue* GetMonitorValue() const { return m_extras && m_extras->live ? &*m_extras->live : nullptr; }
    // The OPC item ID, once resolved kept for the item's lifetime.
    bool IsOPCItemIDResolved() const { return m_opcItemIdResolved; }
    const std::string& GetOPCItemID() const;
    void SetOPCItemID(const std::string& itemId);
    // The monitor flag of an item whose table has no "Monitor" column.
    bool GetMonitorFlag() const { return m_flag; }
    void SetMonitorFlag(bool on) { m_flag = on; }
    bool IsCut() const { return m_cutMark; }
    void SetCutFlag(bool cut) { m_cutMark = cut; }
    virtual CTagLevel* AsLevel() { return nullptr; }

protected:
    bool Init(CTagLevel* parent, CDataAccessBase* table, bool fromRow, CItemRegistry* registry, bool evaluateDefaults);
    // Converts each pending value to its column's type as committing will,
    // so that a value that can't be converted fails (reported, thrown)
    // before the row is written.
    void CheckEditsConvert() const;
    // Makes the pending values the stored ones, as their columns' types;
    // take moves them out of the edit buffer. False without edits.
    bool StoreEdits(bool take);
    // Makes the VARIANTs of a compact row.
    void MakeValues() const;
    void AddToParentNameMap();
    void RemoveFromParentNameMap();
    void RegisterInIndex();
    void UnregisterFromIndex();
    // Every edit state change goes through here, so that the levels above
    // keep their count of pending edits.
    void ChangeEditState(int state);
    // What this object adds to the pending count of the levels above it:
    // its own pending edit and, for a level, those below it.
    int PendingWeight() const;
    // Adds delta to the pending count of every level above, up to the
    // first object that is not in its parent's lists.
    void AddPendingAbove(int delta);
    // Sets or drops the pending values.
    void SetEdits(std::unique_ptr<CValueArray> edits);

    // What few items hold, made when first needed and dropped once empty.
    struct CExtras {
        std::unique_ptr<CValueArray> edits;
        std::optional<CMonitorValue> live;
        std::string opcItemId;
    };
    CExtras& Extras();
    void DropExtrasIfEmpty();

    CTagLevel* m_parent = nullptr;
    CDataAccessBase* m_table = nullptr;
    CItemRegistry* m_registry = nullptr;
    // The stored values: m_values, or m_row while it is not empty.
    mutable CValueArray m_values;
    mutable CCompactRow m_row;
    std::unique_ptr<CExtras> m_extras;
    DWORD m_handle = 0;
    LONG m_indexedID = 0;
    int m_nameColumn = -1;
    std::uint8_t m_editState = EDIT_NONE;
    bool m_visible : 1 = true;
    bool m_deleted : 1 = false;
    bool m_cutMark : 1 = false;
    bool m_flag : 1 = true;
    bool m_indexed : 1 = false;
    bool m_opcItemIdResolved : 1 = false;
    bool m_inParentList : 1 = false; // held in the item or level list of m_parent
    friend class CTagLevel;
    friend class CItemRegistry;
};

class CTagLevel : public CTagItem {
public:
    ~CTagLevel() override;

    bool InitLevel(CTagLevel* parent, CDataAccessBase* table, std::unique_ptr<CValueArray> values,
                   CItemRegistry* registry, bool evaluateDefaults, CTagLevel* owner);
    bool InitLevelFromStoredRow(CTagLevel* parent, CDataAccessBase* table, CCompactRow row, CItemRegistry* registry);
    CTagLevel* AsLevel() override { return this; }

    virtual bool Reload();
    virtual void Load();
    virtual void Unload();
    // Loads the children unless they are loaded, the row is new or a load
    // failed before (then it throws and the level is not tried again).
    void EnsureLoaded();
    bool IsEmpty();
    bool IsLoaded() const { return m_loaded; }
    bool HasLoadFailed() const { return m_loadFailed; }
    void UnloadChildren();
    void LoadChildTable(CDataAccessBase* table, bool asLevels);
    void AddChildTable(CDataAccessBase* table);
    bool AddLoadedChildTable(CDataAccessBase* table);
    CTagItem* FindChild(CDataAccessBase* table, const std::string& name);
    // Takes a child into the level's lists; it owns it from then on.
    CTagItem* AdoptChild(std::unique_ptr<CTagItem> child);
    // Takes the object out of the item or level list and hands it back.
    std::unique_ptr<CTagItem> RemoveChild(CTagItem* item);
    // Takes those of its children out of its lists and frees them, in one
    // pass over each list.
    void RemoveChildren(const std::unordered_set<const CTagItem*>& children);
    // Whether an object below (through the loaded levels) has pending
    // edits; a count kept as edits begin and end, so asking costs nothing.
    bool HasPendingEdits() const { return m_pendingBelow > 0; }
    int CountVisibleChildren() const;
    CTagLevel* GetOwnerLevel();
    CLevelNameMap& GetNameMap() { return m_names; }
    const std::vector<std::unique_ptr<CTagItem>>& GetItems() const { return m_items; }
    const std::vector<std::unique_ptr<CTagItem>>& GetLevels() const { return m_levels; }
    const std::vector<CDataAccessBase*>& GetChildTables() const { return m_childTables; }

private:
    void RegisterLevelLocked();
    // Takes a child into its list; it counts towards the pending edits.
    void AttachChild(std::unique_ptr<CTagItem> child);

    std::vector<std::unique_ptr<CTagItem>> m_items;
    std::vector<std::unique_ptr<CTagItem>> m_levels;
    CLevelNameMap m_names;
    std::vector<CDataAccessBase*> m_childTables;
    bool m_loaded = false;
    bool m_loadFailed = false;
    CTagLevel* m_owner = nullptr;
    int m_pendingBelow = 0; // objects below in edit state new or update
    friend class CTagItem;
};

// The root of the tree: values {display name, 0}, the root table object.
class CRootLevel final : public CTagLevel {
public:
    CRootLevel(CItemRegistry* registry, CDataAccessBase* rootTable, const std::string& displayName, bool visible);
};

class IConfigDocument;

// Cancels a pending edit when a scope ends without saving it: a new item
// not yet saved is removed, pending values are dropped.
class CItemEditGuard {
public:
    CItemEditGuard(CTagItem* item, IConfigDocument& document) : m_item(item), m_document(document) {}
    ~CItemEditGuard();
    CItemEditGuard(const CItemEditGuard&) = delete;
    CItemEditGuard& operator=(const CItemEditGuard&) = delete;

private:
    CTagItem* m_item;
    IConfigDocument& m_document;
};

} // namespace configdb
