/*
 * Mirrors the document's levels and items as tree nodes and turns what the user does to a node
 * into document calls. A node carries its object's handle, and the object is looked up again by
 * that handle when needed, so a deleted object turns up as null rather than as a dangling pointer.
 * A level's children are read on its first selection or opening; a marked node is one whose level
 * has been read. Changes come back as hints through OnUpdate, which adds, moves, redraws or
 * removes nodes. Flags shared by the handlers tell program selections from the user's, hold back
 * sorting during a batch and keep hover selection quiet during a drag.
 */
#include "configurator/app/views/tree/COPCTreeView.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <wx/menu.h>
#include <wx/utils.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/common/ItemPictures.h"
#include "configurator/app/common/MenuTable.h"
#include "configurator/app/views/dragdrop/CDragImage.h"
#include "configurator/app/views/dragdrop/CDragSource.h"
#include "configurator/database/CTransactionOb.h"
#include "configurator/database/RegistryOptions.h"

namespace configapp {

using configdb::CTagItem;
using configdb::CTagLevel;
using namespace configdoc;

namespace {

// These commands act on the context item, where the ID_EDIT_ ones act on the document's current
// item; BindCommands gives both the same actions.
enum : UINT {
    ID_TREE_DELETE = 40010,
    ID_TREE_MULTIPLY = 40011,
    ID_TREE_RENAME = 40012,
    ID_TREE_RENAME_KEY = 40013,
    ID_TREE_CUT = 40017,
    ID_TREE_COPY = 40018,
    ID_TREE_PASTE = 40019,
};

} // namespace

// Called while the base class is still being constructed, so it must not use members of this
// object.
long COPCTreeView::GetTreeStyle()
{
    // The hidden root lets several nodes stand at the top.
    return wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_EDIT_LABELS | wxTR_HIDE_ROOT | wxTR_SINGLE | wxBORDER_NONE;
}

// The handlers capture this and stay bound for the tree's life. The text source is set before a
// node for an item exists, and the hover object comes last because it needs the tree and the
// handlers it drives.
COPCTreeView::COPCTreeView(wxWindow* parent, COPCDocument& document, const std::string& viewClass)
    : CDragDropTreeView(parent, document, viewClass, GetTreeStyle())
{
    CItemTreeCtrl& tree = GetTree();
    // This root stands for no item. It holds the root level's node or, when that level is hidden,
    // the level's children directly.
    m_top = tree.AddRoot("");
    // A node's text is its object's stored name, read when it is shown;
    // a pending rename shows once it is stored.
    tree.SetTextSource([this](DWORD handle) { return wxString::FromUTF8(ItemName(FindItem(handle), true)); });
    // A user's selection first has to get the pending changes stored; if SaveModified returns
    // false the veto leaves the old node selected. A selection made by SelectByProgram is not
    // asked about.
    tree.Bind(wxEVT_TREE_SEL_CHANGING, [this](wxTreeEvent& event) {
        if (!m_selectingByProgram && !GetDocument().SaveModified()) event.Veto();
    });
    tree.Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& event) {
        const DWORD handle = GetNodeHandle(event.GetItem());
        // The tree's commands act on the node it shows selected.
        GetDocument().SetContextItem(handle);
        // For a program selection the context item has followed by now, but the current item is
        // left to the caller: DeleteTreeItem, for example, sets it itself before it selects.
        if (m_selectingByProgram) return;
        GetDocument().SetCurrentItem(handle, this);
        if (!IsChildrenInserted(handle)) LoadChildren(handle, true);
    });
    // Expand counts the child nodes again once this handler returns and gives up at zero. The
    // children must therefore be inserted here, and a level that proves empty stays closed.
    tree.Bind(wxEVT_TREE_ITEM_EXPANDING, [this](wxTreeEvent& event) {
        const DWORD handle = GetNodeHandle(event.GetItem());
        if (!IsChildrenInserted(handle)) LoadChildren(handle, true);
    });
    // The hover object and the list of postponed sorts both hold node ids, so a node that goes
    // must be taken out of them. Otherwise the end of a batch would sort under a parent that no
    // longer exists. The hover object is already gone when the destructor empties the tree, hence
    // the test.
    tree.Bind(wxEVT_TREE_DELETE_ITEM, [this](wxTreeEvent& event) {
        if (m_hover) m_hover->Forget(wxUIntPtr(event.GetItem().GetID()));
        m_deferredSorts.erase(std::remove(m_deferredSorts.begin(), m_deferredSorts.end(), event.GetItem()),
                              m_deferredSorts.end());
        event.Skip();
    });
    // An edit opens just for StartRename, which sets the flag first. The flag is used up here at
    // once, so one request cannot let a second edit through.
    tree.Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, [this](wxTreeEvent& event) {
        const bool requested = m_renameRequested;
        m_renameRequested = false;
        CTagItem* item = FindItem(GetNodeHandle(event.GetItem()));
        if (!requested || item == nullptr || !GetDocument().CanEditItem(item)) {
            event.Veto();
            return;
        }
        // An item whose edit is already pending keeps that edit; one in state EDIT_NONE must be
        // able to begin one, or the box does not open.
        if (item->GetEditState() == configdb::EDIT_NONE && !GetDocument().BeginEditItem(item, this)) {
            event.Veto();
            return;
        }
        UpdateItemState(item);
        // Has to be matched by End: OnEndLabelEdit does that for a box that opened, StartRename
        // for one that did not.
        m_editingKeys.Begin(*this);
    });
    tree.Bind(wxEVT_TREE_END_LABEL_EDIT, &COPCTreeView::OnEndLabelEdit, this);
    tree.Bind(wxEVT_TREE_ITEM_MENU, [this](wxTreeEvent& event) { OnContextMenu(event.GetItem(), event.GetPoint()); });
    // An event left unskipped counts as handled, and the tree's OnKeyDown then stops. Skipping
    // therefore hands a key, Delete with a modifier included, back to the tree's own handling.
    tree.Bind(wxEVT_TREE_KEY_DOWN, [this](wxTreeEvent& event) {
        if (event.GetKeyCode() != WXK_DELETE || event.GetKeyEvent().HasAnyModifiers()) {
            event.Skip();
            return;
        }
        // The Delete key runs the main window's Delete.
        wxCommandEvent command(wxEVT_MENU, WxId(ID_EDIT_DELETE));
        // Posted rather than processed, so the deletion and its question run after the key event
        // has returned. Being ID_EDIT_DELETE, it acts on the current item.
        if (wxWindow* frame = wxGetTopLevelParent(this)) wxPostEvent(frame, command);
    });
    // The width kept is that of this view, not of the tree inside it. Skipping lets the tree's own
    // OnSize run afterwards.
    tree.Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        configdb::GetPositionOptions().m_SpltXSize = GetSize().x;
        event.Skip();
    });
    BindCommands();
    // Node ids travel through the hover object as plain integers. The callbacks find the node at a
    // point, mark it hot or cold, say whether it may be selected now, and select it. That last
    // step leaves m_selectingByProgram unset, so a hover selection counts as the user's: it can be
    // vetoed by SaveModified and it moves the current item.
    m_hover = std::make_unique<CHoverSelection>(
        tree, CHoverSelection::CCallbacks{
                  [this](const wxPoint& point) { return wxUIntPtr(HitTestNode(point).GetID()); },
                  [this](wxUIntPtr row, bool hot) { MarkHot(wxTreeItemId(reinterpret_cast<void*>(row)), hot); },
                  [this](wxUIntPtr row) {
                      // Not while the user renames, drags or is asked something.
                      const wxTreeItemId node(reinterpret_cast<void*>(row));
                      return m_dragging == 0 && GetTree().GetEditControl() == nullptr &&
                             GetTree().GetSelection() != node && wxGetTopLevelParent(this)->IsEnabled();
                  },
                  [this](wxUIntPtr row) { GetTree().SelectItem(wxTreeItemId(reinterpret_cast<void*>(row))); }});
    // Uses m_hover, so it must follow its creation.
    ApplyHoverOptions();
}

