// OPCClientView: the item list, one row per item with its ID ("Tag") and
// value text ("Value"). Rows are rebuilt when the document's items change;
// the value column is refreshed by the notice the sinks queue. Selecting a
// row makes its item the document's selected one. User-interface thread.
#pragma once

#include <wx/listctrl.h>

#include "testclient/document/OPCClientDoc.h"

namespace testclient {

// The sinks' notice: queued to the list, refreshes the value column.
wxDECLARE_EVENT(EVT_VALUES_NOTICE, wxCommandEvent);

class OPCClientView : public wxListCtrl {
public:
    explicit OPCClientView(wxWindow* parent);

    void SetDocument(OPCClientDoc* doc) { m_doc = doc; }
    // Rebuilds every row.
    void RebuildRows();
    // Sets the value text of every row again.
    void RefreshValues();

private:
    OPCClientDoc* m_doc = nullptr;
};

} // namespace testclient
