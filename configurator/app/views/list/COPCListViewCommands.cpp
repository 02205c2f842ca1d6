// The item list's edit commands, its context menus and its drops.
#include <wx/menu.h>
#include <wx/utils.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/common/ItemPictures.h"
#include "configurator/app/views/dragdrop/CDragImage.h"
#include "configurator/app/views/dragdrop/CDragSource.h"
#include "configurator/app/views/list/COPCListView.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"

namespace configapp {

using configdb::CTagItem;

namespace {

constexpr int kProgressDelete = 1;

struct MENU_ENTRY {
    UINT id; // 0: a separator
    const char* text;
};

// 24621, on a row.
constexpr MENU_ENTRY kRowMenu[] = {
    {40002, "&Rename"}, {40001, "&Multiply..."}, {40000, "&Delete"}, {0, nullptr},      {40106, "&Invert Selection"},
    {0, nullptr},       {57635, "Cu&t"},         {57634, "&Copy"},   {40020, "&Paste"},
};
// 24620, on empty space.
constexpr MENU_ENTRY kSpaceMenu[] = {
    {40102, "New"},
    {0, nullptr},
    {57637, "&Paste"},
    {0, nullptr},
    {40105, "&Select All"},
    {0, nullptr},
    {59409, "Lar&ge Icons\tF7"},
    {59408, "S&mall Icons\tF8"},
    {59410, "&List\tF9"},
    {59411, "&Details\tF10"},
    {0, nullptr},
    {40042, "D&ialog view\tF11"},
    {40043, "&Monitor view\tF12"},
};

template <size_t N> std::unique_ptr<wxMenu> MakeMenu(const MENU_ENTRY (&entries)[N])
{
    auto menu = std::make_unique<wxMenu>();
    for (const MENU_ENTRY& entry : entries) {
        if (entry.id == 0)
            menu->AppendSeparator();
        else
            menu->Append(WxId(entry.id), wxString::FromUTF8(entry.text));
    }
    return menu;
}

} // namespace

void COPCListView::BindCommands()
{
    auto command = [this](UINT id, auto action, auto enabled) {
        Bind(
            wxEVT_MENU, [action](wxCommandEvent&) { action(); }, WxId(id));
        Bind(
            wxEVT_UPDATE_UI, [enabled](wxUpdateUIEvent& event) { event.Enable(enabled()); }, WxId(id));
    };
    configdoc::COPCDocument& document = GetDocument();
    command(
        ID_EDIT_DELETE, [this] { OnDeleteSelection(); },
        [this] {
            bool readOnly = false;
            return CountSelected(readOnly) > 0 && !readOnly;
        });
    command(
        ID_EDIT_MULTIPLY,
        [this, &document] {
            CTagItem* item = GetSelectedItem();
            document.OnMultiply(item ? item : FindItem(document.GetCurrentItem()));
        },
        [this, &document] {
            CTagItem* item = GetSelectedItem();
            if (item == nullptr) item = FindItem(document.GetCurrentItem());
            return item && !document.IsItemReadOnly(item) && document.CanEdit(item);
        });
    command(
        ID_EDIT_RENAME, [this] { RenameItem(GetSelectedItem()); },
        [this, &document] {
            CTagItem* item = GetSelectedItem();
            return item && document.CanEditItem(item);
        });
    Bind(
        wxEVT_MENU, [this, &document](wxCommandEvent&) { RenameItem(FindItem(document.GetContextItem())); },
        WxId(ID_EDIT_RENAME_POSTED));
    command(
        ID_EDIT_CUT, [this] { CopySelection(true); }, [this] { return CanCopySelection(); });
    command(
        ID_EDIT_COPY, [this] { CopySelection(false); }, [this] { return CanCopySelection(); });
    command(
        ID_EDIT_PASTE, [this, &document] { document.PasteItems(FindItem(document.GetCurrentItem())); },
        [this, &document] {
            CTagItem* current = FindItem(document.GetCurrentItem());
            return current && document.CanPaste(current);
        });
    command(
        ID_EDIT_PASTE_INTO, [this, &document] { document.PasteItems(GetSelectedItem()); },
        [this, &document] {
            CTagItem* item = GetSelectedItem();
            return item && document.CanPaste(item);
        });
    // The Delete key's command deletes the selection through the main window.
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            if (wxWindow* frame = wxGetTopLevelParent(this)) {
                auto* command = new wxCommandEvent(wxEVT_MENU, WxId(ID_EDIT_DELETE));
                command->SetEventObject(frame);
                wxQueueEvent(frame, command);
            }
        },
        WxId(ID_EDIT_DELETE_KEY));
}

