/*
 * Ties the window, its menus and toolbar to the document that does the OPC work. Menu and toolbar
 * commands arrive in OnCommand, which translates the wx id and calls the document; the document
 * calls back into the frame for dialogs, messages, the title, the status text and view updates. A
 * timer has the document check its server between commands. The document needs the frame from
 * construction on, and the view holds a pointer to the document, so creation and teardown follow a
 * fixed order.
 */
#include "testclient/CMainFrame.h"

#include <wx/artprov.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "testclient/AboutDlg.h"
#include "testclient/AddItemDlg.h"
#include "testclient/GroupParamsDlg.h"
#include "testclient/ModalSeam.h"
#include "testclient/SelectServerDlg.h"
#include "testclient/ServerStatusDlg.h"
#include "testclient/WriteValueDlg.h"
#include "testclient/document/ClientStrings.h"

namespace testclient {
namespace {

constexpr const char* kAppName = "Tagprobe";

wxString MenuText(UINT id)
{
    return wxString::FromUTF8(std::string(CommandMenuText(id)));
}

// The status-bar prompt of a command: the string's first part.
wxString Prompt(UINT id)
{
    const std::string_view text = LoadClientString(id);
    // Without a line break find gives npos, and substr then keeps the whole string. "Open\nTip"
    // gives "Open" here and "Tip" in Tooltip.
    return wxString::FromUTF8(std::string(text.substr(0, text.find('\n'))));
}

// The tooltip: the string's second part, or the prompt when it has none.
wxString Tooltip(UINT id)
{
    const std::string_view text = LoadClientString(id);
    const size_t newline = text.find('\n');
    return wxString::FromUTF8(std::string(newline == std::string_view::npos ? text : text.substr(newline + 1)));
}

// The command's id of the id wx reports.
UINT DesignCommandId(int wxId)
{
    // Has to undo exactly what WxCommandId did when the menus and tools were made, or commands
    // would reach the wrong case.
    return UINT(wxId) + kWxIdOffset;
}

} // namespace

CMainFrame::CMainFrame() : wxFrame(nullptr, wxID_ANY, "", wxDefaultPosition, wxSize(480, 360))
{
    // The view comes first, so that it exists when the document, which reports back through this
    // frame, is created; only then are the two joined.
    m_view = new OPCClientView(this);
    m_doc = std::make_unique<OPCClientDoc>(*this);
    m_view->SetDocument(m_doc.get());
    CreateMenus();
    CreateToolbar();
    CreateStatusBar(1);
    SetDocumentTitle("Untitled");
    Bind(wxEVT_MENU, &CMainFrame::OnCommand, this);
    // Covers the whole id range from connect to refresh, so the OPC commands must stay within
    // these two ends. Exit, About and the view commands lie outside this binding and are not
    // greyed by it.
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateCommand, this, WxCommandId(ID_OPC_CONNECT), WxCommandId(ID_OPC_REFRESH));
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    // A server that goes away shows so without a command.
    m_watch.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_doc->CheckServer(); });
    // Started once the document exists, since every tick uses it.
    m_watch.Start(kWatchPeriodMs);
    // A frame sized only as a whole is first shown by wx at a width of 2
    // pixels until the window manager tells its frame's size: the toolbar
    // and the list's scroll bars then warn of negative sizes. A client size
    // set before the first show sizes the window at once.
    SetClientSize(GetClientSize());
}

CMainFrame::~CMainFrame()
{
    // The order matters: first no further tick may reach the document, then the view lets go of
    // its pointer, and only then is the document destroyed. The view itself is a child window and
    // outlives this body.
    m_watch.Stop();
    m_view->SetDocument(nullptr);
    m_doc.reset();
}

void CMainFrame::CreateMenus()
{
    auto* file = new wxMenu;
    file->Append(WxCommandId(ID_APP_EXIT), MenuText(ID_APP_EXIT), Prompt(ID_APP_EXIT));
    auto* opc = new wxMenu;
    for (UINT id : {ID_OPC_CONNECT, ID_OPC_DISCONNECT, ID_OPC_SERVERSTATUS, ID_OPC_GROUPPARAMETERS, ID_OPC_ADDITEM,
                    ID_OPC_ITEMPARAMETERS, ID_OPC_WRITEVALUE, ID_OPC_READITEM, ID_OPC_REFRESH})
        opc->Append(WxCommandId(id), MenuText(id), Prompt(id));
    auto* view = new wxMenu;
    // Ticked from the start because both bars are created visible.
    view->AppendCheckItem(WxCommandId(ID_VIEW_TOOLBAR), MenuText(ID_VIEW_TOOLBAR), Prompt(ID_VIEW_TOOLBAR))
        ->Check(true);
    view->AppendCheckItem(WxCommandId(ID_VIEW_STATUS_BAR), MenuText(ID_VIEW_STATUS_BAR), Prompt(ID_VIEW_STATUS_BAR))
        ->Check(true);
    auto* help = new wxMenu;
    help->Append(WxCommandId(ID_APP_ABOUT), MenuText(ID_APP_ABOUT), Prompt(ID_APP_ABOUT));
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(opc, "OPC");
    bar->Append(view, "&View");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
}

