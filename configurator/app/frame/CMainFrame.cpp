/*
 * The main window: builds menus, toolbars and panes, passes commands on and carries out what the
 * document asks of its frame. TryBefore offers a menu or update event to the active view, then to
 * the document commands, then to the edit commands, before the frame's own handlers see it;
 * m_active is thus the state most commands depend on and must follow focus, clicks and closed
 * panes. Requests that rearrange views are put off with CallAfter, so that a view is not destroyed
 * inside its own event. Dynamic menus are bound to the open database and bound again after a
 * reload.
 */
#include "configurator/app/frame/CMainFrame.h"

#include <algorithm>
#include <utility>

#include <wx/artprov.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/dialogs/COptionsSheet.h"
#include "configurator/app/common/LanguageResources.h"
#include "configurator/app/common/MenuTable.h"
#include "configurator/app/common/MessagePump.h"
#include "configurator/app/dialogs/OLanguageListDlg.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"

namespace configapp {

using configdb::GetPositionOptions;
using configdb::GetSettingsOptions;
using configuiseam::LoadConfigString;

namespace {

constexpr char kBarSection[] = "BarState";
constexpr char kBarLayout[] = "Layout";

// Status bar fields: the prompt, the object count, CAPS, NUM, SCRL.
enum : int { FIELD_PROMPT, FIELD_COUNT, FIELD_CAPS, FIELD_NUM, FIELD_SCROLL, FIELD_COUNT_ALL };

// The list display mode of a view-mode command; -1 for none.
int ViewMode(UINT id)
{
    // The number goes to SetListMode and is kept in m_ListViewStyle, so a renumbering would change
    // what a kept setting means.
    switch (id) {
    case ID_VIEW_LARGEICON: return 0;
    case ID_VIEW_DETAILS: return 1;
    case ID_VIEW_SMALLICON: return 2;
    case ID_VIEW_LIST: return 3;
    default: return -1;
    }
}

wxBitmap ToolBitmap(UINT id)
{
    struct CArt {
        UINT id;
        const char* art;
    };
    static const CArt arts[] = {
        {ID_FILE_NEW, wxART_NEW},
        {ID_FILE_OPEN, wxART_FILE_OPEN},
        {ID_GO_UP, wxART_GO_DIR_UP},
        {ID_EDIT_CUT, wxART_CUT},
        {ID_EDIT_COPY, wxART_COPY},
        {ID_EDIT_PASTE, wxART_PASTE},
        {ID_VIEW_LARGEICON, wxART_REPORT_VIEW},
        {ID_VIEW_SMALLICON, wxART_LIST_VIEW},
        {ID_VIEW_LIST, wxART_LIST_VIEW},
        {ID_VIEW_DETAILS, wxART_REPORT_VIEW},
        {ID_DIALOG_VIEW, wxART_EDIT},
        {ID_MONITOR_VIEW, wxART_FIND},
        {ID_APP_ABOUT, wxART_HELP},
        {ID_INSERT_DEVICE, wxART_HARDDISK},
        {ID_INSERT_FOLDER, wxART_NEW_DIR},
        {ID_INSERT_DATA_ITEM, wxART_NORMAL_FILE},
        {ID_EDIT_MULTIPLY, wxART_COPY},
        {ID_EDIT_DELETE, wxART_DELETE},
        {ID_AUTO_CONFIG, wxART_EXECUTABLE_FILE},
    };
    for (const CArt& art : arts)
        if (art.id == id) return wxArtProvider::GetBitmap(art.art, wxART_TOOLBAR, wxSize(16, 16));
    // An id without a row still gets a picture, which keeps its button visible and usable.
    return wxArtProvider::GetBitmap(wxART_MISSING_IMAGE, wxART_TOOLBAR, wxSize(16, 16));
}

wxToolBar* MakeToolbar(wxWindow* parent, UINT id, const std::vector<UINT>& buttons)
{
    auto* bar = new wxToolBar(parent, WxId(id), wxDefaultPosition, wxDefaultSize, wxTB_FLAT | wxTB_HORIZONTAL);
    bar->SetToolBitmapSize(wxSize(16, 16));
    for (UINT button : buttons) {
        // Zero in the button list stands for a separator and is no command.
        if (button == 0)
            bar->AddSeparator();
        else
            bar->AddTool(WxId(button), wxString(), ToolBitmap(button));
    }
    // wxToolBar needs Realize after tools are added, or they may not appear.
    bar->Realize();
    return bar;
}

} // namespace

CMainFrame::CMainFrame(configdoc::COPCDocument& document, const CViewClasses& classes, bool oemEdition)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(LoadConfigString(IDS_APP_TITLE))), m_document(document),
      m_classes(classes), m_oem(oemEdition), m_documentCommands(document, [this] { CloseMonitorView(); })
{
    // Runs before the move and size handlers are bound at the end of the constructor, so that
    // half-built sizes do not overwrite the stored placement through RecordGeometry.
    RestoreGeometry();
    SetMenuBar(BuildMainMenuBar(m_oem));
    SetAcceleratorTable(BuildMainAccelerators());
    for (auto* menu : m_dynaMenus.all) menu->Attach(*GetMenuBar());
    CreateBars();
    CreatePanes();
    // The document learns of the frame only after the panes exist, since its requests reach m_tree
    // and m_right.
    m_document.SetMainFrame(this);
    // From here on FilterEvent sees the application's events; the destructor has to take the
    // filter out again.
    wxEvtHandler::AddFilter(this);

    // Relies on the ids from small icons to by name being consecutive. Each number in between is
    // handled by the same two methods.
    for (UINT id = ID_VIEW_SMALLICON; id <= ID_VIEW_BYNAME; ++id) {
        Bind(wxEVT_MENU, &CMainFrame::OnViewMode, this, WxId(id));
        Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateViewMode, this, WxId(id));
    }
    Bind(wxEVT_MENU, &CMainFrame::OnMonitorView, this, WxId(ID_MONITOR_VIEW));
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateMonitorView, this, WxId(ID_MONITOR_VIEW));
    Bind(wxEVT_MENU, &CMainFrame::OnCyclePane, this, WxId(ID_NEXT_PANE));
    Bind(wxEVT_MENU, &CMainFrame::OnCyclePane, this, WxId(ID_PREV_PANE));
    Bind(wxEVT_MENU, &CMainFrame::OnGoCommand, this, WxId(ID_GO_NEXT), WxId(ID_GO_COLLAPSE));
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateGoCommand, this, WxId(ID_GO_NEXT), WxId(ID_GO_COLLAPSE));
    for (UINT id : {ID_VIEW_TOOLBAR, ID_TOGGLE_DATA_TOOLBAR, ID_VIEW_STATUS_BAR}) {
        Bind(wxEVT_MENU, &CMainFrame::OnToggleBar, this, WxId(id));
        Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateToggleBar, this, WxId(id));
    }
    // Goes through Close, and so through OnClose, where the user can still keep the window open.
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, WxId(ID_APP_EXIT));
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            COptionsSheet sheet(this);
            if (sheet.DoModal(configdb::GetSettingsOptions()) == wxID_OK)
                m_document.UpdateAllViews(nullptr, configdoc::EUpdateHint::Options);
        },
        WxId(ID_OPTIONS));
    // Select All and Invert Selection act on the list; without a visible
    // one their state stays as it is.
    Bind(
        wxEVT_UPDATE_UI,
        [this](wxUpdateUIEvent& event) {
            CPaneView* list = GetListView();
            if (list && list->IsShown())
                event.Enable(CommandId(event.GetId()) == ID_SELECT_ALL ? list->GetItemCount() > 0
                                                                       : list->GetSelectedCount() > 0);
        },
        WxId(ID_SELECT_ALL), WxId(ID_INVERT_SELECTION));
    // Commands in the menus or keys that nothing handles here; no help
    // files ship.
    for (UINT id : {ID_EXPORT_CSV_DEVICES, ID_IMPORT_CSV_DEVICES, ID_FILE_SAVE, ID_NOTHING, ID_HELP_FINDER, ID_HELP,
                    ID_CONTEXT_HELP, ID_DEFAULT_HELP})
        Bind(
            wxEVT_UPDATE_UI, [](wxUpdateUIEvent& event) { event.Enable(false); }, WxId(id));
    // Sort by, Show columns and New are made for the current item: without a
    // database they have nothing.
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { event.Enable(m_document.IsConnected()); }, WxId(ID_SORT_BY),
        WxId(ID_NEW));
    Bind(wxEVT_MENU_OPEN, &CMainFrame::OnMenuOpen, this);
    Bind(wxEVT_MENU, &CMainFrame::OnLanguage, this, WxId(ID_SELECT_LANGUAGE));
    // Disabled while there are unsaved changes, because the menu reload after a switch clears the
    // document's modified flag.
    Bind(
        wxEVT_UPDATE_UI,
        [this](wxUpdateUIEvent& event) { event.Enable(m_document.IsConnected() && !m_document.IsModified()); },
        WxId(ID_SELECT_LANGUAGE));
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        event.Skip();
        m_lockKeysStale = true; // the keys may have changed in another window
        // Put off until the activation is over: LoadLanguage may show a box and replace the menu
        // bar, neither of which belongs inside this event.
        if (event.GetActive()) CallAfter([this] { LoadLanguage(); });
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        event.Skip();
        m_lockKeysStale = true;
    });
    // The id gives the place in the list: ID_FILE_MRU_FILE1 + 2 opens index 2. OpenRecentFile
    // checks it against the real length.
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent& event) { OpenRecentFile(size_t(CommandId(event.GetId()) - ID_FILE_MRU_FILE1)); },
        WxId(ID_FILE_MRU_FILE1), WxId(ID_FILE_MRU_FILE1 + CRecentFileList::kDefaultSize - 1));
    Bind(
        wxEVT_UPDATE_UI,
        [this](wxUpdateUIEvent& event) {
            event.Enable(m_recentFiles != nullptr && !m_recentFiles->GetEntries().empty());
        },
        WxId(ID_FILE_MRU_FILE1));
    Bind(wxEVT_IDLE, &CMainFrame::OnIdle, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_CHILD_FOCUS, &CMainFrame::OnChildFocus, this);
    Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
        event.Skip();
        RecordGeometry();
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        RecordGeometry();
    });
}