COPCTreeView::~COPCTreeView()
{
    // Goes first because its callbacks reach into the tree; the delete handler finds it null and
    // passes it by.
    m_hover.reset();
    // The nodes go while the map that names them still exists.
    GetTree().DeleteAllItems();
}

// ---- Lookups ----

CTagItem* COPCTreeView::FindItem(DWORD handle) const
{
    // Handle 0 means no item and is not looked up.
    return handle ? GetDocument().GetDatabase().FindItem(handle) : nullptr;
}

// Usually the selected node's item, but it can differ from the current item. When a right click's
// selection is vetoed, the menu still opens on the clicked node and makes that the context, while
// the current item stays where it was.
CTagItem* COPCTreeView::ContextItem() const
{
    return FindItem(GetDocument().GetContextItem());
}
CTagItem* COPCTreeView::CurrentItem() const
{
    return FindItem(GetDocument().GetCurrentItem());
}

wxTreeItemId COPCTreeView::FindNode(DWORD handle) const
{
    return GetTree().FindItem(handle);
}

// A handle without a node also answers true, since there is no node to load under. That is how the
// Inserted hint treats a hidden root level: the new child is inserted at the top instead of the
// level being loaded again.
bool COPCTreeView::IsChildrenInserted(DWORD handle) const
{
    const wxTreeItemId node = FindNode(handle);
    return !node.IsOk() || GetTree().IsMarked(node);
}

bool COPCTreeView::IsRootLevel(CTagItem* item) const
{
    return item && item == GetDocument().GetRootLevel();
}

// The top node serves for an item without a parent and for a child of a root level that has no
// node. An invalid id means the parent is not in the tree yet, and callers must then not insert.
wxTreeItemId COPCTreeView::ParentNodeOf(CTagItem* item) const
{
    CTagLevel* parent = item->GetParent();
    if (parent == nullptr) return m_top;
    const wxTreeItemId node = FindNode(parent->GetHandle());
    if (node.IsOk()) return node;
    return IsRootLevel(parent) ? m_top : wxTreeItemId();
}

