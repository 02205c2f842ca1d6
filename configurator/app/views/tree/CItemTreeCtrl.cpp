#include "configurator/app/views/tree/CItemTreeCtrl.h"

#include <algorithm>
#include <bit>
#include <cctype>

#include <wx/dcbuffer.h>
#include <wx/imaglist.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

namespace configapp {

CItemTreeCtrl::CItemTreeCtrl(wxWindow* parent, wxWindowID id, long style)
{
    Create(parent, id, wxDefaultPosition, wxDefaultSize, style | wxVSCROLL | wxHSCROLL | wxWANTS_CHARS,
           wxDefaultValidator, "treeCtrl");
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    UpdateMetrics();
}

// No notifications of the nodes now: the owner is going.
CItemTreeCtrl::~CItemTreeCtrl() = default;

// ---- Nodes ----

uint32_t CItemTreeCtrl::Slot(const wxTreeItemId& item) const
{
    if (!item.IsOk()) return kNone;
    const uintptr_t slot = reinterpret_cast<uintptr_t>(item.GetID()) - 1;
    if (slot >= m_nodes.size() || Has(uint32_t(slot), kFree)) return kNone;
    return uint32_t(slot);
}

void CItemTreeCtrl::SetFlag(uint32_t slot, uint16_t flag, bool on)
{
    if (on)
        m_nodes[slot].flags |= flag;
    else
        m_nodes[slot].flags &= uint16_t(~flag);
}

bool CItemTreeCtrl::IsOpen(uint32_t slot) const
{
    return Has(slot, kExpanded) || (slot == m_root && IsRootHidden());
}

uint32_t CItemTreeCtrl::LastChild(uint32_t slot) const
{
    const uint32_t first = m_nodes[slot].firstChild;
    return first == kNone ? kNone : m_nodes[first].prev;
}

int CItemTreeCtrl::Level(uint32_t slot) const
{
    int level = 0;
    for (uint32_t up = m_nodes[slot].parent; up != kNone; up = m_nodes[up].parent) ++level;
    return IsRootHidden() ? level - 1 : level;
}

uint32_t CItemTreeCtrl::NewSlot()
{
    ++m_liveCount;
    if (m_freeSlots != kNone) {
        const uint32_t slot = m_freeSlots;
        m_freeSlots = m_nodes[slot].next;
        return slot;
    }
    m_nodes.push_back(CNode{});
    return uint32_t(m_nodes.size() - 1);
}

uint32_t CItemTreeCtrl::Insert(uint32_t parent, uint32_t after, DWORD handle, int image, int selImage)
{
    const uint32_t slot = NewSlot();
    CNode& node = m_nodes[slot];
    node = CNode{};
    node.parent = node.firstChild = node.next = node.prev = kNone;
    node.handle = handle;
    node.image = int8_t(std::clamp(image, -1, 127));
    node.selectedImage = int8_t(std::clamp(selImage, -1, 127));
    if (parent != kNone) Link(parent, after, slot);
    if (handle != 0) IndexAdd(slot);
    InvalidateRows();
    return slot;
}

void CItemTreeCtrl::Link(uint32_t parent, uint32_t after, uint32_t slot)
{
    CNode& node = m_nodes[slot];
    CNode& up = m_nodes[parent];
    node.parent = parent;
    ++up.childCount;
    const uint32_t first = up.firstChild;
    if (first == kNone) {
        up.firstChild = slot;
        node.prev = slot;
        node.next = kNone;
    } else if (after == kNone) { // in front
        node.prev = m_nodes[first].prev;
        node.next = first;
        m_nodes[first].prev = slot;
        up.firstChild = slot;
    } else {
        node.prev = after;
        node.next = m_nodes[after].next;
        if (node.next != kNone)
            m_nodes[node.next].prev = slot;
        else
            m_nodes[first].prev = slot; // the new last child
        m_nodes[after].next = slot;
    }
}

void CItemTreeCtrl::Unlink(uint32_t slot)
{
    CNode& node = m_nodes[slot];
    if (node.parent == kNone) return;
    CNode& up = m_nodes[node.parent];
    --up.childCount;
    if (up.firstChild == slot) {
        up.firstChild = node.next;
        if (node.next != kNone) m_nodes[node.next].prev = node.prev;
    } else {
        m_nodes[node.prev].next = node.next;
        if (node.next != kNone)
            m_nodes[node.next].prev = node.prev;
        else
            m_nodes[up.firstChild].prev = node.prev;
    }
    node.parent = node.next = node.prev = kNone;
}

CItemTreeCtrl::CExtra& CItemTreeCtrl::Extra(uint32_t slot)
{
    SetFlag(slot, kAttributes, true);
    return m_extras[slot];
}

const CItemTreeCtrl::CExtra* CItemTreeCtrl::FindExtra(uint32_t slot) const
{
    if (!Has(slot, kAttributes)) return nullptr;
    auto found = m_extras.find(slot);
    return found == m_extras.end() ? nullptr : &found->second;
}

void CItemTreeCtrl::Reserve(size_t count)
{
    m_nodes.reserve(m_liveCount + count);
}

wxTreeItemId CItemTreeCtrl::AppendNode(const wxTreeItemId& parent, DWORD handle, const CNodeLook& look)
{
    const uint32_t up = Slot(parent);
    if (up == kNone) return wxTreeItemId();
    const uint32_t slot = Insert(up, LastChild(up), handle, look.image, look.selectedImage);
    SetFlag(slot, kHasButton, look.hasChildren);
    SetFlag(slot, kBold, look.bold);
    SetFlag(slot, kGhosted, look.ghosted);
    return Id(slot);
}

wxTreeItemId CItemTreeCtrl::AddRoot(const wxString& text, int image, int selImage, wxTreeItemData* data)
{
    std::unique_ptr<wxTreeItemData> owned(data);
    if (m_root != kNone) return wxTreeItemId();
    m_root = Insert(kNone, kNone, 0, image, selImage);
    if (!text.empty()) {
        SetFlag(m_root, kOwnText, true);
        Extra(m_root).text = text;
    }
    if (owned) SetItemData(Id(m_root), owned.release());
    return Id(m_root);
}

wxTreeItemId CItemTreeCtrl::DoInsertItem(const wxTreeItemId& parent, size_t pos, const wxString& text, int image,
                                         int selImage, wxTreeItemData* data)
{
    std::unique_ptr<wxTreeItemData> owned(data);
    const uint32_t up = Slot(parent);
    if (up == kNone) return m_root == kNone ? AddRoot(text, image, selImage, owned.release()) : wxTreeItemId();
    uint32_t after = kNone;
    if (pos >= m_nodes[up].childCount) {
        after = LastChild(up);
    } else {
        for (uint32_t child = m_nodes[up].firstChild; pos > 0; --pos, child = m_nodes[child].next) after = child;
    }
    const uint32_t slot = Insert(up, after, 0, image, selImage);
    SetFlag(slot, kOwnText, true);
    Extra(slot).text = text;
    if (owned) Extra(slot).data = std::move(owned);
    RefreshSlot(up);
    return Id(slot);
}

wxTreeItemId CItemTreeCtrl::DoInsertAfter(const wxTreeItemId& parent, const wxTreeItemId& idPrevious,
                                          const wxString& text, int image, int selImage, wxTreeItemData* data)
{
    const uint32_t up = Slot(parent), previous = Slot(idPrevious);
    if (previous == kNone || m_nodes[previous].parent != up)
        return DoInsertItem(parent, 0, text, image, selImage, data);
    size_t pos = 1;
    for (uint32_t child = m_nodes[up].firstChild; child != previous; child = m_nodes[child].next) ++pos;
    return DoInsertItem(parent, pos, text, image, selImage, data);
}

void CItemTreeCtrl::Free(uint32_t slot, bool self)
{
    // Everyone hears of the nodes while they are whole; then they go.
    std::vector<uint32_t> gone;
    if (self) gone.push_back(slot);
    for (uint32_t child = m_nodes[slot].firstChild; child != kNone; child = m_nodes[child].next) gone.push_back(child);
    for (size_t i = self ? 1 : 0; i < gone.size(); ++i)
        for (uint32_t child = m_nodes[gone[i]].firstChild; child != kNone; child = m_nodes[child].next)
            gone.push_back(child);
    if (m_edit && std::find(gone.begin(), gone.end(), m_editSlot) != gone.end()) {
        wxTextCtrl* edit = std::exchange(m_edit, nullptr);
        m_editSlot = kNone;
        edit->Destroy();
    }
    for (uint32_t node : gone) Notify(wxEVT_TREE_DELETE_ITEM, node);
    if (self) {
        Unlink(slot);
    } else {
        m_nodes[slot].firstChild = kNone;
        m_nodes[slot].childCount = 0;
    }
    for (uint32_t node : gone) {
        if (m_nodes[node].handle != 0) IndexRemove(node);
        if (Has(node, kAttributes)) m_extras.erase(node);
        if (node == m_selection) m_selection = kNone;
        if (node == m_pressed) m_pressed = kNone;
        if (node == m_root) m_root = kNone;
        m_nodes[node] = CNode{kNone, kNone, m_freeSlots, kNone, 0, 0, -1, -1, kFree};
        m_freeSlots = node;
    }
    m_liveCount -= gone.size();
    // With no node or the first one (the top) alone left, the storage of
    // the nodes that went is given back.
    if (m_liveCount == 0 || (m_liveCount == 1 && m_root == 0)) {
        m_nodes.resize(m_liveCount);
        m_nodes.shrink_to_fit();
        m_freeSlots = kNone;
        m_index = {};
        m_indexed = 0;
        m_rows = {};
    }
    InvalidateRows();
}

void CItemTreeCtrl::Delete(const wxTreeItemId& item)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return;
    const uint32_t parent = m_nodes[slot].parent;
    Free(slot, true);
    if (parent != kNone) RefreshSlot(parent);
}