CMainFrame::~CMainFrame()
{
    // The filter goes first, so no event reaches a frame that is being taken down. UnInit must run
    // while the managed window still exists, as wxAuiManager demands.
    wxEvtHandler::RemoveFilter(this);
    m_document.SetMainFrame(nullptr);
    m_aui.UnInit();
}

void CMainFrame::RestoreGeometry()
{
    const auto& position = GetPositionOptions();
    SetSize(position.m_XPos, position.m_YPos, position.m_XSize, position.m_YSize);
}

void CMainFrame::CreateBars()
{
    m_aui.SetManagedWindow(this);
    m_standardBar = MakeToolbar(this, ID_VIEW_TOOLBAR, StandardToolbarButtons());
    m_dataBar = MakeToolbar(this, ID_TOGGLE_DATA_TOOLBAR, DataToolbarButtons());
    if (!m_oem) {
        // The button is made with the others and removed outside the OEM edition. Realize is
        // needed again for the bar to close the gap.
        m_dataBar->DeleteTool(WxId(ID_AUTO_CONFIG));
        m_dataBar->Realize();
    }
    m_aui.AddPane(m_standardBar, wxAuiPaneInfo().Name("Standard").ToolbarPane().Top().Row(0).Position(0).Gripper());
    m_aui.AddPane(m_dataBar, wxAuiPaneInfo().Name("Data").ToolbarPane().Top().Row(0).Position(1).Gripper());
    CreateStatusBar(FIELD_COUNT_ALL, wxSTB_DEFAULT_STYLE, WxId(ID_VIEW_STATUS_BAR));
    const wxString widest = wxString::FromUTF8(LoadConfigString(ID_OBJECT_COUNT));
    // -1 gives the prompt the space that is left. The other fields are measured from their text in
    // the current font plus 10 pixels, the count from its unfilled pattern.
    const int widths[FIELD_COUNT_ALL] = {-1, GetTextExtent(widest).x + 10, GetTextExtent("CAPS").x + 10,
                                         GetTextExtent("NUM").x + 10, GetTextExtent("SCRL").x + 10};
    SetStatusWidths(FIELD_COUNT_ALL, widths);
}

