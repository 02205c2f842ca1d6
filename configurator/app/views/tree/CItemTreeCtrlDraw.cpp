// The tree control's rows on the screen: the list of open rows, scrolling,
// the geometry of a row and its drawing.
#include "configurator/app/views/tree/CItemTreeCtrl.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/imaglist.h>
#include <wx/renderer.h>
#include <wx/settings.h>

namespace configapp {

// ---- Rows and scrolling ----

void CItemTreeCtrl::InvalidateRows()
{
    m_rowsValid = false;
    // A burst of changes costs one Refresh: the flag stays set until Relayout clears it, and the
    // scroll bars wait for OnInternalIdle. The list itself is made again by the next EnsureRows.
    if (!m_layoutPending) {
        m_layoutPending = true;
        Refresh();
    }
}

// Const because queries and painting call it; the list is a mutable cache. Code that reads m_rows
// must call this first, since slots of nodes that are gone may still stand in a stale list.
void CItemTreeCtrl::EnsureRows() const
{
    if (m_rowsValid) return;
    m_rows.clear();
    m_rows.reserve(m_liveCount);
    for (uint32_t slot = FirstShown(); slot != kNone; slot = NextShown(slot)) m_rows.push_back(slot);
    m_rowsValid = true;
    m_rowHint = 0;
}

// Costs the node's depth, not the number of rows, so RowOf can turn away a hidden node without
// listing or searching anything.
bool CItemTreeCtrl::HasRow(uint32_t slot) const
{
    if (slot == m_root && IsRootHidden()) return false;
    for (uint32_t up = m_nodes[slot].parent; up != kNone; up = m_nodes[up].parent)
        if (!IsOpen(up)) return false;
    return true;
}

uint32_t CItemTreeCtrl::ScreenRowOf(uint32_t slot) const
{
    if (slot == kNone) return kNone;
    EnsureRows();
    // PageRows counts whole rows, so one more is searched for the row cut off at the bottom: with
    // top row 100 and a page of 20, rows 100 to 120. When the list has shrunk below m_topRow the
    // loop does not run.
    const size_t end = std::min(m_rows.size(), size_t(m_topRow + PageRows() + 1));
    for (size_t row = size_t(m_topRow); row < end; ++row)
        if (m_rows[row] == slot) return uint32_t(row);
    return kNone;
}

uint32_t CItemTreeCtrl::RowOf(uint32_t slot) const
{
    if (slot == kNone || !HasRow(slot)) return kNone;
    EnsureRows();
    // Callers ask near the last answer (the selection, the rows on screen).
    const size_t count = m_rows.size();
    // Searches outward from the last answer in both directions, wrapping at the ends: with 10 rows
    // and the hint at 3 it tries 3, 4, 2, 5, 1, 6, 0, 7, 9 and so on. An empty list never reaches
    // the modulo.
    for (size_t step = 0; step < count; ++step) {
        const size_t ahead = (m_rowHint + step) % count;
        if (m_rows[ahead] == slot) return m_rowHint = uint32_t(ahead);
        const size_t behind = (m_rowHint + count - step % count) % count;
        if (m_rows[behind] == slot) return m_rowHint = uint32_t(behind);
    }
    return kNone;
}

// At least 1, so that paging always moves and the scroll limits hold in a window lower than one
// row; the inner max covers a row height not yet measured.
int CItemTreeCtrl::PageRows() const
{
    return std::max(1, GetClientSize().y / std::max(1, m_rowHeight));
}

void CItemTreeCtrl::Relayout()
{
    m_layoutPending = false;
    EnsureRows();
    const int rows = int(m_rows.size()), page = PageRows();
    // Keeps the last page full: 50 rows with a page of 20 allow a top row of 30 at most, and fewer
    // rows than a page force 0.
    m_topRow = std::clamp(m_topRow, 0, std::max(0, rows - page));
    SetScrollbar(wxVERTICAL, m_topRow, page, rows);
    const int width = GetClientSize().x;
    // Rounded up so the last pixels can be reached: a width of 801 gives 101 steps of 8. A range
    // of 0 below takes the bar away when everything fits.
    const int steps = (m_widest + kScrollStep - 1) / kScrollStep, pageSteps = std::max(1, width / kScrollStep);
    m_leftStep = std::clamp(m_leftStep, 0, std::max(0, steps - pageSteps));
    SetScrollbar(wxHORIZONTAL, m_leftStep, pageSteps, m_widest > width ? steps : 0);
    m_widthGrew = false;
}

void CItemTreeCtrl::OnInternalIdle()
{
    wxTreeCtrlBase::OnInternalIdle();
    // All three are tested because they change apart: painting may list the rows again while the
    // scroll bars still wait, and RowLayout may find a wider row without any change to the list.
    if (m_layoutPending || !m_rowsValid || m_widthGrew) {
        Relayout();
        Refresh();
    }
}

// Ends a label edit and keeps its text, as the editor would not move with its row. The second
// Relayout clamps what the caller gave, so positions past the end are allowed.
void CItemTreeCtrl::Scroll(int x, int y)
{
    Relayout();
    if (y >= 0) m_topRow = y;
    if (x >= 0) m_leftStep = x;
    Relayout();
    if (m_edit) FinishEdit(false);
    Refresh();
}

void CItemTreeCtrl::OnScroll(wxScrollWinEvent& event)
{
    const bool vertical = event.GetOrientation() == wxVERTICAL;
    const int position = vertical ? m_topRow : m_leftStep;
    const int page = vertical ? PageRows() : std::max(1, GetClientSize().x / kScrollStep);
    const wxEventType type = event.GetEventType();
    int to = position;
    if (type == wxEVT_SCROLLWIN_TOP)
        to = 0;
    else if (type == wxEVT_SCROLLWIN_BOTTOM)
        to = GetScrollRange(event.GetOrientation());
    else if (type == wxEVT_SCROLLWIN_LINEUP)
        to = position - 1;
    else if (type == wxEVT_SCROLLWIN_LINEDOWN)
        to = position + 1;
    else if (type == wxEVT_SCROLLWIN_PAGEUP)
        to = position - page;
    else if (type == wxEVT_SCROLLWIN_PAGEDOWN)
        to = position + page;
    else
        to = event.GetPosition();
    // Negative targets become 0 because Scroll takes a negative value as "keep": a page up of 20
    // from row 5 gives -15 and would otherwise not move at all.
    Scroll(vertical ? -1 : std::max(0, to), vertical ? std::max(0, to) : -1);
}

void CItemTreeCtrl::OnWheel(wxMouseEvent& event)
{
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelDelta() == 0) return;
    // Turning away from the user is positive and moves up: rotation 120, delta 120 and 3 lines per
    // action take row 10 to row 7.
    const int lines = event.GetWheelRotation() / event.GetWheelDelta() * event.GetLinesPerAction();
    Scroll(-1, std::max(0, m_topRow - lines));
}