std::string COPCTreeView::ItemName(CTagItem* item, bool stored)
{
    std::string name;
    // A null item gives an empty name, so the text source can be asked about a handle whose object
    // has gone.
    if (item) GetDocument().GetItemName(item, name, false, stored);
    return name;
}

// Called again after storing, when the state is no longer EDIT_NEW, it hands the node back to the
// text source.
void COPCTreeView::ShowStoredName(const wxTreeItemId& node, CTagItem* item)
{
    // A new object has no stored name: it keeps the one it came with.
    if (item->GetEditState() == configdb::EDIT_NEW)
        GetTree().SetItemText(node, wxString::FromUTF8(ItemName(item)));
    else
        GetTree().UseTextSource(node);
}

// ---- Building the tree ----

void COPCTreeView::EnsureImageList()
{
    // One attempt is made, even if it fails; without a list the nodes are built without pictures.
    // AssignImageList makes the tree the owner, so the pointer is released to it.
    if (m_imageListTried) return;
    m_imageListTried = true;
    if (std::unique_ptr<wxImageList> list = CreateItemImageList(GetDocument().GetBitmaps(), false))
        GetTree().AssignImageList(list.release());
}

void COPCTreeView::ApplyHoverOptions()
{
    const configdb::CSettingsOpt& settings = configdb::GetSettingsOptions();
    m_hover->Configure(settings.m_EnableHoverSelection != 0, settings.m_HoverTime);
}

// The hot node is underlined in the hot-track colour, as a link under the
// pointer is; cold again, it shows its marks.
void COPCTreeView::MarkHot(const wxTreeItemId& node, bool hot)
{
    GetTree().SetItemHot(node, hot);
}

// Unselect sends no event, so clearing the selection first neither asks for a save nor changes the
// current item.
void COPCTreeView::ResetTree()
{
    EnsureImageList();
    GetTree().Unselect();
    GetTree().DeleteChildren(m_top);
    // The delete handler has dropped the removed nodes, but the top node stays and may itself be
    // waiting for a sort.
    m_deferredSorts.clear();
}

void COPCTreeView::OnInitialUpdate()
{
    ResetTree();
    CTagLevel* root = GetDocument().GetRootLevel();
    if (root == nullptr) return;
    // A visible root level gets a node of its own; a hidden one has its children loaded straight
    // under the top.
    if (root->IsVisible())
        InsertTreeItem(m_top, root, true);
    else
        LoadChildren(root->GetHandle(), true);
    wxTreeItemIdValue cookie;
    const wxTreeItemId first = GetTree().GetFirstChild(m_top, cookie);
    if (!first.IsOk()) return;
    GetTree().SelectItem(first); // as the user would
    ExpandItem(first);           // the address space's devices show, ready to click
}

// Appends the node last under its parent, so order is the caller's concern. The text is left to
// the text source except for a new object. An invalid id comes back if the tree could not add the
// node.
wxTreeItemId COPCTreeView::InsertTreeItem(const wxTreeItemId& parent, CTagItem* item, bool isLevel)
{
    CItemTreeCtrl::CNodeLook look;
    if (GetTree().GetImageList()) {
        look.image = ItemImageIndex(GetDocument(), item, false);
        look.selectedImage = ItemImageIndex(GetDocument(), item, true);
    }
    // The caller says whether the item is a level, so a plain item never gets a button.
    look.hasChildren = isLevel && ShowsChildrenButton(item);
    look.bold = item->GetEditState() != configdb::EDIT_NONE;
    look.ghosted = IsGhosted(item);
    const wxTreeItemId node = GetTree().AppendNode(parent, item->GetHandle(), look);
    if (node.IsOk() && item->GetEditState() == configdb::EDIT_NEW) ShowStoredName(node, item);
    return node;
}

// Shared by insertion and UpdateItemState, so a node looks the same whichever of them set its
// state.
bool COPCTreeView::IsGhosted(CTagItem* item)
{
    return item->GetEditState() == configdb::EDIT_NEW || item->IsCut();
}

// Once loaded, a level whose children are all hidden counts 0 and loses its button.
bool COPCTreeView::ShowsChildrenButton(CTagItem* item)
{
    CTagLevel* level = item->AsLevel();
    // A level not read yet shows the button until it is opened.
    return level && (!level->IsLoaded() || level->CountVisibleChildren() > 0);
}

// Does nothing for a hidden item, one that already has a node, or one whose parent is not shown,
// so a repeated hint makes no duplicate. The node lands at the end; the caller sorts.
void COPCTreeView::InsertItemNode(CTagItem* item)
{
    if (!item->IsVisible() || FindNode(item->GetHandle()).IsOk()) return;
    const wxTreeItemId parent = ParentNodeOf(item);
    if (!parent.IsOk()) return;
    InsertTreeItem(parent, item, item->AsLevel() != nullptr);
}

