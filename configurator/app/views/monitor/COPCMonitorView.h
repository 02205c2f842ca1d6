// The live value list of the monitor pane: a virtual report list with check
// boxes over the monitor list model (configmonitor::CMonitorListModel), which
// holds the rows, takes the values and follows the document's hints. The
// view paints what the model answers, runs its 100 ms timer, hands check
// box clicks and the commands "Enable Monitoring" (40103) and "Disable
// Monitoring" (40104) to it, and shows the context menu "Monitoring".
// A row shows its item's picture. Nothing can be dropped on it. CMonitorView is the pane's class.
// User-interface thread only.
#pragma once

#include <memory>
#include <string>

#include <wx/timer.h>

#include "configurator/app/views/list/CDragDropListView.h"
#include "configurator/monitor/CMonitorListModel.h"

namespace configapp {

class COPCMonitorView : public CDragDropListView, private configmonitor::IMonitorListWindow {
public:
    enum : UINT { ID_ENABLE_MONITORING = 40103, ID_DISABLE_MONITORING = 40104 };
    static constexpr int kTimerMs = 100;

    COPCMonitorView(wxWindow* parent, configdoc::COPCDocument& document, std::string viewClass);
    ~COPCMonitorView() override;

    void OnInitialUpdate() override;
    void OnUpdate(configdoc::IDocumentView* sender, configdoc::EUpdateHint hint, configdb::CTagItem* item,
                  const configdoc::CDAColVisChanged* column) override;

    wxString GetVirtualItemText(long row, long column) const override;
    bool GetVirtualItemChecked(long row) const override;
    int GetVirtualItemImage(long row) const override;
    // The height that shows every row with the header and the list's frame.
    wxSize GetContentSize() const override;

    configmonitor::CMonitorListModel& GetModel() const { return *m_model; }
    // The selected rows, in row order.
    std::vector<size_t> GetSelectedRows() const;
    // The commands 40103 and 40104 on the selected rows.
    void SetSelectedMonitorState(bool checked);

private:
    // IMonitorListWindow
    void OnRowsChanged() override;
    void SetRedraw(bool on) override;
    int GetTopIndex() const override;
    int GetCountPerPage() const override;
    void RefreshCells(int row, configmonitor::MonitorColumns columns) override;
    void UpdateWindow() override;

    void InsertColumns();
    void OnCheckEvent(wxListEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnColumnDragged(wxListEvent& event);

    std::unique_ptr<configmonitor::CMonitorListModel> m_model;
    wxTimer m_timer;
};

// The monitor pane's view class.
class CMonitorView final : public COPCMonitorView {
public:
    CMonitorView(wxWindow* parent, configdoc::COPCDocument& document);
};

} // namespace configapp