void CItemTreeCtrl::DeleteChildren(const wxTreeItemId& item)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return;
    Free(slot, false);
    RefreshSlot(slot);
}

void CItemTreeCtrl::DeleteAllItems()
{
    if (m_root != kNone) Free(m_root, true);
}

void CItemTreeCtrl::SetChildOrder(const wxTreeItemId& parent, const std::vector<DWORD>& handles)
{
    const uint32_t up = Slot(parent);
    if (up == kNone || m_nodes[up].childCount < 2) return;
    std::vector<uint32_t> order;
    order.reserve(m_nodes[up].childCount);
    for (DWORD handle : handles) {
        const uint32_t slot = Slot(FindItem(handle));
        if (slot != kNone && m_nodes[slot].parent == up && !Has(slot, kFree)) {
            order.push_back(slot);
            m_nodes[slot].parent = kNone; // placed
        }
    }
    for (uint32_t child = m_nodes[up].firstChild; child != kNone; child = m_nodes[child].next)
        if (m_nodes[child].parent == up) order.push_back(child);
    m_nodes[up].firstChild = kNone;
    m_nodes[up].childCount = 0;
    uint32_t after = kNone;
    for (uint32_t slot : order) {
        Link(up, after, slot);
        after = slot;
    }
    InvalidateRows();
}