void CItemTreeCtrl::OnSize(wxSizeEvent& event)
{
    Relayout();
    Refresh();
    event.Skip();
}

void CItemTreeCtrl::EnsureVisible(const wxTreeItemId& item)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return;
    std::vector<uint32_t> closed;
    for (uint32_t up = m_nodes[slot].parent; up != kNone; up = m_nodes[up].parent)
        if (!IsOpen(up)) closed.push_back(up);
    // The list was gathered from the node upward, so it is walked backwards to open the outermost
    // parent first. A parent that stays closed leaves the node without a row, and nothing is
    // scrolled.
    for (auto up = closed.rbegin(); up != closed.rend(); ++up) Expand(Id(*up));
    Relayout();
    const uint32_t row = RowOf(slot);
    if (row == kNone) return;
    const int page = PageRows();
    if (int(row) < m_topRow)
        Scroll(-1, int(row));
    else if (int(row) >= m_topRow + page)
        Scroll(-1, int(row) - page + 1);
}

// Puts the row at the top even if it is already on screen, except near the end, where the last
// page stays full. Unlike EnsureVisible it opens no parents.
void CItemTreeCtrl::ScrollTo(const wxTreeItemId& item)
{
    const uint32_t row = RowOf(Slot(item));
    if (row != kNone) Scroll(-1, int(row));
}

