// The configuration's levels as a tree in the main window's left pane.
// A level's children are read from the database when it is opened or
// selected, once; node texts, the bold mark of pending edits and the grey
// mark of new and cut objects follow the document's hints; the selection
// follows and sets the document's current item. Every node shows its
// object's picture (dimmed while new or cut); with the option
// "EnableHoverSelection" the node under the pointer is hot and selected
// after it rested there for "HoverTime". Nodes are dragged as the
// document's transfer data, with their picture and name at the pointer,
// and take drops of it. Renaming starts only through the rename commands;
// while the name is edited, the main window's shortcut keys go to the box.
// User-interface thread only.
#pragma once

#include <memory>
#include <vector>

#include "configurator/app/common/CDynaMenu.h"
#include "configurator/app/common/CEditingKeys.h"
#include "configurator/app/common/CHoverSelection.h"
#include "configurator/app/views/tree/CDragDropTreeView.h"

namespace configapp {

class COPCTreeView : public CDragDropTreeView {
public:
    COPCTreeView(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass);
    ~COPCTreeView() override;

    configdoc::EViewKind GetViewKind() const override { return configdoc::EViewKind::Tree; }
    void OnInitialUpdate() override;
    void OnUpdate(configdoc::IDocumentView* sender, configdoc::EUpdateHint hint, configdb::CTagItem* item,
                  const configdoc::CDAColVisChanged* column) override;
    bool Go(UINT commandId, bool execute) override;

    // The node of an object's handle; not ok when it has none.
    wxTreeItemId FindNode(DWORD handle) const;
    // Whether the children of the level behind the handle were inserted
    // (true for a handle without node).
    bool IsChildrenInserted(DWORD handle) const;
    void ResetTree();
    bool LoadChildren(DWORD handle, bool waitCursor);
    void SelectItemByHandle(DWORD handle);
    bool StartRename(configdb::CTagItem* item);
    bool CopyOrCut(configdb::CTagItem* item, bool cut);
    // Deletes the object (with the document's question when confirm) and
    // its node; true when it was deleted.
    bool DeleteTreeItem(configdb::CTagItem* item, bool confirm);
    void ExpandItem(const wxTreeItemId& node) override;
    void UpdateItemState(configdb::CTagItem* item);
    static long GetTreeStyle();
    // Hot tracking and hover selection as the options say.
    void ApplyHoverOptions();
    const CHoverSelection& GetHoverSelection() const { return *m_hover; }

protected:
    DWORD GetNodeDropEffect(const wxTreeItemId& node, IDataObject* data, bool complete, DWORD proposed) override;
    bool DropOnNode(const wxTreeItemId& node, IDataObject* data, DWORD effect) override;
    bool BeginDragItem(const wxTreeItemId& node, DWORD handle, bool rightButton) override;
    std::vector<std::string> GetDropFormatNames() override;

private:
    configdb::CTagItem* FindItem(DWORD handle) const;
    configdb::CTagItem* ContextItem() const;
    configdb::CTagItem* CurrentItem() const;
    // The node under which the object's node goes: the hidden top for
    // children of the root level; not ok when the parent has no node.
    wxTreeItemId ParentNodeOf(configdb::CTagItem* item) const;
    bool IsRootLevel(configdb::CTagItem* item) const;
    wxTreeItemId InsertTreeItem(const wxTreeItemId& parent, configdb::CTagItem* item, bool isLevel);
    void InsertItemNode(configdb::CTagItem* item);
    bool EnsureParentNodes(configdb::CTagItem* item);
    void SortChildren(const wxTreeItemId& parent);
    // Whether the node stands in order beside its neighbours.
    bool IsInPlace(const wxTreeItemId& node);
    // New objects and objects cut to the clipboard show dimmed.
    static bool IsGhosted(configdb::CTagItem* item);
    static bool ShowsChildrenButton(configdb::CTagItem* item);
    // The name shown for the object; stored: without a pending edit.
    std::string ItemName(configdb::CTagItem* item, bool stored = false);
    void ShowStoredName(const wxTreeItemId& node, configdb::CTagItem* item);
    void SelectByProgram(const wxTreeItemId& node);
    void BindCommands();
    void OnContextMenu(const wxTreeItemId& node, const wxPoint& point);
    void OnEndLabelEdit(wxTreeEvent& event);
    void EnsureImageList();
    void MarkHot(const wxTreeItemId& node, bool hot);

    wxTreeItemId m_top; // the hidden root
    std::unique_ptr<CDMInsertTree> m_insertMenu;
    bool m_selectingByProgram = false;
    bool m_sortingEnabled = true;
    std::vector<wxTreeItemId> m_deferredSorts;
    bool m_renameRequested = false;
    // The main window's keys, set aside while a name is edited in place.
    CEditingKeys m_editingKeys;
    // While a drag of this view runs: the handle it drags.
    DWORD m_dragging = 0;
    bool m_imageListTried = false;
    std::unique_ptr<CHoverSelection> m_hover;
};

} // namespace configapp