void CItemTreeCtrl::SortChildren(const wxTreeItemId& item)
{
    const uint32_t up = Slot(item);
    if (up == kNone || m_nodes[up].childCount < 2) return;
    std::vector<wxTreeItemId> children;
    for (uint32_t child = m_nodes[up].firstChild; child != kNone; child = m_nodes[child].next)
        children.push_back(Id(child));
    std::stable_sort(children.begin(), children.end(),
                     [this](const wxTreeItemId& a, const wxTreeItemId& b) { return OnCompareItems(a, b) < 0; });
    m_nodes[up].firstChild = kNone;
    m_nodes[up].childCount = 0;
    uint32_t after = kNone;
    for (const wxTreeItemId& child : children) {
        Link(up, after, Slot(child));
        after = Slot(child);
    }
    InvalidateRows();
}

// ---- The handle index ----

size_t CItemTreeCtrl::Home(DWORD handle) const
{
    // The high bits of the product: handles that differ only high up spread too.
    return size_t((uint64_t(handle) * 0x9E3779B97F4A7C15ull) >> m_indexShift);
}

void CItemTreeCtrl::IndexAdd(uint32_t slot)
{
    if ((m_indexed + 1) * 4 > m_index.size() * 3) {
        const size_t size = std::max<size_t>(64, m_index.size() * 2);
        std::vector<uint32_t> old = std::exchange(m_index, std::vector<uint32_t>(size, kNone));
        m_indexShift = 64 - std::countr_zero(size);
        m_indexed = 0;
        for (uint32_t entry : old)
            if (entry != kNone) IndexAdd(entry);
    }
    const DWORD handle = m_nodes[slot].handle;
    size_t at = Home(handle);
    while (m_index[at] != kNone && m_nodes[m_index[at]].handle != handle) at = (at + 1) & (m_index.size() - 1);
    if (m_index[at] == kNone) ++m_indexed;
    m_index[at] = slot; // a second node of a handle replaces the first
}

void CItemTreeCtrl::IndexRemove(uint32_t slot)
{
    if (m_index.empty()) return;
    const size_t mask = m_index.size() - 1;
    size_t at = Home(m_nodes[slot].handle);
    while (m_index[at] != kNone && m_index[at] != slot) at = (at + 1) & mask;
    if (m_index[at] == kNone) return;
    // Entries after the gap move back unless they would pass their home.
    m_index[at] = kNone;
    --m_indexed;
    for (size_t next = (at + 1) & mask; m_index[next] != kNone; next = (next + 1) & mask) {
        const size_t home = Home(m_nodes[m_index[next]].handle);
        if (((next - home) & mask) >= ((next - at) & mask)) {
            m_index[at] = m_index[next];
            m_index[next] = kNone;
            at = next;
        }
    }
}

wxTreeItemId CItemTreeCtrl::FindItem(DWORD handle) const
{
    if (handle == 0 || m_index.empty()) return wxTreeItemId();
    for (size_t at = Home(handle); m_index[at] != kNone; at = (at + 1) & (m_index.size() - 1))
        if (m_nodes[m_index[at]].handle == handle) return Id(m_index[at]);
    return wxTreeItemId();
}

DWORD CItemTreeCtrl::GetItemHandle(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    return slot == kNone ? 0 : m_nodes[slot].handle;
}

// ---- Node state ----

wxString CItemTreeCtrl::TextOf(uint32_t slot) const
{
    if (Has(slot, kOwnText))
        if (const CExtra* extra = FindExtra(slot)) return extra->text;
    if (m_nodes[slot].handle != 0 && m_textSource) return m_textSource(m_nodes[slot].handle);
    return wxString();
}

wxString CItemTreeCtrl::GetItemText(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    return slot == kNone ? wxString() : TextOf(slot);
}

void CItemTreeCtrl::SetItemText(const wxTreeItemId& item, const wxString& text)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return;
    SetFlag(slot, kOwnText, true);
    Extra(slot).text = text;
    RefreshSlot(slot);
}

void CItemTreeCtrl::UseTextSource(const wxTreeItemId& item)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone || !Has(slot, kOwnText)) return;
    SetFlag(slot, kOwnText, false);
    if (Has(slot, kAttributes)) Extra(slot).text.clear();
    RefreshSlot(slot);
}

int CItemTreeCtrl::GetItemImage(const wxTreeItemId& item, wxTreeItemIcon which) const
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return -1;
    switch (which) {
    case wxTreeItemIcon_Normal: return m_nodes[slot].image;
    case wxTreeItemIcon_Selected: return m_nodes[slot].selectedImage;
    default: return -1; // no expanded pictures
    }
}

void CItemTreeCtrl::SetItemImage(const wxTreeItemId& item, int image, wxTreeItemIcon which)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return;
    const int8_t value = int8_t(std::clamp(image, -1, 127));
    if (which == wxTreeItemIcon_Normal) m_nodes[slot].image = value;
    if (which == wxTreeItemIcon_Selected) m_nodes[slot].selectedImage = value;
    RefreshSlot(slot);
}

wxTreeItemData* CItemTreeCtrl::GetItemData(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    const CExtra* extra = slot == kNone ? nullptr : FindExtra(slot);
    return extra ? extra->data.get() : nullptr;
}

void CItemTreeCtrl::SetItemData(const wxTreeItemId& item, wxTreeItemData* data)
{
    std::unique_ptr<wxTreeItemData> owned(data);
    const uint32_t slot = Slot(item);
    if (slot == kNone) return;
    if (owned) owned->SetId(item);
    Extra(slot).data = std::move(owned);
}

wxColour CItemTreeCtrl::GetItemTextColour(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return wxNullColour;
    if (const CExtra* extra = FindExtra(slot); extra && extra->textColour.IsOk()) return extra->textColour;
    if (Has(slot, kHot)) return wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT);
    if (Has(slot, kGhosted)) return wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    return wxNullColour;
}

void CItemTreeCtrl::SetItemTextColour(const wxTreeItemId& item, const wxColour& colour)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return;
    if (colour.IsOk() || Has(slot, kAttributes)) Extra(slot).textColour = colour;
    RefreshSlot(slot);
}

