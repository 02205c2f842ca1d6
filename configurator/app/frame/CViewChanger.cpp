/*
 * Shows one or two stacked views and keeps those that leave a row for reuse. Views come from
 * ObtainView, which reveals a hidden one of the wanted class or creates one and records it in
 * m_kept; the row methods then place it in the splitter. Being hidden is what marks a kept view as
 * available. The views are child windows of the splitter and m_kept holds plain pointers, so a
 * view that is destroyed must also leave that list.
 */
#include "configurator/app/frame/CViewChanger.h"

#include <algorithm>

#include "configurator/app/common/LanguageResources.h"

namespace configapp {

CViewChanger::CViewChanger(wxWindow* parent, configdoc::COPCDocument& document, const CViewClasses& classes,
                           const std::string& defaultViewClass)
    : wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxSP_LIVE_UPDATE | wxSP_3DSASH | wxSP_PERMIT_UNSPLIT),
      m_document(document), m_classes(classes), m_defaultClass(defaultViewClass)
{
    // The lower row keeps its height as the splitter shrinks (a monitor
    // opening below), but neither row gets less than a list needs for its
    // header and scroll bars, not even for a moment; a sash dragged to the
    // edge still closes its row.
    SetMinimumPaneSize(kMinRowHeight);
    // Gravity 1.0 gives the whole of a size change to the upper row.
    SetSashGravity(1.0);
    Initialize(ObtainView(defaultViewClass));
    Bind(wxEVT_SPLITTER_UNSPLIT, &CViewChanger::OnUnsplitEvent, this);
}

CPaneView* CViewChanger::GetPaneView(int row) const
{
    if (row < 0 || row >= GetRowCount()) return nullptr;
    // The cast holds because the panes are filled only with views from ObtainView.
    return static_cast<CPaneView*>(row == 0 ? GetWindow1() : GetWindow2());
}

CPaneView* CViewChanger::FindHiddenView(const std::string& viewClass) const
{
    auto found = std::find_if(m_kept.begin(), m_kept.end(),
                              [&](CPaneView* view) { return view->GetViewClass() == viewClass && !view->IsShown(); });
    return found == m_kept.end() ? nullptr : *found;
}

int CViewChanger::FindViewPane(const CPaneView* view) const
{
    for (int row = 0; row < GetRowCount(); ++row)
        if (GetPaneView(row) == view) return row;
    return -1;
}

CPaneView* CViewChanger::ObtainView(const std::string& viewClass)
{
    if (CPaneView* kept = FindHiddenView(viewClass)) {
        kept->Show();
        return kept;
    }
    CPaneView* view = m_classes.Create(viewClass, this, m_document);
    if (view == nullptr) return nullptr;
    TranslateWindow(*view);
    m_kept.push_back(view);
    // Queued on the view, so it runs from the event loop after the caller has placed and sized the
    // view. A reused view returned above does not get this call again.
    view->CallAfter([view] { view->OnInitialUpdate(); });
    return view;
}

bool CViewChanger::ReplaceView(const std::string& viewClass, int row)
{
    CPaneView* old = GetPaneView(row);
    if (viewClass.empty() || old == nullptr) return false;
    if (old->GetViewClass() == viewClass) return true;
    old->Hide(); // hidden first, so that it is not the kept view reused
    CPaneView* view = ObtainView(viewClass);
    if (view == nullptr) {
        old->Show();
        return false;
    }
    view->SetSize(old->GetSize());
    ReplaceWindow(old, view);
    return true;
}

bool CViewChanger::SplitRowWithView(int heightAbove, const std::string& viewClass)
{
    if (IsSplit() || viewClass.empty()) return false;
    CPaneView* view = ObtainView(viewClass);
    if (view == nullptr) return false;
    // A positive heightAbove is the upper row's height; wxWidgets takes 0 as the middle and a
    // negative value as the lower row's height.
    return SplitHorizontally(GetWindow1(), view, heightAbove);
}

bool CViewChanger::DeleteRow(int row)
{
    CPaneView* view = GetPaneView(row);
    // Unsplit hides the removed view, which makes it available to FindHiddenView. It sends no
    // unsplit event, so the row-closed handler does not run for this call.
    return GetRowCount() == 2 && view && Unsplit(view);
}

void CViewChanger::RecreateViews(const std::function<bool(const CPaneView&)>& ofKind)
{
    std::vector<CPaneView*> shown;
    // Shown views are only collected in this pass: replacing them changes m_kept, which would
    // invalidate the iterator.
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        CPaneView* view = *it;
        if (!ofKind(*view)) {
            ++it;
        } else if (!view->IsShown() || FindViewPane(view) < 0) {
            // A view that counts as shown but sits in no row goes too. The pointer leaves m_kept
            // before Destroy, so no later search meets a dead view.
            it = m_kept.erase(it);
            view->Destroy();
        } else {
            shown.push_back(view);
            ++it;
        }
    }
    for (CPaneView* view : shown) {
        view->Hide();
        CPaneView* fresh = ObtainView(m_defaultClass);
        if (fresh == nullptr) {
            view->Show();
            continue;
        }
        fresh->SetSize(view->GetSize());
        ReplaceWindow(view, fresh);
        std::erase(m_kept, view);
        view->Destroy();
    }
    SizeWindows();
}

void CViewChanger::OnUnsplitEvent(wxSplitterEvent& event)
{
    if (m_rowClosed) m_rowClosed(static_cast<CPaneView*>(event.GetWindowBeingRemoved()));
}

} // namespace configapp