// ---- Geometry ----

void CItemTreeCtrl::UpdateMetrics()
{
    const wxFont plain = GetFont();
    m_fonts[0] = plain;
    m_fonts[1] = plain.Bold();
    m_fonts[2] = plain.Underlined();
    m_fonts[3] = plain.Bold().Underlined();
    // Stays zero without images, so that RowLayout leaves no gap before the text.
    m_imageSize = wxSize();
    if (wxImageList* images = GetImageList(); images && images->GetImageCount() > 0) m_imageSize = images->GetSize();
    const int textHeight = GetCharHeight();
    // The taller of text and image decides: at 100% scaling, text of 15 and an image of 16 give
    // max(21, 20) = 21.
    m_rowHeight = std::max(textHeight + FromDIP(6), m_imageSize.y + FromDIP(4));
    // Zero means not chosen yet; SetIndent never stores less than 1, so its value survives later
    // calls.
    if (m_indent == 0) m_indent = unsigned(FromDIP(16));
    InvalidateRows();
}

void CItemTreeCtrl::SetIndent(unsigned int indent)
{
    m_indent = std::max(1u, indent);
    Refresh();
}

void CItemTreeCtrl::SetImageList(wxImageList* imageList)
{
    // The list must be set first, as UpdateMetrics reads the image size from it.
    wxTreeCtrlBase::SetImageList(imageList);
    UpdateMetrics();
}

void CItemTreeCtrl::SetStateImageList(wxImageList* imageList)
{
    m_imagesState.SetImageList(imageList);
}

wxSize CItemTreeCtrl::DoGetBestSize() const
{
    // Never the nodes' sizes: there may be a million.
    return FromDIP(wxSize(160, 240));
}

// Measures with the given dc, leaving the node's font set in it, or with the window when dc is
// null. At 100% scaling, unscrolled, with indent 16, column 1 and images 16 wide: button centre
// 28, image at 40, text at 60.
CItemTreeCtrl::CRowLayout CItemTreeCtrl::RowLayout(uint32_t slot, wxDC* dc) const
{
    const int left = FromDIP(4) - m_leftStep * kScrollStep;
    const int indent = int(m_indent);
    const int level = std::max(0, Level(slot));
    // Each level's button column; the root level's only with lines or
    // buttons at the root.
    const bool rootColumn = HasFlag(wxTR_LINES_AT_ROOT) || !IsRootHidden();
    const int column = rootColumn ? level : level - 1;
    CRowLayout layout{};
    layout.buttonCentre = left + column * indent + indent / 2;
    layout.imageX = left + (column + 1) * indent + FromDIP(4);
    layout.textX = layout.imageX + (m_imageSize.x > 0 ? m_imageSize.x + FromDIP(4) : 0);
    const wxString text = TextOf(slot);
    wxSize size;
    if (dc) {
        dc->SetFont(FontOf(slot));
        size = dc->GetTextExtent(text);
    } else {
        GetTextExtent(text, &size.x, &size.y, nullptr, nullptr, &FontOf(slot));
    }
    layout.textWidth = size.x + FromDIP(4);
    layout.textHeight = size.y;
    // Subtracting left cancels the scroll offset, so a row counts the same width however far it is
    // scrolled. Only rows measured so far count; the bar grows as wider ones appear, at idle time
    // rather than in the middle of painting.
    const int right = layout.textX + layout.textWidth - left + FromDIP(4);
    if (right > m_widest) {
        m_widest = right;
        m_widthGrew = true;
    }
    return layout;
}