// Reads a level through the document and inserts the visible children that have no node yet, so
// calling it again adds no duplicates. False means the handle is no level, the level has no place
// in the tree, or reading or inserting failed.
bool COPCTreeView::LoadChildren(DWORD handle, bool waitCursor)
{
    CTagLevel* level = GetDocument().GetDatabase().FindLevel(handle);
    if (level == nullptr) return false;
    std::optional<wxBusyCursor> busy;
    if (waitCursor) busy.emplace();
    wxTreeItemId parent = FindNode(handle);
    if (!parent.IsOk()) {
        // A hidden root level has no node, and its children go under the top; another level
        // without a node cannot be filled.
        if (!IsRootLevel(level)) return false;
        parent = m_top;
    }
    // On failure the node stays unmarked, so selecting it later tries the read again.
    if (!GetDocument().LoadLevelChildren(level)) {
        // The nodes it has answer for its button.
        if (parent != m_top) GetTree().SetItemHasChildren(parent, false);
        return false;
    }
    if (level->IsLoaded()) {
        const bool hadChildren = GetTree().GetChildrenCount(parent, false) > 0;
        std::vector<DWORD> children;
        // Sorting mixes items and levels in one list, so this set remembers which handles came
        // from the levels.
        std::unordered_set<DWORD> levels;
        children.reserve(level->GetItems().size() + level->GetLevels().size());
        for (const auto* list : {&level->GetItems(), &level->GetLevels()})
            for (const auto& child : *list)
                if (child->IsVisible() && !FindNode(child->GetHandle()).IsOk()) {
                    children.push_back(child->GetHandle());
                    if (list == &level->GetLevels()) levels.insert(child->GetHandle());
                }
        // Into an empty parent the nodes go in their order, each key read
        // once; beside nodes already there they are sorted with them.
        if (!hadChildren) GetDocument().GetSortSupport().SortHandles(children, false);
        GetTree().Reserve(children.size());
        // A child that has gone meanwhile is skipped. If a node cannot be added, the parent stays
        // unmarked, and a later call adds just the missing ones.
        for (DWORD child : children)
            if (CTagItem* item = FindItem(child);
                item && !InsertTreeItem(parent, item, levels.count(child) != 0).IsOk())
                return false;
        // With two nodes already there and three new ones, the three are appended in list order
        // and this puts all five in order.
        if (hadChildren) SortChildren(parent);
    }
    if (parent != m_top) {
        // Read: from now on its button comes and goes with its child nodes.
        GetTree().SetItemMarked(parent, true);
        GetTree().SetItemHasChildren(parent, false);
    }
    return true;
}

void COPCTreeView::SortChildren(const wxTreeItemId& parent)
{
    if (!parent.IsOk()) return;
    // During a batch the parent is just noted, and noted once: a hundred items inserted under one
    // level cost a single sort when the batch ends.
    if (!m_sortingEnabled) {
        if (std::find(m_deferredSorts.begin(), m_deferredSorts.end(), parent) == m_deferredSorts.end())
            m_deferredSorts.push_back(parent);
        return;
    }
    // The order is worked out once, on keys read once per child.
    CItemTreeCtrl& tree = GetTree();
    std::vector<DWORD> handles;
    handles.reserve(tree.GetChildrenCount(parent, false));
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(parent, cookie); child.IsOk();
         child = tree.GetNextChild(parent, cookie))
        handles.push_back(tree.GetItemHandle(child));
    // Nothing to order with fewer than two children.
    if (handles.size() < 2) return;
    GetDocument().GetSortSupport().SortHandles(handles, false);
    tree.SetChildOrder(parent, handles);
}

// Looks at the two neighbours alone, which is enough when the other siblings are in order; a tie
// counts as in place. If names decide the order and the nodes are A, C, E, renaming C to D leaves
// it there, while F must move. This saves sorting the whole level on each store.
bool COPCTreeView::IsInPlace(const wxTreeItemId& node)
{
    CListSortSupport& order = GetDocument().GetSortSupport();
    const DWORD handle = GetNodeHandle(node);
    const wxTreeItemId previous = GetTree().GetPrevSibling(node), next = GetTree().GetNextSibling(node);
    return (!previous.IsOk() || order.CompareItems(GetNodeHandle(previous), handle) <= 0) &&
           (!next.IsOk() || order.CompareItems(handle, GetNodeHandle(next)) <= 0);
}

void COPCTreeView::UpdateItemState(CTagItem* item)
{
    // Null is accepted because callers pass on the result of FindItem directly.
    if (item == nullptr) return;
    const wxTreeItemId node = FindNode(item->GetHandle());
    if (!node.IsOk()) return;
    CItemTreeCtrl& tree = GetTree();
    tree.SetItemBold(node, item->GetEditState() != configdb::EDIT_NONE);
    tree.SetItemGhosted(node, IsGhosted(item));
    // The picture: dimmed with the text, and a data item's follows its type.
    if (tree.GetImageList()) {
        tree.SetItemImage(node, ItemImageIndex(GetDocument(), item, false), wxTreeItemIcon_Normal);
        tree.SetItemImage(node, ItemImageIndex(GetDocument(), item, true), wxTreeItemIcon_Selected);
    }
}

// ---- Hints ----

