// The configurator's main window: menu 128, the standard and data toolbars
// (in a wxAuiManager, their layout kept in the registry), the status bar,
// and the panes: the tree on the left, the right-hand side (a view changer
// of at most two rows: list and form) and, by command, the monitor row
// along the bottom. Commands and their menu states go first to the active
// view, then to the document, then to the frame, then to the application.
// The active view is the one the user last focused or pressed a mouse
// button in. It is the document's IMainFrame. User-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/aui/framemanager.h>
#include <wx/eventfilter.h>
#include <wx/frame.h>

#include "configurator/app/frame/CDocumentCommands.h"
#include "configurator/app/common/CDynaMenu.h"
#include "configurator/app/common/CEditingKeys.h"
#include "configurator/app/common/CPaneView.h"
#include "configurator/app/common/IViewFrame.h"
#include "configurator/app/frame/CRecentFileList.h"
#include "configurator/app/frame/CViewChanger.h"
#include "configurator/document/COPCDocument.h"

class wxSplitterWindow;
class wxToolBar;

namespace configapp {

class CMainFrame : public wxFrame, public configdoc::IMainFrame, public IViewFrame, private wxEventFilter {
public:
    // Panes numbered as the pane commands count them.
    enum : int { PANE_TREE = 0, PANE_RIGHT_TOP = 1, PANE_RIGHT_BOTTOM = 2, PANE_MONITOR = 3 };
    static constexpr int kMinMonitorPaneSize = 100;
    static constexpr int kMinFormPaneSize = 100;

    CMainFrame(configdoc::COPCDocument& document, const CViewClasses& classes, bool oemEdition);
    ~CMainFrame() override;

    configdoc::COPCDocument& GetDocument() const { return m_document; }
    bool IsOemEdition() const override { return m_oem; }
    CPaneView* GetTreeView() const { return m_tree; }
    CViewChanger& GetRightSplitter() const { return *m_right; }
    // The list and form views of the right-hand side; null when not shown.
    CPaneView* GetListView() const;
    CPaneView* GetFormView() const;
    CPaneView* GetMonitorView() const { return IsMonitorShown() ? m_monitor : nullptr; }
    CPaneView* GetActiveView() const override { return m_active; }
    void SetActiveView(CPaneView* view) override;
    void ShowContextMenu(CPaneView& view, wxMenu& menu, const wxPoint& screenPoint) override;
    bool PostToTree(UINT commandId) override;
    wxToolBar* GetStandardToolbar() const { return m_standardBar; }
    wxToolBar* GetDataToolbar() const { return m_dataBar; }
    wxAuiManager& GetAuiManager() { return m_aui; }
    CDynaMenus& GetDynamicMenus() { return m_dynaMenus; }

    bool IsMonitorShown() const;
    void ShowMonitorPane();
    // Removes the monitor row; its view is destroyed.
    void HideMonitorPane();
    // When the monitor is shown: hides it, then disconnects the document's
    // monitor connection.
    void CloseMonitorView();
    // Makes the view of the next (or previous) pane from pane `from` active.
    void CyclePanes(int from, bool backwards);
    // Arranges the right-hand side for these view classes (empty: no pane).
    void OnShowViews(const std::string& upper, const std::string& lower);
    void UpdateTitle();
    // The user-interface language (1033 until another is chosen).
    LCID GetLanguageID() const { return m_languageId; }
    void SetLanguageID(LCID languageId) { m_languageId = languageId; }
    // Where the frame's language is kept: the application's machine-wide
    // "Default Locale ID" in "OEM Information".
    static const char* GetLocaleSection() { return "OEM Information"; }
    static const char* GetLocaleValueName() { return "Default Locale ID"; }
    // Follows the stored language when it changed (read when the window is
    // activated); a modified document is dropped only if the user agrees.
    void LoadLanguage();
    // The menus, title and forms again in the language in force; the views
    // get the Language hint.
    void ReloadMenus();