void CMainFrame::CreatePanes()
{
    const auto& position = GetPositionOptions();
    // The monitor row keeps its height as the window changes; neither row
    // gets less than its lists need, and a sash dragged to the edge closes
    // the monitor.
    m_monitorSplit = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxSP_LIVE_UPDATE | wxSP_3DSASH | wxSP_PERMIT_UNSPLIT);
    m_monitorSplit->SetMinimumPaneSize(kMinMonitorPaneSize);
    m_monitorSplit->SetSashGravity(1.0);
    m_mainSplit = new wxSplitterWindow(m_monitorSplit, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       wxSP_LIVE_UPDATE | wxSP_3DSASH);
    // A minimum above zero keeps a drag from closing the tree or the right side, which other
    // methods use without asking whether they are there.
    m_mainSplit->SetMinimumPaneSize(10);
    m_tree = m_classes.Create(kTreeViewClass, m_mainSplit, m_document);
    m_right = new CViewChanger(m_mainSplit, m_document, m_classes, kListViewClass);
    m_right->SetRowClosedHandler([this](CPaneView* view) { OnRightRowClosed(view); });
    m_mainSplit->SplitVertically(m_tree, m_right, position.m_SpltXSize);
    // Starts with one pane; the monitor is created and split off when ShowMonitorPane is called.
    m_monitorSplit->Initialize(m_mainSplit);
    m_aui.AddPane(m_monitorSplit, wxAuiPaneInfo().Name("Panes").CenterPane());

    m_mainSplit->Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& event) {
        event.Skip();
        // Splitter events travel up to the parents, and the right side's splitter lies inside this
        // one. Without the check a height dragged there would be stored as the tree's width. The
        // handlers below check for the same reason.
        if (event.GetEventObject() == m_mainSplit) GetPositionOptions().m_SpltXSize = event.GetSashPosition();
    });
    m_right->Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& event) {
        event.Skip();
        if (event.GetEventObject() == m_right) GetPositionOptions().m_RghtSpltYSize = event.GetSashPosition();
    });
    m_monitorSplit->Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& event) {
        event.Skip();
        if (event.GetEventObject() == m_monitorSplit) GetPositionOptions().m_SpltYSize = event.GetSashPosition();
    });
    m_monitorSplit->Bind(wxEVT_SPLITTER_UNSPLIT, [this](wxSplitterEvent& event) {
        // Answers a pane closed by the user; an event from an inner splitter must not disconnect
        // the document.
        if (event.GetEventObject() != m_monitorSplit) return;
        // The user closed the monitor row: the splitter still hides the
        // view, which goes afterwards, before the disconnection.
        if (m_monitor && m_active == m_monitor) SetActiveView(m_tree);
        CallAfter([this] {
            DestroyMonitorView();
            m_document.Disconnect();
        });
    });

    m_aui.Update();
    // Taken before the saved layout is loaded, as SaveWindowPlacement compares with it to see
    // whether the user changed anything.
    m_defaultLayout = m_aui.SavePerspective();
    const std::string saved = configdb::GetProfileString(kBarSection, kBarLayout, "");
    if (!saved.empty()) m_aui.LoadPerspective(wxString::FromUTF8(saved), true);
    m_active = m_tree;
}

void CMainFrame::RecordGeometry()
{
    auto& position = GetPositionOptions();
    position.m_Maximized = IsMaximized();
    position.m_Minimized = IsIconized();
    // The two flags are updated in any case, but the size of a maximized or minimized window is
    // not stored, or restoring it would have no normal size to return to.
    if (IsMaximized() || IsIconized()) return; // the normal placement stays
    position.m_XPos = GetPosition().x;
    position.m_YPos = GetPosition().y;
    position.m_XSize = GetSize().x;
    position.m_YSize = GetSize().y;
}

void CMainFrame::SaveWindowPlacement()
{
    RecordGeometry();
    // Only a layout the user changed is kept.
    const wxString layout = m_aui.SavePerspective();
    // The temporary UTF-8 string lives until the call returns; taking its c_str() into a variable
    // beforehand would leave a dangling pointer.
    configdb::WriteProfileString(kBarSection, kBarLayout,
                                 layout == m_defaultLayout ? nullptr : layout.utf8_string().c_str());
}

// ---- Views and panes ----

CPaneView* CMainFrame::GetListView() const
{
    // Looks through the rows on each call, since they are replaced and swapped. Callers get null
    // while the list is hidden and must check for it.
    for (int row = 0; row < m_right->GetRowCount(); ++row)
        if (CPaneView* view = m_right->GetPaneView(row); view && view->GetViewClass() == kListViewClass) return view;
    return nullptr;
}

CPaneView* CMainFrame::GetFormView() const
{
    // The first row that is not the list counts as the form, whatever its class.
    for (int row = 0; row < m_right->GetRowCount(); ++row)
        if (CPaneView* view = m_right->GetPaneView(row); view && view->GetViewClass() != kListViewClass) return view;
    return nullptr;
}

void CMainFrame::SetActiveView(CPaneView* view)
{
    // Null leaves the active view as it is, so callers can pass the result of a search directly.
    if (view == nullptr) return;
    m_active = view;
    view->SetFocus();
}

void CMainFrame::ShowContextMenu(CPaneView& view, wxMenu& menu, const wxPoint& screenPoint)
{
    // The view becomes active before the menu opens, because TryBefore sends the chosen command
    // and its states to m_active.
    SetActiveView(&view);
    PopupMenu(&menu, ScreenToClient(screenPoint));
}

bool CMainFrame::PostToTree(UINT commandId)
{
    if (m_tree == nullptr) return false;
    PostViewCommand(configdoc::EViewKind::Tree, commandId);
    return true;
}