void COPCTreeView::OnUpdate(IDocumentView*, configdoc::EUpdateHint hint, CTagItem* item, const CDAColVisChanged*)
{
    // The first switch takes the hints that concern the whole tree and may come without an item;
    // the second needs one.
    switch (hint) {
    case EUpdateHint::TreeFreed: ResetTree(); return;
    case EUpdateHint::Options: ApplyHoverOptions(); return;
    case EUpdateHint::BatchBegins:
        // The flag pairs Freeze with Thaw. A second BatchBegins does not freeze again, and a
        // BatchEnds while sorting is on returns before thawing.
        if (m_sortingEnabled) GetTree().Freeze();
        m_sortingEnabled = false;
        return;
    case EUpdateHint::BatchEnds: {
        if (m_sortingEnabled) return;
        // Must be set before the loop, or SortChildren would just postpone each parent again. The
        // tree is thawed after the sorts, so the steps between are not painted.
        m_sortingEnabled = true;
        const std::vector<wxTreeItemId> deferred = std::move(m_deferredSorts);
        m_deferredSorts.clear();
        for (const wxTreeItemId& parent : deferred) SortChildren(parent);
        GetTree().Thaw();
        return;
    }
    default: break;
    }
    if (item == nullptr) return;
    const wxTreeItemId node = FindNode(item->GetHandle());
    switch (hint) {
    case EUpdateHint::PanesRearranged: SelectItemByHandle(item->GetHandle()); break;
    case EUpdateHint::Inserted: {
        const wxTreeItemId parent = ParentNodeOf(item);
        if (!parent.IsOk()) break;
        // A level not read yet is loaded whole, which brings the new item in with its siblings.
        // Inserting the item alone would show a level with the rest missing.
        if (item->GetParent() && !IsChildrenInserted(item->GetParent()->GetHandle())) {
            LoadChildren(item->GetParent()->GetHandle(), false);
        } else {
            InsertItemNode(item);
            SortChildren(parent);
        }
        break;
    }
    case EUpdateHint::Stored:
        if (!node.IsOk()) break;
        // The node shows the name now stored; it moves if the name changed
        // its place.
        ShowStoredName(node, item);
        // The place is checked after the new name is shown, and the siblings are sorted just if it
        // no longer fits.
        if (!IsInPlace(node)) SortChildren(GetTree().GetItemParent(node));
        break;
    case EUpdateHint::Removed:
        if (node.IsOk()) GetTree().Delete(node);
        break;
    case EUpdateHint::EditState:
    case EUpdateHint::CutMark: UpdateItemState(item); break;
    // Puts the node back to its unread state: no child nodes, a button, no mark. The next
    // selection or opening then reads the level again.
    case EUpdateHint::SubtreeReloaded:
        if (!node.IsOk()) break;
        GetTree().DeleteChildren(node);
        GetTree().SetItemHasChildren(node, true);
        GetTree().SetItemMarked(node, false);
        break;
    default: break;
    }
}

// ---- Selection ----

void COPCTreeView::SelectByProgram(const wxTreeItemId& node)
{
    // The selection events are handled inside SelectItem, so the flag covers them and can be
    // cleared straight after.
    m_selectingByProgram = true;
    GetTree().SelectItem(node);
    GetTree().EnsureVisible(node);
    m_selectingByProgram = false;
}

// Works up the parents until one has a node, then loads levels on the way back down. For an item
// in B under A, with just A shown: the call for B loads A's children, which gives B its node, and
// then B's children are loaded. True does not promise the item a node, as it may be hidden, so
// callers look it up again.
bool COPCTreeView::EnsureParentNodes(CTagItem* item)
{
    CTagLevel* parent = item ? item->GetParent() : nullptr;
    if (parent == nullptr) return false;
    const bool hasNode = FindNode(parent->GetHandle()).IsOk();
    if (!hasNode && IsRootLevel(parent)) return true; // its children stand at the top
    if (!hasNode && !(EnsureParentNodes(parent) && FindNode(parent->GetHandle()).IsOk())) return false;
    return IsChildrenInserted(parent->GetHandle()) || LoadChildren(parent->GetHandle(), true);
}

void COPCTreeView::SelectItemByHandle(DWORD handle)
{
    wxTreeItemId node = FindNode(handle);
    if (!node.IsOk()) {
        CTagItem* item = FindItem(handle);
        // An unknown handle leaves the selection alone; an item that exists but cannot be shown
        // clears it.
        if (item == nullptr) return;
        if (EnsureParentNodes(item)) node = FindNode(handle);
        if (!node.IsOk()) {
            GetTree().Unselect();
            return;
        }
    }
    SelectByProgram(node);
}

void COPCTreeView::ExpandItem(const wxTreeItemId& node)
{
    const DWORD handle = GetNodeHandle(node);
    // Expand returns at once for a node without children, so the level is read first.
    if (!IsChildrenInserted(handle)) LoadChildren(handle, true);
    GetTree().Expand(node);
}