// A row scrolled off screen still gets its rectangle, outside the client area: row 2 with top row
// 5 and height 20 has y = -60. False, with rect untouched, means the node has no row.
bool CItemTreeCtrl::GetBoundingRect(const wxTreeItemId& item, wxRect& rect, bool textOnly) const
{
    const uint32_t slot = Slot(item);
    const uint32_t row = RowOf(slot);
    if (row == kNone) return false;
    const int y = (int(row) - m_topRow) * m_rowHeight;
    if (!textOnly) {
        rect = wxRect(0, y, GetClientSize().x, m_rowHeight);
        return true;
    }
    const CRowLayout layout = RowLayout(slot, nullptr);
    rect = wxRect(layout.textX - FromDIP(2), y, layout.textWidth, m_rowHeight);
    return true;
}

wxTreeItemId CItemTreeCtrl::DoTreeHitTest(const wxPoint& point, int& flags) const
{
    const wxSize size = GetClientSize();
    flags = 0;
    if (point.x < 0) flags |= wxTREE_HITTEST_TOLEFT;
    if (point.x >= size.x) flags |= wxTREE_HITTEST_TORIGHT;
    if (point.y < 0) flags |= wxTREE_HITTEST_ABOVE;
    if (point.y >= size.y) flags |= wxTREE_HITTEST_BELOW;
    if (flags != 0) return wxTreeItemId();
    EnsureRows();
    const size_t row = size_t(m_topRow + point.y / std::max(1, m_rowHeight));
    if (row >= m_rows.size()) {
        flags = wxTREE_HITTEST_NOWHERE;
        return wxTreeItemId();
    }
    const uint32_t slot = m_rows[row];
    const CRowLayout layout = RowLayout(slot, nullptr);
    const int half = FromDIP(6);
    // The button is tested before the indent, because it lies left of the image and would
    // otherwise count as indent.
    if (HasFlag(wxTR_HAS_BUTTONS) && ItemHasChildren(Id(slot)) && point.x >= layout.buttonCentre - half &&
        point.x <= layout.buttonCentre + half)
        flags = wxTREE_HITTEST_ONITEMBUTTON;
    else if (point.x < layout.imageX)
        flags = wxTREE_HITTEST_ONITEMINDENT;
    else if (point.x < layout.textX)
        flags = wxTREE_HITTEST_ONITEMICON;
    else if (point.x < layout.textX - FromDIP(2) + layout.textWidth)
        flags = wxTREE_HITTEST_ONITEMLABEL;
    else
        flags = wxTREE_HITTEST_ONITEMRIGHT;
    // Adds a second flag, so callers must test with a mask, not for equality. With rows 20 high, y
    // = 47 is 7 pixels into its row: the upper half.
    flags |= point.y % m_rowHeight < m_rowHeight / 2 ? wxTREE_HITTEST_ONITEMUPPERPART : wxTREE_HITTEST_ONITEMLOWERPART;
    return Id(slot);
}

void CItemTreeCtrl::RefreshSlot(uint32_t slot)
{
    if (!m_rowsValid) return; // all is drawn anew anyway
    const uint32_t row = ScreenRowOf(slot);
    if (row == kNone) return;
    const int y = (int(row) - m_topRow) * m_rowHeight;
    RefreshRect(wxRect(0, y, GetClientSize().x, m_rowHeight), false);
}

// ---- Drawing ----

void CItemTreeCtrl::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    EnsureRows();
    const wxRect dirty = GetUpdateRegion().GetBox();
    const int height = std::max(1, m_rowHeight);
    // Only rows touching the damaged box are drawn, with one to spare below. m_topRow may not be
    // clamped yet after nodes went; then first can lie past the end, nothing is drawn, and the
    // idle Relayout repaints.
    const size_t first = size_t(m_topRow + std::max(0, dirty.y) / height);
    const size_t last = std::min(m_rows.size(), size_t(m_topRow + (dirty.GetBottom() + height) / height + 1));
    for (size_t row = first; row < last; ++row) DrawRow(dc, m_rows[row], (int(row) - m_topRow) * height, size.x);
}