// Climbs from a control to the pane view that holds it. The climb stops at a top-level window, so
// focus or clicks in a dialog yield null and leave the active pane alone.
CPaneView* CMainFrame::ViewOfWindow(wxWindow* window) const
{
    for (; window && window != this; window = window->GetParent()) {
        if (window->IsTopLevel()) return nullptr;
        if (auto* view = dynamic_cast<CPaneView*>(window)) return view;
    }
    return nullptr;
}

void CMainFrame::OnChildFocus(wxChildFocusEvent& event)
{
    event.Skip();
    if (CPaneView* view = ViewOfWindow(event.GetWindow())) m_active = view;
}

int CMainFrame::FilterEvent(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    m_textBoxKeys.OnEvent(event);
    // Focus events alone are not enough: a click on a part of a view that takes no focus should
    // also make it active. The method only watches and returns Event_Skip on each path, so the
    // event goes on as usual.
    if (type != wxEVT_LEFT_DOWN && type != wxEVT_RIGHT_DOWN && type != wxEVT_MIDDLE_DOWN) return Event_Skip;
    if (CPaneView* view = ViewOfWindow(dynamic_cast<wxWindow*>(event.GetEventObject()))) m_active = view;
    return Event_Skip;
}

CPaneView* CMainFrame::ViewOfPane(int pane) const
{
    switch (pane) {
    case PANE_TREE: return m_tree;
    case PANE_RIGHT_TOP: return m_right->GetPaneView(0);
    case PANE_RIGHT_BOTTOM: return m_right->GetPaneView(1);
    case PANE_MONITOR: return GetMonitorView();
    default: return nullptr;
    }
}

// PANE_TREE is also the answer for a view found in no pane. Whoever must tell the two apart has to
// compare with m_tree as well, as OnShowViews does.
int CMainFrame::PaneOf(const CPaneView* view) const
{
    for (int pane = PANE_TREE; pane <= PANE_MONITOR; ++pane)
        if (view && ViewOfPane(pane) == view) return pane;
    return PANE_TREE;
}

void CMainFrame::CyclePanes(int from, bool backwards)
{
    int pane = from;
    for (int step = 0; step < 4; ++step) {
        // Adding 3 modulo 4 is one step back: from 0 it gives 3, and forwards 3 gives 0. Panes
        // without a view are passed over, and the fourth step returns to the start, so the loop
        // ends even if no other pane is there.
        pane = (pane + (backwards ? 3 : 1)) % 4;
        if (CPaneView* view = ViewOfPane(pane)) {
            SetActiveView(view);
            return;
        }
    }
}

void CMainFrame::OnCyclePane(wxCommandEvent& event)
{
    CyclePanes(PaneOf(m_active), CommandId(event.GetId()) == ID_PREV_PANE);
}

bool CMainFrame::IsMonitorShown() const
{
    // The splitter itself is the record of whether the monitor is shown; m_monitor can still be
    // set for a moment after the row was closed.
    return m_monitorSplit->IsSplit();
}

void CMainFrame::ShowMonitorPane()
{
    if (IsMonitorShown()) return;
    // A view left over from a row just closed is used again instead of creating a second one.
    if (m_monitor == nullptr) m_monitor = m_classes.Create(kMonitorViewClass, m_monitorSplit, m_document);
    const int height = m_monitorSplit->GetClientSize().y;
    // This is the distance of the sash from the top, so it must leave kMinMonitorPaneSize on both
    // sides. A negative position is counted by wxSplitterWindow from the bottom, which gives the
    // monitor its least height when the stored value does not fit.
    const int stored = GetPositionOptions().m_SpltYSize;
    // Without a stored height that fits, the monitor gets its least height
    // at the bottom, reckoned by the splitter from its own height (which a
    // window not laid out yet does not have).
    const int above =
        stored >= kMinMonitorPaneSize && stored <= height - kMinMonitorPaneSize ? stored : -kMinMonitorPaneSize;
    m_monitor->Show();
    m_monitorSplit->SplitHorizontally(m_mainSplit, m_monitor, above);
    // Posted on the view, not on the frame: if the view is destroyed first, its pending call goes
    // with it. The height is fitted after the first update, when the content size is known, and
    // not if the user's own height was used.
    m_monitor->CallAfter([this, view = m_monitor, fit = above < 0] {
        view->OnInitialUpdate();
        if (fit) FitMonitorPane();
    });
}

void CMainFrame::FitMonitorPane()
{
    if (!IsMonitorShown() || m_monitor == nullptr) return;
    const int height = m_monitorSplit->GetClientSize().y;
    // At most half of the window: with a height of 600 and a content of 400 the monitor gets 300,
    // and the sash goes to 300 less its own thickness. The pane is only enlarged here, not shrunk.
    const int needed = std::min(m_monitor->GetContentSize().y, height / 2);
    if (needed > m_monitor->GetSize().y)
        m_monitorSplit->SetSashPosition(height - needed - m_monitorSplit->GetSashSize());
}

void CMainFrame::HideMonitorPane()
{
    if (!IsMonitorShown()) return;
    // The focus moves before the split is undone, so it does not stay in a window about to be
    // hidden.
    if (m_active == m_monitor) SetActiveView(m_tree);
    // wxSplitterWindow sends its unsplit event for a user's action and not for this call, so the
    // view has to be destroyed here.
    m_monitorSplit->Unsplit(m_monitor);
    DestroyMonitorView();
}

void CMainFrame::DestroyMonitorView()
{
    // Reached from HideMonitorPane and from the delayed call after a user's close; the second of
    // two calls finds null, and a pane that is split is left alone.
    if (m_monitor == nullptr || IsMonitorShown()) return;
    if (m_active == m_monitor) m_active = m_tree;
    CPaneView* view = m_monitor;
    // Cleared before Destroy, so that no lookup can return a view on its way out.
    m_monitor = nullptr;
    view->Destroy();
}

// Hides the pane and ends the connection together. The document commands receive this method as
// closeMonitorView.
void CMainFrame::CloseMonitorView()
{
    if (!IsMonitorShown()) return;
    HideMonitorPane();
    m_document.Disconnect();
}