// With execute false it just tells whether the move is possible, so enabling a command and running
// it share the same tests.
bool COPCTreeView::Go(UINT commandId, bool execute)
{
    CItemTreeCtrl& tree = GetTree();
    const wxTreeItemId current = tree.GetSelection();
    wxTreeItemId target;
    wxTreeItemIdValue cookie;
    switch (commandId) {
    case ID_GO_NEXT: target = current.IsOk() ? tree.GetNextVisible(current) : wxTreeItemId(); break;
    case ID_GO_PREVIOUS: target = current.IsOk() ? tree.GetPrevVisible(current) : wxTreeItemId(); break;
    case ID_GO_UP:
        target = current.IsOk() ? tree.GetItemParent(current) : wxTreeItemId();
        // The hidden top node is no place to go to.
        if (target == m_top) target = wxTreeItemId();
        break;
    case ID_GO_FIRST_CHILD:
        if (!current.IsOk() || !tree.ItemHasChildren(current)) return false;
        // The query stops here because answering it further would mean reading the level. When
        // run, a level that turns out empty gives no target and so false.
        if (!execute) return true;
        ExpandItem(current);
        target = tree.GetFirstChild(current, cookie);
        break;
    case ID_GO_HOME: target = tree.GetFirstChild(m_top, cookie); break;
    case ID_GO_END:
        // Follows the last child down through open nodes to the bottom row. If the last top node
        // is open and its last child is closed, that child is the target.
        target = tree.GetLastChild(m_top);
        while (target.IsOk() && tree.IsExpanded(target) && tree.GetLastChild(target).IsOk())
            target = tree.GetLastChild(target);
        break;
    case ID_GO_EXPAND:
        if (!current.IsOk() || !tree.ItemHasChildren(current) || tree.IsExpanded(current)) return false;
        if (execute) ExpandItem(current);
        return true;
    case ID_GO_COLLAPSE:
        if (!current.IsOk() || !tree.IsExpanded(current)) return false;
        if (execute) tree.Collapse(current);
        return true;
    default: return false;
    }
    // A move that leads to the selected node, such as Home on the first one, counts as not
    // possible.
    if (!target.IsOk() || target == current) return false;
    if (execute) {
        tree.SelectItem(target);
        tree.EnsureVisible(target);
    }
    return true;
}

// ---- Editing ----

bool COPCTreeView::StartRename(CTagItem* item)
{
    if (item == nullptr) return false;
    wxTreeItemId node = FindNode(item->GetHandle());
    // An item in a level not read yet gets its node first, since the box needs one to stand on.
    if (!node.IsOk() && EnsureParentNodes(item)) node = FindNode(item->GetHandle());
    if (!node.IsOk()) return false;
    GetTree().EnsureVisible(node);
    m_renameRequested = true;
    const bool opened = GetTree().EditLabel(node) != nullptr;
    m_renameRequested = false;
    // EditLabel can still give up after the begin handler agreed, for instance when the node has
    // no visible rectangle, and then no end event comes to call End.
    if (!opened) m_editingKeys.End();
    return opened;
}

void COPCTreeView::OnEndLabelEdit(wxTreeEvent& event)
{
    // The node shows the stored name whatever was typed.
    event.Veto();
    m_editingKeys.End();
    CTagItem* item = FindItem(GetNodeHandle(event.GetItem()));
    // Nothing is pending if the item has gone or its edit ended while the box was open.
    if (item == nullptr || item->GetEditState() == configdb::EDIT_NONE) return;
    COPCDocument& document = GetDocument();
    // Escape keeps the name; the pending edit is stored all the same.
    if (!event.IsEditCancelled()) document.SetItemName(item, event.GetLabel().utf8_string());
    // Kept because the item pointer may not outlive the save; it is looked up again before further
    // use.
    const DWORD handle = item->GetHandle();
    if (document.SaveItem(item, this, true)) {
        if ((item = FindItem(handle)) == nullptr) return;
        const wxTreeItemId node = FindNode(handle);
        if (node.IsOk()) {
            ShowStoredName(node, item);
            UpdateItemState(item);
            SortChildren(GetTree().GetItemParent(node));
        }
        return;
    }
    // Not stored: a list drops the pending edit; the form of the current
    // item alone keeps it. An item no form shows has nobody to keep it.
    std::string listView = document.GetMainFrame() ? document.GetMainFrame()->GetListViewClass() : std::string();
    std::string formView;
    document.GetItemPanes(item, listView, formView);
    if (!listView.empty() || handle != document.GetCurrentItem()) document.CancelItemEdit(item, this);
    // Looked up afresh, as cancelling may have done away with the item; null is ignored.
    UpdateItemState(FindItem(handle));
}

// Exceptions end here as false, so none reaches the menu handler that calls it.
bool COPCTreeView::CopyOrCut(CTagItem* item, bool cut)
{
    try {
        return item && GetDocument().CopyToClipboard(item, cut);
    } catch (...) {
        return false;
    }
}

