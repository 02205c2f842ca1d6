// CMainFrame: Tagprobe's main window: the "OPC" menu and toolbar over the
// document, the item list and a status bar. It is the document's IClientUi:
// dialogs and message boxes go through the modal seam. User-interface thread.
#pragma once

#include <memory>

#include <wx/frame.h>
#include <wx/timer.h>

#include "testclient/OPCClientView.h"
#include "testclient/document/OPCClientDoc.h"

namespace testclient {

// wx takes command ids below 0x7FFF; the commands' ids (32771 and up) run
// under their id less kWxIdOffset.
inline constexpr UINT kWxIdOffset = 0x7000;
inline int WxCommandId(UINT id)
{
    return int(id - kWxIdOffset);
}

class CMainFrame : public wxFrame, public IClientUi {
public:
    CMainFrame();
    ~CMainFrame() override;

    OPCClientDoc& Document() { return *m_doc; }
    OPCClientView& View() { return *m_view; }

    // IClientUi
    std::optional<CSelectServerResult> SelectServer() override;
    std::optional<CAddItemResult> AddItem(IOPCBrowseServerAddressSpace* browse) override;
    std::optional<CWriteValueResult> WriteValue() override;
    void ShowGroupParameters(IOPCGroupStateMgt* group) override;
    void ShowServerStatus(IOPCServer* server, const std::string& version) override;
    void MessageBox(const std::string& text, const std::string& caption) override;
    void SetDocumentTitle(const std::string& title) override;
    void UpdateAllViews() override;
    void PostValuesNotice() override;
    void ShowServerState(const std::string& text) override;

    // How often the frame asks the document to check its server.
    static constexpr int kWatchPeriodMs = 1000;

private:
    void CreateMenus();
    void CreateToolbar();
    void OnCommand(wxCommandEvent& event);
    void OnUpdateCommand(wxUpdateUIEvent& event);
    void OnClose(wxCloseEvent& event);

    OPCClientView* m_view;
    std::unique_ptr<OPCClientDoc> m_doc;
    wxTimer m_watch;
};

} // namespace testclient