wxColour CItemTreeCtrl::GetItemBackgroundColour(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    const CExtra* extra = slot == kNone ? nullptr : FindExtra(slot);
    return extra ? extra->backColour : wxNullColour;
}

void CItemTreeCtrl::SetItemBackgroundColour(const wxTreeItemId& item, const wxColour& colour)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return;
    if (colour.IsOk() || Has(slot, kAttributes)) Extra(slot).backColour = colour;
    RefreshSlot(slot);
}

const wxFont& CItemTreeCtrl::FontOf(uint32_t slot) const
{
    if (const CExtra* extra = FindExtra(slot); extra && extra->font.IsOk()) return extra->font;
    return m_fonts[(Has(slot, kBold) ? 1 : 0) + (Has(slot, kHot) ? 2 : 0)];
}

wxFont CItemTreeCtrl::GetItemFont(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    return slot == kNone ? wxNullFont : FontOf(slot);
}

void CItemTreeCtrl::SetItemFont(const wxTreeItemId& item, const wxFont& font)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return;
    if (font.IsOk() || Has(slot, kAttributes)) Extra(slot).font = font;
    RefreshSlot(slot);
}

void CItemTreeCtrl::ChangeFlag(const wxTreeItemId& item, uint16_t flag, bool on)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone || Has(slot, flag) == on) return;
    SetFlag(slot, flag, on);
    RefreshSlot(slot);
}

bool CItemTreeCtrl::TestFlag(const wxTreeItemId& item, uint16_t flag) const
{
    const uint32_t slot = Slot(item);
    return slot != kNone && Has(slot, flag);
}

void CItemTreeCtrl::SetItemHasChildren(const wxTreeItemId& item, bool has)
{
    ChangeFlag(item, kHasButton, has);
}

void CItemTreeCtrl::SetItemBold(const wxTreeItemId& item, bool bold)
{
    ChangeFlag(item, kBold, bold);
}

void CItemTreeCtrl::SetItemGhosted(const wxTreeItemId& item, bool ghosted)
{
    ChangeFlag(item, kGhosted, ghosted);
}

bool CItemTreeCtrl::IsGhosted(const wxTreeItemId& item) const
{
    return TestFlag(item, kGhosted);
}

void CItemTreeCtrl::SetItemHot(const wxTreeItemId& item, bool hot)
{
    ChangeFlag(item, kHot, hot);
}

void CItemTreeCtrl::SetItemMarked(const wxTreeItemId& item, bool marked)
{
    if (const uint32_t slot = Slot(item); slot != kNone) SetFlag(slot, kMarked, marked);
}

bool CItemTreeCtrl::IsMarked(const wxTreeItemId& item) const
{
    return TestFlag(item, kMarked);
}

void CItemTreeCtrl::SetItemDropHighlight(const wxTreeItemId& item, bool highlight)
{
    ChangeFlag(item, kDropHighlight, highlight);
}

bool CItemTreeCtrl::ItemHasChildren(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    return slot != kNone && (Has(slot, kHasButton) || m_nodes[slot].childCount > 0);
}

bool CItemTreeCtrl::IsExpanded(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    return slot != kNone && IsOpen(slot);
}

bool CItemTreeCtrl::IsSelected(const wxTreeItemId& item) const
{
    return item.IsOk() && Slot(item) == m_selection;
}

bool CItemTreeCtrl::IsBold(const wxTreeItemId& item) const
{
    return TestFlag(item, kBold);
}

size_t CItemTreeCtrl::GetChildrenCount(const wxTreeItemId& item, bool recursively) const
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return 0;
    size_t count = m_nodes[slot].childCount;
    if (recursively)
        for (uint32_t child = m_nodes[slot].firstChild; child != kNone; child = m_nodes[child].next)
            count += GetChildrenCount(Id(child), true);
    return count;
}

size_t CItemTreeCtrl::GetSelections(wxArrayTreeItemIds& selections) const
{
    selections.clear();
    if (m_selection != kNone) selections.push_back(Id(m_selection));
    return selections.size();
}

// ---- Walking ----

wxTreeItemId CItemTreeCtrl::GetItemParent(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    return slot == kNone ? wxTreeItemId() : Id(m_nodes[slot].parent);
}

// The cookie names the child given last.
wxTreeItemId CItemTreeCtrl::GetFirstChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const
{
    const uint32_t slot = Slot(item);
    const wxTreeItemId first = slot == kNone ? wxTreeItemId() : Id(m_nodes[slot].firstChild);
    cookie = first.GetID();
    return first;
}

wxTreeItemId CItemTreeCtrl::GetNextChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const
{
    const uint32_t child = Slot(wxTreeItemId(cookie));
    const wxTreeItemId next =
        child == kNone || m_nodes[child].parent != Slot(item) ? wxTreeItemId() : Id(m_nodes[child].next);
    cookie = next.GetID();
    return next;
}

wxTreeItemId CItemTreeCtrl::GetLastChild(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    return slot == kNone ? wxTreeItemId() : Id(LastChild(slot));
}

wxTreeItemId CItemTreeCtrl::GetNextSibling(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    return slot == kNone ? wxTreeItemId() : Id(m_nodes[slot].next);
}

wxTreeItemId CItemTreeCtrl::GetPrevSibling(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    if (slot == kNone || m_nodes[slot].parent == kNone || m_nodes[m_nodes[slot].parent].firstChild == slot)
        return wxTreeItemId();
    return Id(m_nodes[slot].prev);
}

uint32_t CItemTreeCtrl::FirstShown() const
{
    if (m_root == kNone) return kNone;
    return IsRootHidden() ? m_nodes[m_root].firstChild : m_root;
}

uint32_t CItemTreeCtrl::NextShown(uint32_t slot) const
{
    if (IsOpen(slot) && m_nodes[slot].firstChild != kNone) return m_nodes[slot].firstChild;
    for (; slot != kNone && slot != m_root; slot = m_nodes[slot].parent)
        if (m_nodes[slot].next != kNone) return m_nodes[slot].next;
    return kNone;
}

