/*
 * Joins a tree control to drag and drop. Drag-over calls hit-test the pointer, move the drop
 * highlight to the node found and restart a rest clock when that node changes; drag-over and timer
 * calls then check the clock and open the highlighted node once the rest is long enough. Whether a
 * node accepts the data, and the drop itself, are left to the virtual functions for that node.
 */
#include "configurator/app/views/tree/CDragDropTreeView.h"

#include <chrono>

#include <wx/sizer.h>
#include <wx/timer.h>

namespace configapp {
namespace {

// Milliseconds cut to 32 bits, so the value wraps after about 49.7 days; only differences taken in
// DWORD arithmetic are meaningful.
DWORD SteadyTicks()
{
    using namespace std::chrono;
    return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

CDragDropTreeView::CDragDropTreeView(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass,
                                     long treeStyle)
    : CPaneView(parent, document, viewClass), m_tree(new CItemTreeCtrl(this, wxID_ANY, treeStyle)), m_clock(SteadyTicks)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_tree, 1, wxEXPAND);
    SetSizer(sizer);
    m_dropTarget = CDropTarget::Attach(*m_tree, *this, *this);
    m_tree->Bind(wxEVT_TREE_BEGIN_DRAG,
                 [this](wxTreeEvent& event) { BeginDragItem(event.GetItem(), GetNodeHandle(event.GetItem()), false); });
    m_tree->Bind(wxEVT_TREE_BEGIN_RDRAG,
                 [this](wxTreeEvent& event) { BeginDragItem(event.GetItem(), GetNodeHandle(event.GetItem()), true); });
    // The tree gives the ids of deleted nodes to new ones, so a highlight kept past the deletion
    // could name another node. Skip lets other handlers see the event too.
    m_tree->Bind(wxEVT_TREE_DELETE_ITEM, [this](wxTreeEvent& event) {
        if (event.GetItem() == m_dropHighlight) m_dropHighlight = wxTreeItemId();
        event.Skip();
    });
}

DWORD CDragDropTreeView::GetNodeHandle(const wxTreeItemId& node) const
{
    return m_tree->GetItemHandle(node);
}

wxTreeItemId CDragDropTreeView::HitTestNode(const wxPoint& point) const
{
    int flags = 0;
    const wxTreeItemId node = m_tree->HitTest(point, flags);
    return (flags & (wxTREE_HITTEST_ONITEMICON | wxTREE_HITTEST_ONITEMLABEL | wxTREE_HITTEST_ONITEMINDENT |
                     wxTREE_HITTEST_ONITEMBUTTON | wxTREE_HITTEST_ONITEMRIGHT))
               ? node
               : wxTreeItemId();
}

void CDragDropTreeView::SetDropHighlight(const wxTreeItemId& node)
{
    // Drag-over repeats while the pointer stays on a node; returning here keeps the rest from
    // starting anew each time.
    if (node == m_dropHighlight) return;
    if (m_dropHighlight.IsOk()) m_tree->SetItemDropHighlight(m_dropHighlight, false);
    m_dropHighlight = node;
    if (node.IsOk()) m_tree->SetItemDropHighlight(node, true);
    m_resting = node.IsOk();
    m_restStart = m_clock();
    m_tree->Update();
}

void CDragDropTreeView::CheckRest()
{
    if (!m_dropHighlight.IsOk() || !m_resting) return;
    // The unsigned difference survives a wrap: a start of 0xFFFFFF00 and a clock of 0x00000300
    // give 0x400, or 1024 ms, which is past the default delay of 1000.
    if (DWORD(m_clock() - m_restStart) <= GetExpandDelay()) return;
    m_resting = false; // once until the pointer comes back
    ExpandItem(m_dropHighlight);
}

DWORD CDragDropTreeView::OnDragOver(IDataObject* data, bool complete, const wxPoint& point, DWORD proposed)
{
    const wxTreeItemId node = HitTestNode(point);
    SetDropHighlight(node);
    CheckRest();
    if (!node.IsOk()) return DROPEFFECT_NONE;
    return GetNodeDropEffect(node, data, complete, proposed);
}

void CDragDropTreeView::OnDragLeave()
{
    SetDropHighlight(wxTreeItemId());
}

bool CDragDropTreeView::OnDrop(IDataObject* data, const wxPoint& point, DWORD effect)
{
    const wxTreeItemId node = HitTestNode(point);
    return node.IsOk() && DropOnNode(node, data, effect);
}

void CDragDropTreeView::OnDragTimer(const wxPoint&)
{
    CheckRest();
}

bool CDragDropTreeView::GetScrollInfo(int bar, int& minimum, int& maximum, int& limit, int& position)
{
    const int orient = bar == BAR_HORZ ? wxHORIZONTAL : wxVERTICAL;
    const int range = m_tree->GetScrollRange(orient);
    if (range <= 0) return false;
    // A range of 100 with a thumb of 20 gives positions 0 to 99 and a limit of 80.
    minimum = 0;
    maximum = range - 1;
    limit = range - m_tree->GetScrollThumb(orient);
    position = m_tree->GetScrollPos(orient);
    return true;
}

void CDragDropTreeView::ScrollLine(int bar, int, int position)
{
    if (bar == BAR_HORZ)
        m_tree->Scroll(position, -1);
    else
        m_tree->Scroll(-1, position);
    m_tree->Update();
}

} // namespace configapp