void CItemTreeCtrl::DrawRow(wxDC& dc, uint32_t slot, int y, int width)
{
    // A reference into m_nodes, held while the text source is called for the text; the source must
    // not add nodes, as a growing vector would move the records.
    const CNode& node = m_nodes[slot];
    const CRowLayout layout = RowLayout(slot, &dc);
    const int middle = y + m_rowHeight / 2, indent = int(m_indent);
    if (const CExtra* extra = FindExtra(slot); extra && extra->backColour.IsOk()) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(extra->backColour));
        dc.DrawRectangle(0, y, width, m_rowHeight);
    }
    const int level = Level(slot);
    const bool rootLines = HasFlag(wxTR_LINES_AT_ROOT) || !IsRootHidden();
    if (!HasFlag(wxTR_NO_LINES) && (level > 0 || rootLines)) {
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT), 1, wxPENSTYLE_DOT));
        const int x = layout.buttonCentre;
        const bool firstShown = PrevShown(slot) == kNone;
        // The first shown row has nothing above to join, and a last sibling's line stops at its
        // middle; the 1 is added because DrawLine leaves out its end point.
        dc.DrawLine(x, firstShown ? middle : y, x, node.next != kNone ? y + m_rowHeight : middle + 1);
        dc.DrawLine(x, middle, layout.imageX - FromDIP(2), middle);
        // The lines of the ancestors that have siblings still to come.
        int column = x;
        // Goes one indent left per ancestor. Each row draws only its own piece, and the pieces of
        // neighbouring rows join into one line.
        for (uint32_t up = node.parent; up != kNone && up != m_root; up = m_nodes[up].parent) {
            column -= indent;
            if (m_nodes[up].next != kNone && (Level(up) > 0 || rootLines))
                dc.DrawLine(column, y, column, y + m_rowHeight);
        }
    }
    // The flag gives a button to a node whose children have not been added yet.
    if (HasFlag(wxTR_HAS_BUTTONS) && (Has(slot, kHasButton) || node.childCount > 0)) {
        const int side = FromDIP(11);
        const wxRect button(layout.buttonCentre - side / 2, middle - side / 2, side, side);
        dc.SetPen(*wxTRANSPARENT_PEN);
        // Clears the dotted lines from behind the button.
        dc.SetBrush(wxBrush(GetBackgroundColour()));
        dc.DrawRectangle(button);
        wxRendererNative::Get().DrawTreeItemButton(this, dc, button, IsOpen(slot) ? int(wxCONTROL_EXPANDED) : 0);
    }
    const bool selected = slot == m_selection, dropped = Has(slot, kDropHighlight);
    if (wxImageList* images = GetImageList()) {
        const int image = selected && node.selectedImage >= 0 ? node.selectedImage : node.image;
        if (image >= 0 && image < images->GetImageCount())
            images->Draw(image, dc, layout.imageX, y + (m_rowHeight - m_imageSize.y) / 2, wxIMAGELIST_DRAW_TRANSPARENT);
    }
    const wxRect label(layout.textX - FromDIP(2), y, layout.textWidth, m_rowHeight);
    // The selection keeps its focused look while the label editor has the focus.
    const bool focused = HasFocus() || (m_edit && m_edit->HasFocus());
    wxColour colour = GetItemTextColour(Id(slot));
    if (selected || dropped) {
        // A drop target is drawn as focused in any case, so it stands out while the focus is
        // elsewhere.
        wxRendererNative::Get().DrawItemSelectionRect(
            this, dc, label, wxCONTROL_SELECTED | (focused || dropped ? int(wxCONTROL_FOCUSED) : 0));
        // Readable on the selection, focused or not, under the pointer or not.
        colour = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
    }
    dc.SetTextForeground(colour.IsOk() ? colour : GetForegroundColour());
    dc.SetFont(FontOf(slot));
    dc.DrawText(TextOf(slot), layout.textX, y + (m_rowHeight - layout.textHeight) / 2);
}

} // namespace configapp