void CMainFrame::OnMonitorView(wxCommandEvent&)
{
    // The steps stop at the first failure: Connect is tried only after MakeActive succeeded, and
    // the pane opens only after both.
    if (IsMonitorShown())
        CloseMonitorView();
    else if (m_document.MakeActive() && m_document.Connect())
        ShowMonitorPane();
}

void CMainFrame::OnUpdateMonitorView(wxUpdateUIEvent& event)
{
    event.Enable(m_document.IsConnected());
    event.Check(IsMonitorShown());
}

// Brings the right side to the wanted views: two names make two rows, one name makes one row, and
// two empty names leave the rows as they are. Callers come through PostShowViews, not directly
// from a view's event. The views are told at the end, even if nothing moved.
void CMainFrame::OnShowViews(const std::string& upper, const std::string& lower)
{
    if (!upper.empty() && !lower.empty()) {
        if (m_right->GetRowCount() == 1) {
            const int rowHeight = m_right->GetClientSize().y;
            const int above = GetPositionOptions().m_RghtSpltYSize;
            // A stored height counts only if it leaves the form kMinFormPaneSize and the list at
            // least 10 pixels; a stored 5 is refused.
            if (above > rowHeight - kMinFormPaneSize || above < 10) {
                // No height of the user's: the form gets what its controls
                // need, the list above it the rest.
                m_right->SplitRowWithView(kMinFormPaneSize, lower);
                // The form has to exist before its content can be measured, hence the split at a
                // provisional height. With a row height of 600, a content of 350 and a sash of 5,
                // the sash moves to 245, or to kMinFormPaneSize if that is more.
                const int needed = m_right->GetPaneView(1) ? m_right->GetPaneView(1)->GetContentSize().y : 0;
                if (needed > 0)
                    m_right->SetSashPosition(std::max(kMinFormPaneSize, rowHeight - needed - m_right->GetSashSize()));
            } else {
                m_right->SplitRowWithView(above, lower);
            }
        } else {
            m_right->ReplaceView(lower, 1);
        }
        m_right->ReplaceView(upper, 0);
    } else if (!upper.empty() || !lower.empty()) {
        const std::string& wanted = upper.empty() ? lower : upper;
        if (m_right->GetRowCount() == 2) {
            // The row that already shows the wanted view is kept, so it is not rebuilt. If it is
            // the lower one, the upper is deleted and ReplaceView settles what row 0 shows.
            if (m_right->GetPaneView(0)->GetViewClass() == wanted) {
                m_right->DeleteRow(1);
            } else {
                m_right->DeleteRow(0);
                m_right->ReplaceView(wanted, 0);
            }
        } else {
            // Noted before the replacement, after which the old pointer could no longer be found
            // in the row.
            const bool wasActive = m_active == m_right->GetPaneView(0);
            m_right->ReplaceView(wanted, 0);
            if (wasActive) SetActiveView(m_right->GetPaneView(0));
        }
    }
    // A view that left the panes is no longer the active one.
    if (m_active && PaneOf(m_active) == PANE_TREE && m_active != m_tree) m_active = m_tree;
    PumpWaitingMessages(false);
    m_document.UpdateAllViews(nullptr, configdoc::EUpdateHint::PanesRearranged,
                              m_document.GetDatabase().FindItem(m_document.GetCurrentItem()));
}

void CMainFrame::OnRightRowClosed(CPaneView* view)
{
    // The setting follows the closed row only if the item has a form and the user thus had two
    // views to choose from; otherwise the choice for other items stays.
    if (m_document.CurrentItemHasForm()) {
        if (view->GetViewClass() == kListViewClass)
            GetSettingsOptions().m_ListView = 0;
        else
            GetSettingsOptions().m_DetailsView = 0;
    }
    if (m_active == view) SetActiveView(m_right->GetPaneView(0));
}

// ---- View modes ----

void CMainFrame::OnViewMode(wxCommandEvent& event)
{
    const UINT id = CommandId(event.GetId());
    CPaneView* list = GetListView();
    if (list == nullptr) {
        // With the list hidden the command first turns it on, then sends itself again.
        // m_viewModeReposted marks that second pass, which must not take the list away again.
        GetSettingsOptions().m_ListView = 1;
        m_document.ShowItemViews();
        m_viewModeReposted = true;
        // Once the list is there, the command applies its mode.
        CallAfter([this, id] {
            wxCommandEvent again(wxEVT_MENU, WxId(id));
            again.SetEventObject(this);
            ProcessWindowEvent(again);
        });
        return;
    }
    // These two ids share the binding but have no display mode, so they must leave before ViewMode
    // gives -1.
    if (id == ID_VIEW_LINEUP || id == ID_VIEW_BYNAME) return;
    const int mode = ViewMode(id);
    const bool same = list->GetListMode() == mode;
    if (!same) {
        list->SetListMode(mode);
        GetSettingsOptions().m_ListViewStyle = DWORD(mode);
    }
    // Choosing the mode already shown hides the list: Details while mode 1 is on sets m_ListView
    // to 0. Another mode, or a repeated command, sets it to 1.
    GetSettingsOptions().m_ListView = same && !m_viewModeReposted ? 0 : 1;
    m_document.ShowItemViews();
    m_viewModeReposted = false;
}

void CMainFrame::OnUpdateViewMode(wxUpdateUIEvent& event)
{
    const UINT id = CommandId(event.GetId());
    CPaneView* list = GetListView();
    if (list == nullptr) {
        // Without a list the mode commands serve to bring it back, which makes sense only if a
        // form is shown in its place.
        event.Enable(m_document.CurrentItemHasForm());
        event.Check(false);
        return;
    }
    const int mode = list->GetListMode();
    if (id == ID_VIEW_LINEUP) {
        // Lining up applies to the two icon modes, 0 and 2.
        event.Enable(mode == 0 || mode == 2);
        return;
    }
    if (id == ID_VIEW_BYNAME) return;
    event.Enable(true);
    event.Check(mode == ViewMode(id));
}