uint32_t CItemTreeCtrl::PrevShown(uint32_t slot) const
{
    const uint32_t parent = m_nodes[slot].parent;
    if (parent == kNone) return kNone;
    if (m_nodes[parent].firstChild == slot) return parent == m_root && IsRootHidden() ? kNone : parent;
    uint32_t previous = m_nodes[slot].prev;
    while (IsOpen(previous) && m_nodes[previous].firstChild != kNone) previous = LastChild(previous);
    return previous;
}

bool CItemTreeCtrl::IsVisible(const wxTreeItemId& item) const
{
    return ScreenRowOf(Slot(item)) != kNone;
}

wxTreeItemId CItemTreeCtrl::GetFirstVisibleItem() const
{
    EnsureRows();
    return size_t(m_topRow) < m_rows.size() ? Id(m_rows[size_t(m_topRow)]) : wxTreeItemId();
}

wxTreeItemId CItemTreeCtrl::GetNextVisible(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    return slot == kNone || !HasRow(slot) ? wxTreeItemId() : Id(NextShown(slot));
}

wxTreeItemId CItemTreeCtrl::GetPrevVisible(const wxTreeItemId& item) const
{
    const uint32_t slot = Slot(item);
    return slot == kNone || !HasRow(slot) ? wxTreeItemId() : Id(PrevShown(slot));
}

// ---- Rows and scrolling ----

void CItemTreeCtrl::InvalidateRows()
{
    m_rowsValid = false;
    if (!m_layoutPending) {
        m_layoutPending = true;
        Refresh();
    }
}

void CItemTreeCtrl::EnsureRows() const
{
    if (m_rowsValid) return;
    m_rows.clear();
    m_rows.reserve(m_liveCount);
    for (uint32_t slot = FirstShown(); slot != kNone; slot = NextShown(slot)) m_rows.push_back(slot);
    m_rowsValid = true;
    m_rowHint = 0;
}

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
    for (size_t step = 0; step < count; ++step) {
        const size_t ahead = (m_rowHint + step) % count;
        if (m_rows[ahead] == slot) return m_rowHint = uint32_t(ahead);
        const size_t behind = (m_rowHint + count - step % count) % count;
        if (m_rows[behind] == slot) return m_rowHint = uint32_t(behind);
    }
    return kNone;
}

int CItemTreeCtrl::PageRows() const
{
    return std::max(1, GetClientSize().y / std::max(1, m_rowHeight));
}

void CItemTreeCtrl::Relayout()
{
    m_layoutPending = false;
    EnsureRows();
    const int rows = int(m_rows.size()), page = PageRows();
    m_topRow = std::clamp(m_topRow, 0, std::max(0, rows - page));
    SetScrollbar(wxVERTICAL, m_topRow, page, rows);
    const int width = GetClientSize().x;
    const int steps = (m_widest + kScrollStep - 1) / kScrollStep, pageSteps = std::max(1, width / kScrollStep);
    m_leftStep = std::clamp(m_leftStep, 0, std::max(0, steps - pageSteps));
    SetScrollbar(wxHORIZONTAL, m_leftStep, pageSteps, m_widest > width ? steps : 0);
    m_widthGrew = false;
}

void CItemTreeCtrl::OnInternalIdle()
{
    wxTreeCtrlBase::OnInternalIdle();
    if (m_layoutPending || !m_rowsValid || m_widthGrew) {
        Relayout();
        Refresh();
    }
}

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
    Scroll(vertical ? -1 : std::max(0, to), vertical ? std::max(0, to) : -1);
}

void CItemTreeCtrl::OnWheel(wxMouseEvent& event)
{
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelDelta() == 0) return;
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

void CItemTreeCtrl::ScrollTo(const wxTreeItemId& item)
{
    const uint32_t row = RowOf(Slot(item));
    if (row != kNone) Scroll(-1, int(row));
}

// ---- Opening and selecting ----

bool CItemTreeCtrl::Notify(wxEventType type, uint32_t slot, uint32_t old)
{
    wxTreeEvent event(type, this, Id(slot));
    event.SetOldItem(Id(old));
    GetEventHandler()->ProcessEvent(event);
    return event.IsAllowed();
}

void CItemTreeCtrl::Expand(const wxTreeItemId& item)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone || IsOpen(slot) || !ItemHasChildren(item)) return;
    if (!Notify(wxEVT_TREE_ITEM_EXPANDING, slot)) return;
    if (Slot(item) != slot || m_nodes[slot].childCount == 0) return; // the handler may have emptied it
    SetFlag(slot, kExpanded, true);
    InvalidateRows();
    Notify(wxEVT_TREE_ITEM_EXPANDED, slot);
}

void CItemTreeCtrl::Collapse(const wxTreeItemId& item)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone || !Has(slot, kExpanded)) return;
    if (!Notify(wxEVT_TREE_ITEM_COLLAPSING, slot)) return;
    if (Slot(item) != slot) return;
    SetFlag(slot, kExpanded, false);
    InvalidateRows();
    // A selection that closes away moves up to the closed node.
    bool inside = false;
    for (uint32_t up = m_selection == kNone ? kNone : m_nodes[m_selection].parent; up != kNone && !inside;
         up = m_nodes[up].parent)
        inside = up == slot;
    if (inside) SelectItem(item);
    Notify(wxEVT_TREE_ITEM_COLLAPSED, slot);
}

void CItemTreeCtrl::CollapseAndReset(const wxTreeItemId& item)
{
    Collapse(item);
    DeleteChildren(item);
}

void CItemTreeCtrl::Toggle(const wxTreeItemId& item)
{
    if (IsExpanded(item))
        Collapse(item);
    else
        Expand(item);
}