void CMainFrame::CreateToolbar()
{
    wxToolBar* toolbar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_DOCKABLE);
    const auto add = [&](UINT id, const wxArtID& art) {
        toolbar->AddTool(WxCommandId(id), MenuText(id), wxArtProvider::GetBitmap(art, wxART_TOOLBAR), Tooltip(id),
                         wxITEM_NORMAL);
        // The long help appears in the status bar while the pointer is over the tool, the same
        // prompt that the menu entry shows.
        toolbar->SetToolLongHelp(WxCommandId(id), Prompt(id));
    };
    add(ID_OPC_CONNECT, wxART_GO_FORWARD);
    add(ID_OPC_DISCONNECT, wxART_CLOSE);
    add(ID_OPC_SERVERSTATUS, wxART_INFORMATION);
    toolbar->AddSeparator();
    add(ID_OPC_ADDITEM, wxART_PLUS);
    add(ID_OPC_WRITEVALUE, wxART_EDIT);
    toolbar->AddSeparator();
    add(ID_APP_EXIT, wxART_QUIT);
    add(ID_APP_ABOUT, wxART_HELP);
    // Needed after the last tool was added, for the toolbar to lay out its tools.
    toolbar->Realize();
}

void CMainFrame::OnCommand(wxCommandEvent& event)
{
    const UINT id = DesignCommandId(event.GetId());
    // Checked again here because the greying is refreshed only from time to time, so a command can
    // still arrive after the state has changed. Ids outside the OPC range skip the check.
    if (id >= ID_OPC_CONNECT && id <= ID_OPC_REFRESH && !m_doc->IsCommandEnabled(id)) return;
    switch (id) {
    case ID_OPC_CONNECT: {
        wxBusyCursor wait;
        m_doc->OnConnect();
        break;
    }
    case ID_OPC_DISCONNECT: {
        wxBusyCursor wait;
        m_doc->OnDisconnect();
        break;
    }
    case ID_OPC_SERVERSTATUS: m_doc->OnServerStatus(); break;
    case ID_OPC_GROUPPARAMETERS: m_doc->OnGroupParameters(); break;
    case ID_OPC_ADDITEM: m_doc->OnAddItem(); break;
    case ID_OPC_ITEMPARAMETERS: m_doc->OnItemParameters(); break;
    case ID_OPC_WRITEVALUE: m_doc->OnWriteValue(); break;
    case ID_OPC_READITEM: m_doc->OnReadItem(); break;
    case ID_OPC_REFRESH: m_doc->OnRefresh(); break;
    // Goes through OnClose, so leaving by the menu disconnects in the same way as closing the
    // window.
    case ID_APP_EXIT: Close(); break;
    case ID_APP_ABOUT: {
        AboutDlg about(this);
        RunModal(about);
        break;
    }
    case ID_VIEW_TOOLBAR:
        GetToolBar()->Show(event.IsChecked());
        // Hiding or showing a bar does not move its neighbours; the size event makes the frame lay
        // out again and use the space.
        SendSizeEvent();
        break;
    case ID_VIEW_STATUS_BAR:
        GetStatusBar()->Show(event.IsChecked());
        SendSizeEvent();
        break;
    // Leaves ids that are not handled here to wx.
    default: event.Skip(); break;
    }
}

void CMainFrame::OnUpdateCommand(wxUpdateUIEvent& event)
{
    // With no document the command is simply disabled.
    event.Enable(m_doc && m_doc->IsCommandEnabled(DesignCommandId(event.GetId())));
}

void CMainFrame::OnClose(wxCloseEvent& event)
{
    // Closing while connected disconnects first.
    if (m_doc->IsConnected()) m_doc->OnDisconnect();
    // Lets the default handling go on, which destroys the frame.
    event.Skip();
}

std::optional<CSelectServerResult> CMainFrame::SelectServer()
{
    SelectServerDlg dialog(this);
    if (RunModal(dialog) != wxID_OK) return std::nullopt;
    // The result is returned by value, so it outlives the dialog. Anything but OK gives an empty
    // optional, which tells the document that the user backed out.
    return dialog.Result();
}

std::optional<CAddItemResult> CMainFrame::AddItem(IOPCBrowseServerAddressSpace* browse)
{
    // The frame is handed over twice, as the parent window and as the interface through which
    // browsing reports to the user.
    AddItemDlg dialog(this, browse, *this);
    if (RunModal(dialog) != wxID_OK) return std::nullopt;
    wxBusyCursor wait;
    return dialog.Result();
}

std::optional<CWriteValueResult> CMainFrame::WriteValue()
{
    WriteValueDlg dialog(this);
    if (RunModal(dialog) != wxID_OK) return std::nullopt;
    return dialog.Result();
}

void CMainFrame::ShowGroupParameters(IOPCGroupStateMgt* group)
{
    GroupParamsDlg dialog(this, group, *this);
    RunModal(dialog);
}

void CMainFrame::ShowServerStatus(IOPCServer* server, const std::string& version)
{
    ServerStatusDlg dialog(this, server, version, *this);
    RunModal(dialog);
}

void CMainFrame::MessageBox(const std::string& text, const std::string& caption)
{
    ShowMessage(text, caption);
}

void CMainFrame::SetDocumentTitle(const std::string& title)
{
    // The title "Untitled" shows as "Untitled - Tagprobe".
    wxFrame::SetTitle(wxString::FromUTF8(title) + " - " + kAppName);
}

void CMainFrame::UpdateAllViews()
{
    m_view->RebuildRows();
}

void CMainFrame::ShowServerState(const std::string& text)
{
    SetStatusText(wxString::FromUTF8(text));
}

void CMainFrame::PostValuesNotice()
{
    // Queues the event instead of handling it: wx takes ownership of the new object, and the view
    // sees it later from the event loop. wxQueueEvent may be called from other threads too, which
    // direct calls into the view may not.
    wxQueueEvent(m_view, new wxCommandEvent(EVT_VALUES_NOTICE));
}

} // namespace testclient