// ---- Go commands: the tree view moves its selection ----

void CMainFrame::OnGoCommand(wxCommandEvent& event)
{
    // The second argument tells Go to move the selection; OnUpdateGoCommand passes false to ask
    // whether a move is possible without making it.
    if (m_tree) m_tree->Go(CommandId(event.GetId()), true);
}

void CMainFrame::OnUpdateGoCommand(wxUpdateUIEvent& event)
{
    event.Enable(m_tree && m_document.GetRootLevel() && m_tree->Go(CommandId(event.GetId()), false));
}

// ---- Bars ----

void CMainFrame::OnToggleBar(wxCommandEvent& event)
{
    const UINT id = CommandId(event.GetId());
    if (id == ID_VIEW_STATUS_BAR) {
        // The status bar is no pane of the AUI manager. The frame needs a size event to lay itself
        // out again, whereas the toolbars go through m_aui.
        GetStatusBar()->Show(!GetStatusBar()->IsShown());
        SendSizeEvent();
        return;
    }
    wxAuiPaneInfo& pane = m_aui.GetPane(id == ID_VIEW_TOOLBAR ? m_standardBar : m_dataBar);
    pane.Show(!pane.IsShown());
    m_aui.Update();
}

void CMainFrame::OnUpdateToggleBar(wxUpdateUIEvent& event)
{
    const UINT id = CommandId(event.GetId());
    if (id == ID_VIEW_STATUS_BAR)
        event.Check(GetStatusBar()->IsShown());
    else
        event.Check(m_aui.GetPane(id == ID_VIEW_TOOLBAR ? m_standardBar : m_dataBar).IsShown());
}

void CMainFrame::OnIdle(wxIdleEvent& event)
{
    event.Skip();
    UpdateTitle();
    wxStatusBar* status = GetStatusBar();
    if (status == nullptr) return;
    std::string count;
    if (CPaneView* list = GetListView()) {
        // With 3 of 20 items selected the field takes text 50238 with 3, without a selection 50237
        // with 20. If no list is there, the items and sublevels of the current level are counted
        // together.
        const int selected = list->GetSelectedCount();
        count = configuiseam::FormatConfigString(
            selected > 0 ? 50238 : 50237, std::to_string(selected > 0 ? selected : list->GetItemCount()).c_str());
    } else if (auto* level = m_document.GetDatabase().FindLevel(m_document.GetCurrentItem())) {
        count = configuiseam::FormatConfigString(
            50237, std::to_string(level->GetItems().size() + level->GetLevels().size()).c_str());
    }
    if (m_lockKeysStale) {
        // Asked of the X server only after a key or an activation: never
        // on every idle pass.
        m_lockKeysStale = false;
        m_lockKeys[0] = wxGetKeyState(WXK_CAPITAL) ? "CAPS" : "";
        m_lockKeys[1] = wxGetKeyState(WXK_NUMLOCK) ? "NUM" : "";
        m_lockKeys[2] = wxGetKeyState(WXK_SCROLL) ? "SCRL" : "";
    }
    const wxString fields[] = {wxString::FromUTF8(count), m_lockKeys[0], m_lockKeys[1], m_lockKeys[2]};
    // Starts behind the prompt, which is not touched here; fields[0] is therefore the count. Text
    // is set only if it differs, as idle events come often and a rewrite could flicker.
    for (int field = FIELD_COUNT; field < FIELD_COUNT_ALL; ++field)
        if (status->GetStatusText(field) != fields[field - FIELD_COUNT])
            status->SetStatusText(fields[field - FIELD_COUNT], field);
}

void CMainFrame::UpdateTitle()
{
    const wxString title = wxString::FromUTF8(m_document.GetDisplayTitle() + " - " + LoadConfigString(IDS_APP_TITLE));
    // The title is computed on each idle pass, so an unchanged one is not set again.
    if (GetTitle() != title) SetTitle(title);
}

void CMainFrame::OnClose(wxCloseEvent& event)
{
    // Saving is offered first, and the document is closed only if that was not cancelled; either
    // refusal keeps the window. If the close cannot be vetoed, both steps are left out.
    if (event.CanVeto() && (!m_document.SaveModified() || !m_document.OnCloseDocument())) {
        event.Veto();
        return;
    }
    SaveWindowPlacement();
    Destroy();
}

// ---- Command routing ----