void CItemTreeCtrl::Unselect()
{
    if (m_selection == kNone) return;
    RefreshSlot(m_selection);
    m_selection = kNone;
}

void CItemTreeCtrl::SelectItem(const wxTreeItemId& item, bool select)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return;
    if (!select) {
        if (slot == m_selection) Unselect();
        return;
    }
    Select(slot);
}

void CItemTreeCtrl::Select(uint32_t slot)
{
    if (slot == m_selection) return;
    const uint32_t old = m_selection;
    if (!Notify(wxEVT_TREE_SEL_CHANGING, slot, old)) return;
    if (slot >= m_nodes.size() || Has(slot, kFree)) return;
    if (m_selection != kNone) RefreshSlot(m_selection);
    m_selection = slot;
    RefreshSlot(slot);
    Notify(wxEVT_TREE_SEL_CHANGED, slot, old);
}

// Keyboard moves: selected and shown.
void CItemTreeCtrl::MoveTo(uint32_t slot)
{
    if (slot == kNone) return;
    Select(slot);
    if (m_selection == slot) EnsureVisible(Id(slot));
}

// ---- Label editing ----

wxTextCtrl* CItemTreeCtrl::EditLabel(const wxTreeItemId& item, wxClassInfo* textCtrlClass)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return nullptr;
    if (m_edit) FinishEdit(false);
    if (!Notify(wxEVT_TREE_BEGIN_LABEL_EDIT, slot) || Slot(item) != slot) return nullptr;
    EnsureVisible(item);
    Relayout();
    wxRect rect;
    if (!GetBoundingRect(item, rect, true)) return nullptr;
    wxObject* made = textCtrlClass ? textCtrlClass->CreateObject() : nullptr;
    auto* edit = wxDynamicCast(made, wxTextCtrl);
    if (edit == nullptr) {
        delete made;
        edit = new wxTextCtrl;
    }
    rect.width = std::max(rect.width + 4 * int(m_indent), GetClientSize().x / 2);
    edit->Create(this, wxID_ANY, TextOf(slot), rect.GetPosition(), wxSize(rect.width, -1), wxTE_PROCESS_ENTER);
    // Centred on the row, as tall as the box needs.
    edit->Move(rect.x - FromDIP(2), rect.y + (rect.height - edit->GetSize().y) / 2);
    m_edit = edit;
    m_editSlot = slot;
    // Escape and Return end the edit through wxTreeCtrlBase's key hook
    // (EndEditLabel); the keypad's Enter comes as a text enter.
    edit->Bind(wxEVT_TEXT_ENTER, [this, edit](wxCommandEvent&) {
        if (edit == m_edit) FinishEdit(false);
    });
    // Leaving the box keeps what was typed, once the focus has settled.
    edit->Bind(wxEVT_KILL_FOCUS, [this, edit](wxFocusEvent& event) {
        event.Skip();
        CallAfter([this, edit] {
            if (edit == m_edit && !edit->HasFocus()) FinishEdit(false);
        });
    });
    edit->SelectAll();
    edit->SetFocus();
    return edit;
}

// Ends the edit whichever node is named, as the toolkit's own tree does:
// wxTreeCtrlBase's key hook names the selected node, which need not be the
// one edited (a rename from another node's menu).
void CItemTreeCtrl::EndEditLabel(const wxTreeItemId&, bool discardChanges)
{
    FinishEdit(discardChanges);
}

void CItemTreeCtrl::FinishEdit(bool discard)
{
    wxTextCtrl* edit = std::exchange(m_edit, nullptr);
    const uint32_t slot = std::exchange(m_editSlot, kNone);
    if (edit == nullptr) return;
    const bool hadFocus = edit->HasFocus();
    const wxString label = edit->GetValue();
    edit->Hide();
    if (hadFocus) SetFocus();
    // The box goes after the key or focus event that ended it.
    CallAfter([edit] { edit->Destroy(); });
    wxTreeEvent event(wxEVT_TREE_END_LABEL_EDIT, this, Id(slot));
    event.SetLabel(label);
    event.SetEditCanceled(discard);
    GetEventHandler()->ProcessEvent(event);
    if (event.IsAllowed() && !discard && Slot(Id(slot)) == slot) SetItemText(Id(slot), label);
}

// ---- Geometry ----

void CItemTreeCtrl::UpdateMetrics()
{
    const wxFont plain = GetFont();
    m_fonts[0] = plain;
    m_fonts[1] = plain.Bold();
    m_fonts[2] = plain.Underlined();
    m_fonts[3] = plain.Bold().Underlined();
    m_imageSize = wxSize();
    if (wxImageList* images = GetImageList(); images && images->GetImageCount() > 0) m_imageSize = images->GetSize();
    const int textHeight = GetCharHeight();
    m_rowHeight = std::max(textHeight + FromDIP(6), m_imageSize.y + FromDIP(4));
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
    const int right = layout.textX + layout.textWidth - left + FromDIP(4);
    if (right > m_widest) {
        m_widest = right;
        m_widthGrew = true;
    }
    return layout;
}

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
    const size_t first = size_t(m_topRow + std::max(0, dirty.y) / height);
    const size_t last = std::min(m_rows.size(), size_t(m_topRow + (dirty.GetBottom() + height) / height + 1));
    for (size_t row = first; row < last; ++row) DrawRow(dc, m_rows[row], (int(row) - m_topRow) * height, size.x);
}