bool COPCTreeView::DeleteTreeItem(CTagItem* item, bool confirm)
{
    if (item == nullptr) return false;
    COPCDocument& document = GetDocument();
    // Handle, current state and neighbour are noted before the deletion, after which neither the
    // item nor its node can be relied on.
    const DWORD handle = item->GetHandle();
    const bool wasCurrent = document.GetCurrentItem() == handle;
    const wxTreeItemId node = FindNode(handle);
    wxTreeItemId next;
    if (node.IsOk()) {
        // The next sibling takes over the selection, or the previous one when the last node goes.
        // With A, B, C, deleting B selects C and deleting C selects B. An only child has no
        // successor here.
        next = GetTree().GetNextSibling(node);
        if (!next.IsOk()) next = GetTree().GetPrevSibling(node);
    }
    const bool deleted =
        confirm ? document.ConfirmDelete(item, this) : document.DeleteItem(item, this, !document.IsInBatch());
    if (!deleted) return false;
    if (wasCurrent && next.IsOk()) {
        // The current item is set explicitly because SelectByProgram does not set it.
        document.SetCurrentItem(GetNodeHandle(next), this);
        SelectByProgram(next);
    }
    // The Removed hint may have taken the node already; this removes it if it is still there.
    if (const wxTreeItemId gone = FindNode(handle); gone.IsOk()) GetTree().Delete(gone);
    return true;
}

// ---- Commands and the context menu ----

void COPCTreeView::BindCommands()
{
    COPCDocument& doc = GetDocument();
    // Gives one command its action and its enabling test. Both are copied into the bound handlers,
    // since this helper is gone by the time an event arrives.
    auto on = [this](UINT id, std::function<void()> run, std::function<bool()> enabled) {
        Bind(
            wxEVT_MENU, [run](wxCommandEvent&) { run(); }, WxId(id));
        Bind(
            wxEVT_UPDATE_UI, [enabled](wxUpdateUIEvent& event) { event.Enable(enabled()); }, WxId(id));
    };
    auto current = [this] { return CurrentItem(); };
    auto context = [this] { return ContextItem(); };
    // The pairs hold functions, not items, so current or context item is fetched when the command
    // runs or is tested. The item = item captures are needed because C++17 does not allow a
    // structured binding to be captured by name alone.
    for (auto [id, item] : {std::pair{UINT(ID_EDIT_DELETE), std::function<CTagItem*()>(current)},
                            std::pair{UINT(ID_TREE_DELETE), std::function<CTagItem*()>(context)}})
        on(
            id, [this, item = item] { DeleteTreeItem(item(), true); },
            [&doc, item = item] { return item() != nullptr && !doc.IsItemReadOnly(item()); });
    for (auto [id, item] : {std::pair{UINT(ID_EDIT_MULTIPLY), std::function<CTagItem*()>(current)},
                            std::pair{UINT(ID_TREE_MULTIPLY), std::function<CTagItem*()>(context)}})
        on(
            id, [&doc, item = item] { doc.OnMultiply(item()); },
            [&doc, item = item] { return item() != nullptr && !doc.IsItemReadOnly(item()) && !doc.IsReadOnly(); });
    for (auto [id, item] : {std::pair{UINT(ID_EDIT_RENAME), std::function<CTagItem*()>(current)},
                            std::pair{UINT(ID_EDIT_RENAME_LIST), std::function<CTagItem*()>(current)},
                            std::pair{UINT(ID_TREE_RENAME), std::function<CTagItem*()>(context)},
                            std::pair{UINT(ID_TREE_RENAME_KEY), std::function<CTagItem*()>(context)}})
        on(
            id, [this, item = item] { StartRename(item()); }, [&doc, item = item] { return doc.CanEditItem(item()); });
    for (auto [id, item, cut] : {std::tuple{UINT(ID_EDIT_CUT), std::function<CTagItem*()>(current), true},
                                 std::tuple{UINT(ID_EDIT_COPY), std::function<CTagItem*()>(current), false},
                                 std::tuple{UINT(ID_TREE_CUT), std::function<CTagItem*()>(context), true},
                                 std::tuple{UINT(ID_TREE_COPY), std::function<CTagItem*()>(context), false}})
        on(
            id, [this, item = item, cut = cut] { CopyOrCut(item(), cut); },
            [&doc, item = item] { return doc.CanCopyItem(item()); });
    for (auto [id, item] : {std::pair{UINT(ID_EDIT_PASTE), std::function<CTagItem*()>(current)},
                            std::pair{UINT(ID_TREE_PASTE), std::function<CTagItem*()>(context)}})
        on(
            id, [&doc, item = item] { doc.PasteItems(item()); }, [&doc, item = item] { return doc.CanPaste(item()); });
}