    // IMainFrame
    bool IsBusy() const override;
    void UpdateDynamicMenus(const std::string& tableName, bool rebuild) override;
    bool SaveItemForm() override;
    std::string GetListViewClass() const override { return kListViewClass; }
    void PostShowViews(const std::string& listViewClass, const std::string& formViewClass) override;
    bool HasFormPane() const override { return GetFormView() != nullptr; }
    void ActivateFormView() override;
    void PostViewCommand(configdoc::EViewKind target, UINT commandId) override;
    void ReinitViews() override;
    void AddToRecentFileList(const std::string& path) override;

    // The application's list the File menu shows and opens from.
    void SetRecentFileList(CRecentFileList* list) { m_recentFiles = list; }
    // Opens entry `index` of the list as the File menu does; an entry that
    // fails to open leaves the list.
    void OpenRecentFile(size_t index);

protected:
    bool TryBefore(wxEvent& event) override;

private:
    // The edit commands no view took: their state from the current item,
    // and the command posted to the tree view.
    bool RouteEditCommand(wxEvent& event);
    void CreateBars();
    void CreatePanes();
    void RestoreGeometry();
    // The window's placement into the position options.
    void RecordGeometry();
    void SaveWindowPlacement();
    int PaneOf(const CPaneView* view) const;
    CPaneView* ViewOfPane(int pane) const;
    void OnRightRowClosed(CPaneView* view);
    void OnViewMode(wxCommandEvent& event);
    void OnUpdateViewMode(wxUpdateUIEvent& event);
    void OnMonitorView(wxCommandEvent& event);
    void OnUpdateMonitorView(wxUpdateUIEvent& event);
    void DestroyMonitorView();
    // Without a height of the user's: the monitor's rows, up to half the window.
    void FitMonitorPane();
    void OnCyclePane(wxCommandEvent& event);
    void OnGoCommand(wxCommandEvent& event);
    void OnUpdateGoCommand(wxUpdateUIEvent& event);
    void OnToggleBar(wxCommandEvent& event);
    void OnUpdateToggleBar(wxUpdateUIEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnChildFocus(wxChildFocusEvent& event);
    // A mouse button pressed in a view makes it active, before the press
    // runs (a row's context menu acts on the list); focus alone is not
    // enough, as a control may take a click without taking the focus.
    // A text box that takes the keyboard takes the frame's text keys.
    int FilterEvent(wxEvent& event) override;
    // The view of this frame that holds the window; null for none.
    CPaneView* ViewOfWindow(wxWindow* window) const;
    void OnMenuOpen(wxMenuEvent& event);
    void OnLanguage(wxCommandEvent& event);

    configdoc::COPCDocument& m_document;
    const CViewClasses& m_classes;
    const bool m_oem;
    wxAuiManager m_aui;
    wxString m_defaultLayout;
    wxToolBar* m_standardBar = nullptr;
    wxToolBar* m_dataBar = nullptr;
    wxSplitterWindow* m_monitorSplit = nullptr;
    wxSplitterWindow* m_mainSplit = nullptr;
    CPaneView* m_tree = nullptr;
    CViewChanger* m_right = nullptr;
    CPaneView* m_monitor = nullptr;
    CPaneView* m_active = nullptr;
    CDocumentCommands m_documentCommands;
    CDynaMenus m_dynaMenus;
    std::vector<const wxEvent*> m_routing; // the command or states being routed, outermost first
    std::vector<int> m_deferred;           // commands that came meanwhile
    bool m_viewModeReposted = false;
    LCID m_languageId = 1033;
    CRecentFileList* m_recentFiles = nullptr;
    // The lock keys' status texts (CAPS, NUM, SCRL), read again after a
    // key press or an activation.
    wxString m_lockKeys[3];
    bool m_lockKeysStale = true;
    CTextBoxKeys m_textBoxKeys{*this};
};

} // namespace configapp