// ---- Selection ----

std::vector<CTagItem*> COPCListView::GetSelectedItems() const
{
    std::vector<CTagItem*> items;
    for (long row = -1; (row = GetList().GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;)
        if (CTagItem* item = ItemOfRow(row)) items.push_back(item);
    return items;
}

CTagItem* COPCListView::GetSelectedItem() const
{
    return ItemOfRow(GetFocusedSelection());
}

const COPCListView::CSelectedItemsFacts& COPCListView::SelectedItemsFacts() const
{
    const unsigned long stamp = SelectionStamp();
    if (m_selectedFacts.stamp == stamp) return m_selectedFacts;
    CSelectedItemsFacts facts;
    facts.stamp = stamp;
    facts.canCopy = true;
    for (long row = -1; (row = GetList().GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;
         ++facts.count) {
        CTagItem* item = ItemOfRow(row);
        if (GetDocument().IsItemReadOnly(item)) facts.anyReadOnly = true;
        if (!GetDocument().CanCopyItem(item)) facts.canCopy = false;
    }
    facts.canCopy = facts.canCopy && facts.count > 0;
    m_selectedFacts = facts;
    return m_selectedFacts;
}

int COPCListView::CountSelected(bool& anyReadOnly) const
{
    const CSelectedItemsFacts& facts = SelectedItemsFacts();
    anyReadOnly = facts.anyReadOnly;
    return facts.count;
}

bool COPCListView::CanCopySelection() const
{
    return SelectedItemsFacts().canCopy;
}

// ---- Commands ----

bool COPCListView::OnDeleteSelection()
{
    const int selected = GetSelectedCount();
    if (selected == 0) return false;
    if (selected == 1) {
        const long row = GetList().GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        CTagItem* item = ItemOfRow(row);
        const DWORD handle = GetRowHandle(row);
        if (item == nullptr || !GetDocument().ConfirmDelete(item, this)) return false;
        if (const long now = FindItemByData(handle); now >= 0) RemoveRowAt(now);
        return true;
    }
    const std::string count = std::to_string(selected);
    if (configuiseam::GetConfigUI().MessageBox(configuiseam::FormatConfigString(50206, count.c_str()),
                                               configuiseam::MB_YESNO | configuiseam::MB_ICONQUESTION) !=
        configuiseam::IDYES)
        return false;
    return DeleteSelectedItems() != 0;
}

int COPCListView::DeleteSelectedItems()
{
    configdoc::COPCDocument& document = GetDocument();
    // One batch: the views redraw and sort once, at its end.
    configdb::CTransactionOb batch(&document, configdb::TRANSACTION_DELETE, false);
    if (!document.GetTransactions().IsActive()) batch.Register(&document);
    std::vector<wxUIntPtr> handles;
    for (long row = -1; (row = GetList().GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;)
        handles.push_back(GetRowHandle(row));
    std::unique_ptr<configuiseam::IProgressDialog> progress = configuiseam::GetConfigUI().CreateProgressDialog();
    document.GetProgressParams(kProgressDelete, *progress, LONG(handles.size()));
    std::unordered_set<DWORD> deleted;
    // The deleted items leave their level together, after the loop.
    struct CFreesTogether {
        configdoc::COPCDocument& document;
        explicit CFreesTogether(configdoc::COPCDocument& doc) : document(doc) { document.DeferObjectFrees(); }
        ~CFreesTogether() { document.FreeDeferredObjects(); }
    } together(document);
    try {
        for (wxUIntPtr handle : handles) {
            CTagItem* item = FindItem(DWORD(handle));
            std::string path;
            if (item) document.GetItemPath(path, item);
            document.FormatProgressText(*progress, 1, path, std::string());
            if (item && document.DeleteItem(item, this, false)) deleted.insert(DWORD(handle));
        }
    } catch (const configdb::CUserException&) {
        // The items deleted so far stay deleted.
    }
    RemoveRows(deleted);
    progress->Finish();
    return int(deleted.size());
}

bool COPCListView::RenameItem(CTagItem* item)
{
    if (item == nullptr) return false;
    const long row = FindItemByData(item->GetHandle());
    if (row < 0) return false;
    GetList().EnsureVisible(row);
    m_renameAllowed = true;
    GetList().EditLabel(row);
    m_renameAllowed = false;
    return GetList().GetEditControl() != nullptr;
}

bool COPCListView::CopySelection(bool cut)
{
    return GetDocument().CopyItemsToClipboard(GetSelectedItems(), cut);
}

// ---- Context menus ----

UINT COPCListView::TrackPopup(wxMenu& menu, const wxPoint& screenPoint)
{
    const int chosen = GetPopupMenuSelectionFromUser(menu, ScreenToClient(screenPoint));
    return chosen == wxID_NONE ? 0 : CommandId(chosen);
}

void COPCListView::OnContextMenu(wxContextMenuEvent& event)
{
    const wxPoint point = event.GetPosition();
    // The header's menu follows its own right click.
    if (point != wxDefaultPosition && GetListMode() == 1 && GetList().GetScreenRect().Contains(point) &&
        point.y < GetRowsWindow().GetScreenRect().y)
        return;
    ShowContextMenu(point, false);
}

std::unique_ptr<wxMenu> COPCListView::BuildContextMenu(bool onHeader, bool onRow)
{
    configdoc::COPCDocument& document = GetDocument();
    CTagItem* current = FindItem(document.GetCurrentItem());
    const std::string tableName = current && current->GetTable() ? current->GetTable()->GetOwnName() : std::string();
    std::unique_ptr<wxMenu> menu;
    if (onHeader) {
        menu = std::make_unique<wxMenu>();
        menu->Append(WxId(configdoc::ID_DYNAMIC_SHOW_COLUMN), "Show/Hide Columns");
        m_columnMenu.SetContextName(tableName);
        m_columnMenu.SetContext(&document.GetColumnDefinitions());
        if (!m_columnMenu.AttachToContextMenu(*menu)) return nullptr;
        m_columnMenu.Build();
    } else if (onRow) {
        menu = MakeMenu(kRowMenu);
    } else {
        menu = MakeMenu(kSpaceMenu);
        m_insertMenu.SetContextName(tableName);
        m_insertMenu.SetContext(&document.GetTablesDef());
        if (m_insertMenu.AttachToContextMenu(*menu)) m_insertMenu.Build();
    }
    return menu;
}

UINT COPCListView::ShowContextMenu(const wxPoint& screenPoint, bool onHeader)
{
    configdoc::COPCDocument& document = GetDocument();
    wxPoint point = screenPoint;
    bool onRow = false;
    if (point == wxDefaultPosition) {
        // From the keyboard: at the focused selected row.
        const long row = GetFocusedSelection();
        wxPoint client;
        if (row >= 0) {
            GetList().EnsureVisible(row);
            wxRect rect;
            if (GetList().GetItemRect(row, rect, wxLIST_RECT_ICON)) client = rect.GetPosition() + rect.GetSize() / 2;
            onRow = true;
        }
        point = GetList().ClientToScreen(client);
    } else if (!onHeader) {
        const long row = HitTestRow(GetList().ScreenToClient(point));
        if (row >= 0) {
            onRow = true;
            document.SetContextItem(GetRowHandle(row));
        }
    }
    if (FindItem(document.GetCurrentItem()) == nullptr) return 0;
    // The menu and its dynamic popups stay until the chosen command ran.
    m_contextMenu = BuildContextMenu(onHeader, onRow);
    if (!m_contextMenu) return 0;
    wxMenu& shown = onHeader ? *m_columnMenu.GetPopup() : *m_contextMenu;
    const UINT chosen = TrackPopup(shown, point);
    if (chosen != 0) {
        wxBusyCursor wait;
        if (wxWindow* frame = wxGetTopLevelParent(this)) {
            wxCommandEvent command(wxEVT_MENU, WxId(chosen));
            command.SetEventObject(frame);
            frame->GetEventHandler()->ProcessEvent(command);
        }
    }
    return chosen;
}

// ---- Drops ----

CTagItem* COPCListView::DropTargetAt(const wxPoint& point) const
{
    CTagItem* target = ItemOfRow(HitTestRow(point));
    return target ? target : FindItem(GetDocument().GetCurrentItem());
}

DWORD COPCListView::OnDragOver(IDataObject* data, DWORD keyState, const wxPoint& point)
{
    CDragDropListView::OnDragOver(data, keyState, point);
    CTagItem* target = DropTargetAt(point);
    if (target == nullptr || !GetDocument().CanDropData(data, target)) return DROPEFFECT_NONE;
    return (keyState & KEY_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
}

DWORD COPCListView::CDropAdapter::OnDragOver(IDataObject* data, bool complete, const wxPoint& point, DWORD proposed)
{
    const wxPoint listPoint = ListPoint(point);
    const DWORD keyState = proposed == DROPEFFECT_COPY ? DWORD(KEY_CONTROL) : 0;
    if (complete) return m_view.OnDragOver(data, keyState, listPoint);
    // From another process only the formats are known until the drop.
    m_view.CDragDropListView::OnDragOver(data, keyState, listPoint);
    configdoc::COPCDocument& document = m_view.GetDocument();
    if (m_view.DropTargetAt(listPoint) == nullptr || document.IsReadOnly() || !document.HasOurFormats(data))
        return DROPEFFECT_NONE;
    return proposed;
}

wxPoint COPCListView::CDropAdapter::ListPoint(const wxPoint& rowsPoint) const
{
    return m_view.GetList().ScreenToClient(m_view.GetRowsWindow().ClientToScreen(rowsPoint));
}

bool COPCListView::OnDrop(IDataObject* data, DWORD effect, const wxPoint& point)
{
    const long row = HitTestRow(point);
    DWORD target = GetRowHandle(row);
    if (target == 0) target = GetDocument().GetCurrentItem();
    return GetDocument().DoDrop(data, target, effect);
}

wxBitmap COPCListView::MakeSelectionDragImage() const
{
    const std::vector<CTagItem*> items = GetSelectedItems();
    if (items.empty()) return wxNullBitmap;
    CTagItem* shown = GetSelectedItem();
    if (shown == nullptr) shown = items.front();
    std::string text = std::to_string(items.size());
    if (items.size() == 1) GetDocument().GetItemName(shown, text, false);
    return MakeDragImage(GetList(), GetList().GetImageList(wxIMAGE_LIST_SMALL), ItemImageIndex(GetDocument(), shown),
                         wxString::FromUTF8(text));
}

DWORD COPCListView::RunDragLoop(IDataObject* data, bool rightButton)
{
    return RunDrag(GetList(), data, rightButton, MakeSelectionDragImage());
}

DWORD COPCListView::OnBeginDrag(bool rightButton)
{
    configdoc::COPCDocument& document = GetDocument();
    const std::vector<CTagItem*> items = GetSelectedItems();
    if (items.empty()) return DROPEFFECT_NONE;
    CComPtr<IDataObject> data = document.CreateDragSource(items);
    if (!data) return DROPEFFECT_NONE;
    // The drop into this document and the deletion of what moved are one batch.
    configdb::CTransactionOb batch(&document, configdb::TRANSACTION_PASTE);
    document.UpdateAllViews(nullptr, configdoc::EUpdateHint::BatchEnds);
    const DWORD effect = RunDragLoop(data, rightButton);
    if (effect == DROPEFFECT_MOVE) DeleteSelectedItems();
    return effect;
}

} // namespace configapp