void COPCTreeView::OnContextMenu(const wxTreeItemId& node, const wxPoint& point)
{
    if (!node.IsOk()) return;
    CTagItem* item = FindItem(GetNodeHandle(node));
    if (item == nullptr) return;
    COPCDocument& document = GetDocument();
    // Set before the menu opens, because the enabling tests and the chosen command both ask for
    // the context item, and the click's selection may have been vetoed.
    document.SetContextItem(item->GetHandle());
    wxMenu menu;
    menu.Append(WxId(ID_DYNAMIC_NEW), "New");
    menu.AppendSeparator();
    menu.Append(WxId(ID_TREE_RENAME), "&Rename");
    menu.Append(WxId(ID_TREE_MULTIPLY), "&Multiply...");
    menu.AppendSeparator();
    menu.Append(WxId(ID_TREE_DELETE), "&Delete");
    menu.AppendSeparator();
    menu.Append(WxId(ID_TREE_CUT), "Cu&t");
    menu.Append(WxId(ID_TREE_COPY), "&Copy");
    menu.Append(WxId(ID_TREE_PASTE), "&Paste");
    menu.AppendSeparator();
    const std::pair<UINT, const char*> views[] = {{ID_VIEW_LARGEICON, "Lar&ge Icons\tF7"},
                                                  {ID_VIEW_SMALLICON, "S&mall Icons\tF8"},
                                                  {ID_VIEW_LIST, "&List\tF9"},
                                                  {ID_VIEW_DETAILS, "&Details\tF10"},
                                                  {0, nullptr},
                                                  {ID_DIALOG_VIEW, "D&ialog view\tF11"},
                                                  {ID_MONITOR_VIEW, "&Monitor view\tF12"}};
    for (const auto& [id, label] : views) {
        // Id 0 marks the separator between the list views and the form views.
        if (id == 0)
            menu.AppendSeparator();
        else
            menu.Append(WxId(id), label, wxString(), IsCheckedCommand(id) ? wxITEM_CHECK : wxITEM_NORMAL);
    }
    // Created for the first menu and kept. It is attached anew to each local menu before its
    // context name is set and it is built.
    if (!m_insertMenu) {
        m_insertMenu = std::make_unique<CDMInsertTree>();
        m_insertMenu->SetContext(&document.GetTablesDef());
    }
    m_insertMenu->AttachToContextMenu(menu);
    m_insertMenu->SetContextName(item->GetTable() ? item->GetTable()->GetOwnName() : std::string());
    m_insertMenu->Build();
    // Returns once the menu is closed, so the menu can live on the stack.
    GetTree().PopupMenu(&menu, point);
}

// ---- Drag and drop ----

DWORD COPCTreeView::GetNodeDropEffect(const wxTreeItemId& node, IDataObject* data, bool complete, DWORD proposed)
{
    // A node without an item takes no drop. Otherwise the proposed effect is passed back unchanged
    // or refused altogether.
    CTagItem* item = FindItem(GetNodeHandle(node));
    if (item == nullptr) return DROPEFFECT_NONE;
    COPCDocument& document = GetDocument();
    // From another process only the formats are known until the drop.
    const bool accepted =
        complete ? document.CanDropData(data, item) : !document.IsReadOnly() && document.HasOurFormats(data);
    return accepted ? proposed : DROPEFFECT_NONE;
}

std::vector<std::string> COPCTreeView::GetDropFormatNames()
{
    COPCDocument& document = GetDocument();
    return {document.GetClipboardFormatName(), document.GetDescriptorFormatName(), document.GetDummyFormatName(),
            GetRightDragFormatName()};
}

bool COPCTreeView::DropOnNode(const wxTreeItemId& node, IDataObject* data, DWORD effect)
{
    // The handle is kept rather than the node, since the drop may change the tree; the target is
    // then found again and opened to show what arrived.
    const DWORD handle = GetNodeHandle(node);
    if (!GetDocument().DoDrop(data, handle, effect)) return false;
    if (const wxTreeItemId target = FindNode(handle); target.IsOk()) ExpandItem(target);
    return true;
}

bool COPCTreeView::BeginDragItem(const wxTreeItemId& node, DWORD handle, bool rightButton)
{
    COPCDocument& document = GetDocument();
    CTagItem* item = FindItem(handle);
    // A second drag is refused while one runs.
    if (item == nullptr || !document.CanCopyItem(item) || m_dragging != 0) return false;
    CComPtr<IDataObject> data = document.CreateDragSource({item});
    if (!data) return false;
    // The drag runs inside a batch that keeps the views live.
    configdb::CTransactionOb scope(&document, configdb::TRANSACTION_PASTE, !document.IsInBatch());
    // BatchEnds thaws a tree frozen by BatchBegins and turns its sorting back on, so the user can
    // see where to drop. A further BatchEnds when the scope closes finds sorting on and returns at
    // once.
    document.UpdateAllViews(nullptr, EUpdateHint::BatchEnds, nullptr);
    // Nonzero for as long as RunDrag runs, which also stops hover selection from moving the
    // selection under the pointer.
    m_dragging = handle;
    const wxBitmap image =
        MakeDragImage(GetTree(), GetTree().GetImageList(), ItemImageIndex(document, item), ItemName(item));
    const DWORD effect = RunDrag(GetTree(), data, rightButton, image);
    // Cleared before the source is deleted. The source is then looked up again by handle, and
    // DeleteTreeItem ignores it if the drop has already removed it.
    m_dragging = 0;
    // A moved source goes only when the drop took it and it can go.
    if (effect == DROPEFFECT_MOVE) DeleteTreeItem(FindItem(handle), false);
    return true;
}

} // namespace configapp
