// The right-hand splitter of the main window: at most two rows, each
// showing a view. A view that leaves its pane is hidden and kept; when a
// view of the same class is wanted again the kept one is shown, with its
// state, instead of creating another. Rows come and go by command; a row
// the user closes by dragging the sash to the edge is reported to the
// owner. User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/splitter.h>

#include "configurator/app/common/CPaneView.h"

namespace configapp {

class CViewChanger : public wxSplitterWindow {
public:
    // The least height of a row while two show.
    static constexpr int kMinRowHeight = 100;

    CViewChanger(wxWindow* parent, configdoc::COPCDocument& document, const CViewClasses& classes,
                 const std::string& defaultViewClass);

    // 1 or 2.
    int GetRowCount() const { return IsSplit() ? 2 : 1; }
    // The view of a row; null beyond the rows.
    CPaneView* GetPaneView(int row) const;
    // Makes the row show a view of the class (a kept one when there is
    // one); false for no class, a row beyond the current ones, or a view
    // that could not be made.
    bool ReplaceView(const std::string& viewClass, int row);
    // Splits the one row: the upper row keeps heightAbove, the new lower
    // row shows a view of the class. False when already split.
    bool SplitRowWithView(int heightAbove, const std::string& viewClass);
    // Removes a row of two; its view is hidden and kept.
    bool DeleteRow(int row);
    // The row showing the view; -1 when none does.
    int FindViewPane(const CPaneView* view) const;
    // The first hidden kept view of exactly the class.
    CPaneView* FindHiddenView(const std::string& viewClass) const;
    const std::vector<CPaneView*>& GetKeptViews() const { return m_kept; }
    // After a change of language: the hidden views of the kind are
    // destroyed, and each shown one is replaced by a new view of the
    // default class.
    void RecreateViews(const std::function<bool(const CPaneView&)>& ofKind);
    // Told when the user closed a row (its view, hidden now).
    void SetRowClosedHandler(std::function<void(CPaneView*)> handler) { m_rowClosed = std::move(handler); }

private:
    CPaneView* ObtainView(const std::string& viewClass);
    void OnUnsplitEvent(wxSplitterEvent& event);

    configdoc::COPCDocument& m_document;
    const CViewClasses& m_classes;
    const std::string m_defaultClass;
    std::vector<CPaneView*> m_kept; // every view made here, in creation order
    std::function<void(CPaneView*)> m_rowClosed;
};

} // namespace configapp