void CItemTreeCtrl::DrawRow(wxDC& dc, uint32_t slot, int y, int width)
{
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
        dc.DrawLine(x, firstShown ? middle : y, x, node.next != kNone ? y + m_rowHeight : middle + 1);
        dc.DrawLine(x, middle, layout.imageX - FromDIP(2), middle);
        // The lines of the ancestors that have siblings still to come.
        int column = x;
        for (uint32_t up = node.parent; up != kNone && up != m_root; up = m_nodes[up].parent) {
            column -= indent;
            if (m_nodes[up].next != kNone && (Level(up) > 0 || rootLines))
                dc.DrawLine(column, y, column, y + m_rowHeight);
        }
    }
    if (HasFlag(wxTR_HAS_BUTTONS) && (Has(slot, kHasButton) || node.childCount > 0)) {
        const int side = FromDIP(11);
        const wxRect button(layout.buttonCentre - side / 2, middle - side / 2, side, side);
        dc.SetPen(*wxTRANSPARENT_PEN);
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
    const bool focused = HasFocus() || (m_edit && m_edit->HasFocus());
    wxColour colour = GetItemTextColour(Id(slot));
    if (selected || dropped) {
        wxRendererNative::Get().DrawItemSelectionRect(
            this, dc, label, wxCONTROL_SELECTED | (focused || dropped ? int(wxCONTROL_FOCUSED) : 0));
        // Readable on the selection, focused or not, under the pointer or not.
        colour = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
    }
    dc.SetTextForeground(colour.IsOk() ? colour : GetForegroundColour());
    dc.SetFont(FontOf(slot));
    dc.DrawText(TextOf(slot), layout.textX, y + (m_rowHeight - layout.textHeight) / 2);
}

// ---- Input ----

void CItemTreeCtrl::OnFocus(wxFocusEvent& event)
{
    if (m_selection != kNone) RefreshSlot(m_selection);
    event.Skip();
}

void CItemTreeCtrl::ShowMenu(uint32_t slot, const wxPoint& point)
{
    wxTreeEvent event(wxEVT_TREE_ITEM_MENU, this, Id(slot));
    event.SetPoint(point);
    GetEventHandler()->ProcessEvent(event);
}

void CItemTreeCtrl::OnMouse(wxMouseEvent& event)
{
    event.Skip();
    const wxEventType type = event.GetEventType();
    int flags = 0;
    const wxTreeItemId hit = HitTest(event.GetPosition(), flags);
    const uint32_t slot = Slot(hit);
    const bool onItem = (flags & (wxTREE_HITTEST_ONITEMICON | wxTREE_HITTEST_ONITEMLABEL)) != 0;
    if (type == wxEVT_MOTION) {
        if (m_pressed == kNone || m_dragged) return;
        const wxPoint moved = event.GetPosition() - m_pressPoint;
        const int dx = std::max(3, wxSystemSettings::GetMetric(wxSYS_DRAG_X, this));
        const int dy = std::max(3, wxSystemSettings::GetMetric(wxSYS_DRAG_Y, this));
        if (std::abs(moved.x) < dx && std::abs(moved.y) < dy) return;
        if (!(m_pressRight ? event.RightIsDown() : event.LeftIsDown())) {
            m_pressed = kNone;
            return;
        }
        m_dragged = true;
        const uint32_t dragged = std::exchange(m_pressed, kNone);
        wxTreeEvent drag(m_pressRight ? wxEVT_TREE_BEGIN_RDRAG : wxEVT_TREE_BEGIN_DRAG, this, Id(dragged));
        drag.SetPoint(m_pressPoint);
        GetEventHandler()->ProcessEvent(drag);
        return;
    }
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN) {
        if (m_edit) FinishEdit(false);
        SetFocus();
        m_pressed = kNone;
        m_dragged = false;
        m_pressRight = type == wxEVT_RIGHT_DOWN;
        m_pressPoint = event.GetPosition();
        if (slot == kNone) return;
        if (type == wxEVT_LEFT_DOWN && (flags & wxTREE_HITTEST_ONITEMBUTTON)) {
            Toggle(hit);
            return;
        }
        if (!onItem && !(flags & wxTREE_HITTEST_ONITEMRIGHT)) return;
        m_pressed = slot;
        if (type == wxEVT_LEFT_DOWN) Select(slot);
        return;
    }
    if (type == wxEVT_LEFT_DCLICK) {
        // On a button the press before it toggled already.
        if (slot == kNone || !onItem) return;
        // Unless someone takes the activation, it opens or closes the node.
        wxTreeEvent activated(wxEVT_TREE_ITEM_ACTIVATED, this, hit);
        if (!GetEventHandler()->ProcessEvent(activated) && Slot(hit) == slot) Toggle(hit);
        return;
    }
    if (type == wxEVT_RIGHT_UP) {
        const bool dragged = m_dragged;
        m_pressed = kNone;
        m_dragged = false;
        // A right click selects the node (unless that is refused) and asks
        // for its menu; a right drag does neither.
        if (!dragged && slot != kNone && (onItem || (flags & wxTREE_HITTEST_ONITEMRIGHT))) {
            Select(slot);
            if (Slot(hit) == slot) ShowMenu(slot, event.GetPosition());
        }
        return;
    }
    if (type == wxEVT_LEFT_UP) {
        m_pressed = kNone;
        m_dragged = false;
    }
}