bool CMainFrame::TryBefore(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    // An event already in m_routing has come back to the frame while a view or the document works
    // on it. It takes the normal way, or it would be routed again without end.
    if ((type != wxEVT_MENU && type != wxEVT_UPDATE_UI) || std::ranges::count(m_routing, &event) > 0)
        return wxFrame::TryBefore(event);
    if (!m_routing.empty()) {
        // Another event while one is routed: a key pressed or a menu opened
        // while a state waits on the clipboard, which runs the loop. A
        // command runs once that one is done, instead of being lost. The
        // opened menu's states are routed too (else its entries keep what
        // they showed before), except inside a command or for the id whose
        // state waits.
        const auto sameId = [&event](const wxEvent* routed) { return routed->GetId() == event.GetId(); };
        if (type == wxEVT_UPDATE_UI &&
            (m_routing.front()->GetEventType() != wxEVT_UPDATE_UI || std::ranges::any_of(m_routing, sameId)))
            return wxFrame::TryBefore(event);
        if (type == wxEVT_MENU) {
            // Only the id is kept, since the event itself does not outlive this call. True reports
            // it as handled, so it does not run now as well.
            m_deferred.push_back(event.GetId());
            return true;
        }
    }
    // While commands are disabled every state is answered here, and no view or document is asked.
    if (type == wxEVT_UPDATE_UI && AreCommandsDisabled()) {
        static_cast<wxUpdateUIEvent&>(event).Enable(false);
        return true;
    }
    const UINT id = CommandId(event.GetId());
    if (CDynaMenuBase* menu = CDynaMenuRegistry::Get().Lookup(id)) {
        UINT key = 0;
        // An id of a dynamic menu without data, or the placeholder for an empty menu, goes to the
        // frame's own handlers, which disable ID_NOTHING.
        if (!menu->LookupData(id, key) || id == ID_NOTHING) return wxFrame::TryBefore(event);
        if (type == wxEVT_MENU) {
            // Dynamic commands go straight to the document, with the active view as an argument;
            // the routing below does not see them.
            m_document.OnDynaMenuCommand(menu->GetPlaceholderId(), key, m_active);
        } else {
            const auto state = m_document.GetDynaMenuCommandState(menu->GetPlaceholderId(), key,
                                                                  menu->GetMenuResource() == kTreeEditMenu);
            auto& update = static_cast<wxUpdateUIEvent&>(event);
            update.Enable(state.enabled);
            if (menu->HasCheckMarks()) update.Check(state.checked);
        }
        return true;
    }
    m_routing.push_back(&event);
    // The active view has the first say, which lets a list, tree or form treat the same command in
    // its own way. Each later stop is asked only if nobody has handled the event.
    bool handled = m_active && m_active->ProcessWindowEventLocally(event);
    if (!handled && (id == ID_SELECT_ALL || id == ID_INVERT_SELECTION)) {
        CPaneView* list = GetListView();
        // Selecting works on the list even if another pane is active. The list is not asked twice
        // if it was the active view.
        handled = list && list != m_active && list->IsShown() && list->ProcessWindowEventLocally(event);
    }
    if (!handled) handled = m_documentCommands.ProcessEventLocally(event);
    if (!handled) handled = RouteEditCommand(event);
    m_routing.pop_back();
    // Deferred commands start only after the outermost event is done. The exchange empties
    // m_deferred first, and CallAfter lets this call return before they run.
    if (m_routing.empty())
        for (const int deferred : std::exchange(m_deferred, {}))
            CallAfter([this, deferred] {
                wxCommandEvent again(wxEVT_MENU, deferred);
                again.SetEventObject(this);
                ProcessWindowEvent(again);
            });
    return handled || wxFrame::TryBefore(event);
}

// The last stop for the edit commands, when the active view did not take them. States are worked
// out here from the current item, while the commands themselves go to the tree.
bool CMainFrame::RouteEditCommand(wxEvent& event)
{
    const UINT id = CommandId(event.GetId());
    if (id != ID_EDIT_DELETE && id != ID_EDIT_MULTIPLY && id != ID_EDIT_RENAME && id != ID_EDIT_CUT &&
        id != ID_EDIT_COPY && id != ID_EDIT_PASTE)
        return false;
    if (event.GetEventType() == wxEVT_UPDATE_UI) {
        const DWORD current = m_document.GetCurrentItem();
        // Handle 0 means no current item and gives null, which the document's checks then receive.
        configdb::CTagItem* item = current ? m_document.GetDatabase().FindItem(current) : nullptr;
        bool enabled = m_document.IsConnected();
        if (id == ID_EDIT_DELETE) enabled = enabled && !m_document.IsItemReadOnly(item);
        if (id == ID_EDIT_MULTIPLY) enabled = enabled && !m_document.IsItemReadOnly(item) && !m_document.IsReadOnly();
        if (id == ID_EDIT_RENAME) enabled = enabled && m_document.CanEditItem(item);
        static_cast<wxUpdateUIEvent&>(event).Enable(enabled);
        return true;
    }
    // A new event is sent later, because the present one ends with this call. The tree is checked
    // again at that time, not now.
    CallAfter([this, id] {
        if (m_tree == nullptr) return;
        wxCommandEvent command(wxEVT_MENU, WxId(id));
        command.SetEventObject(this);
        m_tree->ProcessWindowEventLocally(command);
    });
    return true;
}

// ---- IMainFrame ----

bool CMainFrame::IsBusy() const
{
    return AreCommandsDisabled();
}

void CMainFrame::UpdateDynamicMenus(const std::string& tableName, bool rebuild)
{
    // Binding needs an open database and is done once, until ReinitViews or ReloadMenus clears
    // bound. The menus receive addresses of the document's definitions, so those must stay in
    // place while bound is set.
    if (!m_dynaMenus.bound && m_document.IsConnected()) {
        m_document.EnsureColumnDefinitions();
        m_dynaMenus.insert.SetContext(&m_document.GetTablesDef());
        m_dynaMenus.sortBy.SetContext(&m_document.GetColumnDefinitions());
        m_dynaMenus.showColumns.SetContext(&m_document.GetColumnDefinitions());
        m_dynaMenus.insert.RegisterFixedIds();
        m_dynaMenus.bound = true;
        // The insert buttons' tips: the part of their prompt after "\n".
        for (UINT id : DataToolbarButtons()) {
            // A prompt "Adds a folder\nNew Folder" gives the tip "New Folder", cut to 80
            // characters. Separators have id 0 and are passed over, as are prompts without a line
            // break.
            CDynaMenuBase* menu = id ? CDynaMenuRegistry::Get().LookupForPrompt(id) : nullptr;
            std::string prompt;
            if (menu && menu->GetPrompt(id, prompt) && prompt.find('\n') != std::string::npos)
                m_dataBar->SetToolShortHelp(WxId(id),
                                            wxString::FromUTF8(prompt.substr(prompt.find('\n') + 1).substr(0, 80)));
        }
    }
    for (CDynaMenuBase* menu : m_dynaMenus.all) {
        menu->SetContextName(tableName);
        if (!menu->IsAttached()) menu->Attach(*GetMenuBar());
        // Clear comes before Build, or the entries would be there twice.
        if (rebuild) {
            menu->Clear();
            menu->Build();
        }
    }
}

bool CMainFrame::SaveItemForm()
{
    CPaneView* form = GetFormView();
    // Without a form there is nothing to save, and true lets the document go on.
    return form == nullptr || form->SaveForm();
}

void CMainFrame::PostShowViews(const std::string& listViewClass, const std::string& formViewClass)
{
    // The names are captured by value, since the caller's strings may be gone when the call runs.
    CallAfter([this, listViewClass, formViewClass] { OnShowViews(listViewClass, formViewClass); });
}

