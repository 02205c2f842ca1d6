// The base of the configurator's list panes (the item list and the live
// value list): a wxListCtrl filling a pane view, with what every list that
// takes part in drag and drop shares: the drop highlight, finding rows by
// their item data, the focused selection, scrolling while a drag rests near
// an edge, and the selection commands Select All (40105) and Invert
// Selection (40106). Where a drag starts, what is dragged and what a drop
// does belong to the derived views: the drop hooks here accept nothing. With "EnableHoverSelection"
// the row under the pointer is hot (underlined in the hot-track colour)
// and selected after it rested there for "HoverTime" (CHoverSelection).
// A virtual list (wxLC_VIRTUAL) takes its texts, images, attributes and
// check marks from the view's GetVirtualItem... operations.
// What the selection holds (its count, its focused row) is read once per
// change of it and kept: the status bar and the update handlers ask on
// every idle pass, and the list control answers by walking its rows. A
// change is known from the list's selection and focus events, the input
// that may select a range (which a virtual list does without events), a
// change of the row count, and the views' own calls of SelectionChanged.
// User-interface thread only.
#pragma once

#include <memory>
#include <string>

#include <wx/listctrl.h>

#include "configurator/app/common/CHoverSelection.h"
#include "configurator/app/common/CPaneView.h"
#include "configurator/document/CDragDropScrollSupport.h"
#include "platform/com/ObjIdl.h"

namespace configapp {

class CDragDropListView : public CPaneView,
                          public configdoc::CDragDropScrollSupport,
                          public configdoc::IDragScrollView {
public:
    enum : UINT { ID_EDIT_SELECT_ALL = 40105, ID_EDIT_INVERT_SELECTION = 40106 };
    // The key state of a drag: buttons and modifier keys held.
    enum : DWORD { KEY_LBUTTON = 0x1, KEY_RBUTTON = 0x2, KEY_SHIFT = 0x4, KEY_CONTROL = 0x8 };

    // listStyle: the wxListCtrl's style (wxLC_REPORT, wxLC_VIRTUAL, ...).
    CDragDropListView(wxWindow* parent, configdoc::COPCDocument& document, std::string viewClass, long listStyle);
    ~CDragDropListView() override;

    wxListCtrl& GetList() const { return *m_list; }
    int GetItemCount() const override { return m_list->GetItemCount(); }
    int GetSelectedCount() const override;

    // The row whose item data is the value; -1 when none. A virtual list
    // keeps no item data: its view answers from its own rows.
    virtual long FindItemByData(wxUIntPtr data) const;
    // The first selected row that has the focus, else the first selected
    // row; -1 when none is selected.
    long GetFocusedSelection() const;
    // The selection may have changed (rows replaced, selected or removed
    // by the view itself): what is kept of it is read again when asked.
    void SelectionChanged() { ++m_selectionStamp; }
    // The row shown as the drop target; -1 when none.
    long GetDropHighlight() const { return m_dropHighlight; }
    void SetDropHighlight(long row);
    // The row at a point of the list control's client area; -1 for none.
    long HitTestRow(const wxPoint& point) const;

    void SelectAll();
    void InvertSelection();

    // Hot tracking and hover selection as the options say.
    void ApplyHoverOptions();
    const CHoverSelection& GetHoverSelection() const { return *m_hover; }
    // The row under the pointer while hover selection is on; -1 for none.
    long GetHotRow() const { return long(m_hover->GetHotRow()) - 1; }

    // Drop target: the drag entered, moves over, left the list or dropped
    // on it, points in the list's client coordinates. The base only moves
    // the drop highlight (OnDragOver), and accepts nothing: it returns
    // DROPEFFECT_NONE and OnDrop false.
    virtual DWORD OnDragEnter(IDataObject* data, DWORD keyState, const wxPoint& point);
    virtual DWORD OnDragOver(IDataObject* data, DWORD keyState, const wxPoint& point);
    virtual void OnDragLeave();
    virtual bool OnDrop(IDataObject* data, DWORD effect, const wxPoint& point) { return false; }

    // IDragScrollView over the rows' window.
    bool GetScrollInfo(int bar, int& minimum, int& maximum, int& limit, int& position) override;
    void ScrollLine(int bar, int code, int position) override;

    // A virtual list's cells.
    virtual wxString GetVirtualItemText(long row, long column) const { return wxString(); }
    virtual int GetVirtualItemImage(long row) const { return -1; }
    virtual wxItemAttr* GetVirtualItemAttr(long row) const { return nullptr; }
    virtual bool GetVirtualItemChecked(long row) const { return false; }

protected:
    // The window the rows are drawn in (the list control's own on other ports).
    wxWindow& GetRowsWindow() const;
    // Counts the changes of the selection and of the rows: an answer kept
    // with an older stamp is stale.
    unsigned long SelectionStamp() const;
    // A row of a list that keeps its items shows its own look again after
    // it was hot: the list's font and text colour here.
    virtual void RestoreRowLook(long row);

private:
    class CListCtrl;

    void ShowDropHighlight(long row, bool on);
    void MarkHot(long row, bool hot);
    bool CanHoverSelect(long row) const;
    void HoverSelect(long row);

    wxListCtrl* m_list;
    long m_dropHighlight = -1;
    wxItemAttr m_highlightAttr;
    mutable unsigned long m_selectionStamp = 1;
    mutable int m_stampedCount = -1; // the row count the stamp last saw
    struct CSelectionFacts {
        unsigned long stamp = 0;
        int selected = 0;
        long focused = -1;
    };
    mutable CSelectionFacts m_facts;
    const CSelectionFacts& SelectionFacts() const;
    wxItemAttr m_hotAttr; // the hot row's look, made when it is drawn
    std::unique_ptr<CHoverSelection> m_hover;
};

} // namespace configapp