void CItemTreeCtrl::OnKeyDown(wxKeyEvent& event)
{
    wxTreeEvent keyEvent(wxEVT_TREE_KEY_DOWN, this, Id(m_selection));
    keyEvent.SetKeyEvent(event);
    if (GetEventHandler()->ProcessEvent(keyEvent)) return;
    const int key = event.GetKeyCode();
    // The menu key, or Shift+F10 as GTK has it: the selected node's menu.
    const bool menuKey = key == WXK_MENU || key == WXK_WINDOWS_MENU;
    if (menuKey || (key == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT)) {
        if (m_selection == kNone) return event.Skip();
        EnsureVisible(Id(m_selection));
        if (wxRect rect; GetBoundingRect(Id(m_selection), rect, true))
            ShowMenu(m_selection, rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2));
        return;
    }
    if (event.HasAnyModifiers()) {
        event.Skip();
        return;
    }
    const uint32_t current = m_selection;
    const wxTreeItemId item = Id(current);
    EnsureRows();
    switch (key) {
    case WXK_UP:
    case WXK_NUMPAD_UP:
        if (current == kNone)
            MoveTo(FirstShown());
        else
            MoveTo(PrevShown(current));
        break;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
        if (current == kNone)
            MoveTo(FirstShown());
        else
            MoveTo(NextShown(current));
        break;
    case WXK_HOME:
    case WXK_NUMPAD_HOME: MoveTo(FirstShown()); break;
    case WXK_END:
    case WXK_NUMPAD_END:
        if (!m_rows.empty()) MoveTo(m_rows.back());
        break;
    // A page up or down scrolls; the selection stays.
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP: Scroll(-1, std::max(0, m_topRow - PageRows())); break;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN: Scroll(-1, m_topRow + PageRows()); break;
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
        if (current == kNone) break;
        if (Has(current, kExpanded))
            Collapse(item);
        else if (const uint32_t up = m_nodes[current].parent; up != kNone && !(up == m_root && IsRootHidden()))
            MoveTo(up);
        break;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
        if (current == kNone || !ItemHasChildren(item)) break;
        if (!IsOpen(current))
            Expand(item);
        else
            MoveTo(m_nodes[current].firstChild);
        break;
    case WXK_ADD:
    case WXK_NUMPAD_ADD:
        if (current != kNone) Expand(item);
        break;
    case WXK_SUBTRACT:
    case WXK_NUMPAD_SUBTRACT:
        if (current != kNone) Collapse(item);
        break;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        if (current != kNone) Notify(wxEVT_TREE_ITEM_ACTIVATED, current);
        break;
    default: event.Skip();
    }
}

// The keys that come as characters: +, - and * open and close, Space
// activates, and letters and digits select the next node whose text begins
// with what was typed.
void CItemTreeCtrl::OnChar(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    if (m_selection == kNone) return event.Skip();
    const wxTreeItemId item = Id(m_selection);
    switch (key) {
    case '+': Expand(item); return;
    case '-': Collapse(item); return;
    case '*':
        // Open with everything below it; on an open node, close it.
        if (IsOpen(m_selection))
            Collapse(item);
        else
            ExpandAllChildren(item);
        return;
    case ' ': Notify(wxEVT_TREE_ITEM_ACTIVATED, m_selection); return;
    default: break;
    }
    const bool searchKey = key < 128 && (std::isalnum(key) || key == '_');
    if (!searchKey || event.HasModifiers()) return event.Skip();
    // Letters typed close together (by the keys' own times) make one
    // prefix; the same letter again goes on to the next node with it.
    const unsigned long time = (unsigned long)(event.GetTimestamp());
    if (time - m_findTime >= kFindPauseMs) m_findPrefix.clear();
    m_findTime = time;
    const wxString letter(1, wxUniChar(key));
    uint32_t found = kNone;
    if (m_findPrefix.length() == 1 && m_findPrefix.CmpNoCase(letter) == 0) {
        found = FindByPrefix(m_selection, letter);
    } else if ((found = FindByPrefix(m_selection, m_findPrefix + letter)) != kNone) {
        m_findPrefix += letter;
    }
    if (found != kNone) MoveTo(found);
}

uint32_t CItemTreeCtrl::NextInOrder(uint32_t slot) const
{
    if (m_nodes[slot].firstChild != kNone) return m_nodes[slot].firstChild;
    for (; slot != kNone && slot != m_root; slot = m_nodes[slot].parent)
        if (m_nodes[slot].next != kNone) return m_nodes[slot].next;
    return kNone;
}

// The node after from (from itself for a longer prefix) whose text begins
// with the prefix, any case, through closed nodes too; past the last node
// the search goes on from the first, up to from.
uint32_t CItemTreeCtrl::FindByPrefix(uint32_t from, const wxString& prefix) const
{
    auto matches = [&](uint32_t slot) {
        const wxString text = TextOf(slot);
        return text.length() >= prefix.length() && text.Left(prefix.length()).CmpNoCase(prefix) == 0;
    };
    uint32_t slot = prefix.length() == 1 ? NextInOrder(from) : from;
    for (; slot != kNone; slot = NextInOrder(slot))
        if (matches(slot)) return slot;
    slot = IsRootHidden() ? NextInOrder(m_root) : m_root;
    for (; slot != kNone && slot != from; slot = NextInOrder(slot))
        if (matches(slot)) return slot;
    return kNone;
}

// clang-format off
wxBEGIN_EVENT_TABLE(CItemTreeCtrl, wxTreeCtrlBase)
    EVT_PAINT(CItemTreeCtrl::OnPaint)
    EVT_SIZE(CItemTreeCtrl::OnSize)
    EVT_SCROLLWIN(CItemTreeCtrl::OnScroll)
    EVT_MOUSEWHEEL(CItemTreeCtrl::OnWheel)
    EVT_LEFT_DOWN(CItemTreeCtrl::OnMouse)
    EVT_LEFT_UP(CItemTreeCtrl::OnMouse)
    EVT_LEFT_DCLICK(CItemTreeCtrl::OnMouse)
    EVT_RIGHT_DOWN(CItemTreeCtrl::OnMouse)
    EVT_RIGHT_UP(CItemTreeCtrl::OnMouse)
    EVT_MOTION(CItemTreeCtrl::OnMouse)
    EVT_KEY_DOWN(CItemTreeCtrl::OnKeyDown)
    EVT_CHAR(CItemTreeCtrl::OnChar)
    EVT_SET_FOCUS(CItemTreeCtrl::OnFocus)
    EVT_KILL_FOCUS(CItemTreeCtrl::OnFocus)
wxEND_EVENT_TABLE()
// clang-format on

} // namespace configapp