void CMainFrame::ActivateFormView()
{
    // Calls put off on this frame run in their order, so a form requested just before by
    // PostShowViews is in place when it is looked up.
    CallAfter([this] {
        if (CPaneView* form = GetFormView()) SetActiveView(form);
    });
}

void CMainFrame::PostViewCommand(configdoc::EViewKind target, UINT commandId)
{
    // Any target other than tree and list means the active view, with the list as the substitute
    // if none is active.
    CPaneView* view = target == configdoc::EViewKind::Tree   ? m_tree
                      : target == configdoc::EViewKind::List ? GetListView()
                      : m_active                             ? m_active
                                                             : GetListView();
    if (view == nullptr) return;
    auto* command = new wxCommandEvent(wxEVT_MENU, WxId(commandId));
    command->SetEventObject(view);
    // The queue takes over the event and deletes it, so it must be allocated and not used
    // afterwards.
    wxQueueEvent(view, command);
}

void CMainFrame::ReinitViews()
{
    // The entries come from the previous database. They are removed and the menus marked unbound,
    // so the next UpdateDynamicMenus binds them to the new one.
    if (m_dynaMenus.bound) {
        for (CDynaMenuBase* menu : m_dynaMenus.all) menu->Clear();
        m_dynaMenus.bound = false;
    }
    m_tree->OnInitialUpdate();
    for (CPaneView* view : m_right->GetKeptViews()) view->OnInitialUpdate();
    if (m_monitor) m_monitor->OnInitialUpdate();
    UpdateTitle();
    // Has no effect on a window already visible, so it does no harm when another database is
    // opened.
    Show();
}

void CMainFrame::AddToRecentFileList(const std::string& path)
{
    if (m_recentFiles) m_recentFiles->Add(path);
}

void CMainFrame::OpenRecentFile(size_t index)
{
    if (m_recentFiles == nullptr || index >= m_recentFiles->GetEntries().size()) return;
    if (!m_document.SaveModified()) return;
    // A copy, because a successful open adds the path to this same list and can move its entries.
    const std::string path = m_recentFiles->GetEntries()[index];
    if (m_document.OnOpenDocument(path))
        ReinitViews();
    else
        m_recentFiles->Remove(index);
}

void CMainFrame::OnMenuOpen(wxMenuEvent& event)
{
    event.Skip();
    wxMenu* menu = event.GetMenu();
    // Other menus open too; only the one that contains the first recent-file id is filled.
    if (m_recentFiles && menu && menu->FindChildItem(WxId(ID_FILE_MRU_FILE1)))
        m_recentFiles->UpdateMenu(*menu, ID_FILE_MRU_FILE1);
}

void CMainFrame::OnLanguage(wxCommandEvent&)
{
    // The choice is stored only if the settings are to be saved; the language changes either way.
    CLanguageListDlgEx dialog(nullptr, m_languageId, configdb::GetSettingsOptions().m_SaveRegSettings != 0,
                              OLanguageListDlg::IDD);
    dialog.ShowModal();
    // A refused switch may have left English in force.
    if (dialog.GetCurrentLocale() != m_languageId) {
        SetLanguageID(dialog.GetCurrentLocale());
        ReloadMenus();
    }
}

void CMainFrame::LoadLanguage()
{
    const auto stored = LCID(configdb::GetMachineProfileInt(GetLocaleSection(), GetLocaleValueName(), 1033));
    // Runs after each activation, so it must be cheap and quiet: nothing happens if the language
    // is unchanged, no database is open or commands are disabled.
    if (stored == m_languageId || !m_document.IsConnected() || IsBusy()) return;
    // Asks only if changes are pending, since the reload drops them. No is the default button, and
    // anything but Yes keeps the present language until the next activation asks again.
    if (m_document.IsModified() &&
        configuiseam::GetConfigUI().MessageBox(LoadConfigString(IDS_RELOAD_FOR_LANGUAGE),
                                               configuiseam::MB_YESNO | configuiseam::MB_ICONEXCLAMATION |
                                                   configuiseam::MB_DEFBUTTON2) != configuiseam::IDYES)
        return;
    // A refused switch may leave English in force.
    LCID current = m_languageId;
    // The return value is not used: what counts is current, which holds the language really in
    // force afterwards. If it equals m_languageId, the menus stay.
    SwitchResourceLanguage(stored, current);
    if (current == m_languageId) return;
    SetLanguageID(current);
    ReloadMenus();
}

void CMainFrame::ReloadMenus()
{
    wxBusyCursor wait;
    // The dynamic menus must leave the old bar before it is deleted, and join the new one only
    // once it is set. SetMenuBar does not delete the former bar, so that is done here.
    for (auto* menu : m_dynaMenus.all) menu->Detach();
    wxMenuBar* old = GetMenuBar();
    SetMenuBar(BuildMainMenuBar(m_oem));
    delete old;
    for (auto* menu : m_dynaMenus.all) menu->Attach(*GetMenuBar());
    // Makes the next UpdateDynamicMenus set contexts and button tips again in the new language.
    m_dynaMenus.bound = false;
    UpdateTitle();
    if (m_document.IsConnected()) {
        const auto isForm = [](const CPaneView& view) { return view.GetViewClass() != kListViewClass; };
        // Asked before RecreateViews, which replaces the forms; m_active would otherwise keep
        // pointing to a view that is gone. The view of the top row then takes its place.
        const bool formWasActive = m_active && m_right->FindViewPane(m_active) >= 0 && isForm(*m_active);
        m_right->RecreateViews(isForm);
        if (formWasActive) m_active = m_right->GetPaneView(0);
        // Cleared before the refresh, so the reload does not ask about changes the user has
        // already given up.
        m_document.SetModifiedFlag(false);
        wxCommandEvent refresh(wxEVT_MENU, WxId(ID_GLOBAL_REFRESH));
        refresh.SetEventObject(this);
        // Sent as a menu command through the frame, so it takes the same route as the menu entry
        // and reaches the document by way of TryBefore.
        GetEventHandler()->ProcessEvent(refresh);
        m_document.UpdateAllViews(nullptr, configdoc::EUpdateHint::Language);
    }
}

} // namespace configapp
