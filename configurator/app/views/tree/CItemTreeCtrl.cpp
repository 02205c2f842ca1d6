/*
 * Stores a tree in one array of nodes that refer to each other by slot number, and answers the
 * tree calls from it. An item id carries its slot plus one; Slot turns it back and rejects ids
 * that are empty, out of range or freed. Freed slots form a list through their next field and are
 * used again. A hash table finds nodes by handle, while own text, data, colours and fonts live in
 * a side map. Structural changes invalidate the row list, so EnsureRows has to run before the rows
 * are read.
 */
#include "configurator/app/views/tree/CItemTreeCtrl.h"

#include <algorithm>
#include <bit>
#include <utility>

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
    // Id value 5 means slot 4; zero is kept for the empty id. A freed slot is refused only until
    // it is used again: from then on an old id names the new node.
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

// A hidden root counts as open whatever its flag says, since otherwise its children could not be
// reached by the walks over shown nodes.
bool CItemTreeCtrl::IsOpen(uint32_t slot) const
{
    return Has(slot, kExpanded) || (slot == m_root && IsRootHidden());
}

// The prev field of a first child holds the last child instead of kNone, so appending needs no
// walk along the siblings.
uint32_t CItemTreeCtrl::LastChild(uint32_t slot) const
{
    const uint32_t first = m_nodes[slot].firstChild;
    return first == kNone ? kNone : m_nodes[first].prev;
}

// Counts the ancestors. A grandchild of the root has level 2, or 1 when the root is hidden; a
// hidden root itself gets -1.
int CItemTreeCtrl::Level(uint32_t slot) const
{
    int level = 0;
    for (uint32_t up = m_nodes[slot].parent; up != kNone; up = m_nodes[up].parent) ++level;
    return IsRootHidden() ? level - 1 : level;
}

// Takes the slot freed last, or grows the array. Growing may move the nodes, so no CNode reference
// may be held across this call. A reused slot still has its old content and the kFree flag until
// Insert resets it.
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
    // Slot 0 is a real node, so the links have to be set to kNone explicitly.
    node.parent = node.firstChild = node.next = node.prev = kNone;
    node.handle = handle;
    node.image = int8_t(std::clamp(image, -1, 127));
    node.selectedImage = int8_t(std::clamp(selImage, -1, 127));
    // Without a parent the node stays unlinked, which is how the root is made.
    if (parent != kNone) Link(parent, after, slot);
    // IndexAdd reads the handle from the node, so it has to be stored by now. Handle 0 means no
    // handle and is not indexed.
    if (handle != 0) IndexAdd(slot);
    InvalidateRows();
    return slot;
}

// Puts an unlinked node behind the child "after", or in front for kNone. "after" must be a child
// of the same parent. Appending C to A, B sets B.next and A.prev to C, and C.prev to B, which
// keeps the rule that the first child's prev is the last child.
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
        // The new first child takes over the link to the last one. With A alone, A.prev is A;
        // putting N in front gives N.prev = A and A.prev = N.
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

// Takes the node out of its parent's list but leaves its own children attached. A root has no list
// to leave, hence the early return.
void CItemTreeCtrl::Unlink(uint32_t slot)
{
    CNode& node = m_nodes[slot];
    if (node.parent == kNone) return;
    CNode& up = m_nodes[node.parent];
    --up.childCount;
    if (up.firstChild == slot) {
        up.firstChild = node.next;
        // The next sibling becomes first and inherits the link to the last child. Of A and B,
        // A.prev is B, so removing A leaves B.prev = B, as an only child needs.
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

// Creates the side entry when there is none. The flag goes with the entry, so FindExtra can skip
// the map lookup for nodes without one.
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
    // Free slots are used before the array grows, so the live count and not the array size is the
    // base.
    m_nodes.reserve(m_liveCount + count);
}

// Adds a node without own text: TextOf asks the text source for it by handle. The hasChildren look
// lets a node report children before any have been inserted.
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
    // Ownership is taken first, so the data is deleted when a root exists already and the call
    // fails.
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
    // Without a valid parent the node becomes the root if there is none yet; otherwise nothing is
    // inserted and the data is deleted.
    if (up == kNone) return m_root == kNone ? AddRoot(text, image, selImage, owned.release()) : wxTreeItemId();
    uint32_t after = kNone;
    if (pos >= m_nodes[up].childCount) {
        after = LastChild(up);
    } else {
        // Stops at the child in front of the position: with A, B, C and pos 2 it passes A and ends
        // on B. For pos 0 it never runs, and kNone means in front.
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
    // A previous node that is unknown or has another parent puts the new one in front.
    if (previous == kNone || m_nodes[previous].parent != up)
        return DoInsertItem(parent, 0, text, image, selImage, data);
    // The position is one past the previous node: if that is the second child, pos ends as 2.
    size_t pos = 1;
    for (uint32_t child = m_nodes[up].firstChild; child != previous; child = m_nodes[child].next) ++pos;
    return DoInsertItem(parent, pos, text, image, selImage, data);
}

// Removes a whole subtree, or only what is below the node when self is false. It first lists the
// nodes, parents before their descendants, then closes an editor on one of them, sends the delete
// events, and only then cuts links and frees slots. Handlers can therefore still read the text,
// handle and data of each node.
void CItemTreeCtrl::Free(uint32_t slot, bool self)
{
    // Everyone hears of the nodes while they are whole; then they go.
    std::vector<uint32_t> gone;
    if (self) gone.push_back(slot);
    for (uint32_t child = m_nodes[slot].firstChild; child != kNone; child = m_nodes[child].next) gone.push_back(child);
    // The list grows while it is read, so it is walked by index; iterators would not survive
    // push_back. With self, entry 0 is skipped because its children were added just above.
    for (size_t i = self ? 1 : 0; i < gone.size(); ++i)
        for (uint32_t child = m_nodes[gone[i]].firstChild; child != kNone; child = m_nodes[child].next)
            gone.push_back(child);
    if (m_edit && std::find(gone.begin(), gone.end(), m_editSlot) != gone.end()) {
        // The member is cleared before Destroy, so code that runs during it no longer sees an
        // active edit.
        wxTextCtrl* edit = std::exchange(m_edit, nullptr);
        m_editSlot = kNone;
        edit->Destroy();
    }
    for (uint32_t node : gone) Notify(wxEVT_TREE_DELETE_ITEM, node);
    if (self) {
        // Only the top of the subtree needs unlinking, since the links below it go with the nodes.
        Unlink(slot);
    } else {
        m_nodes[slot].firstChild = kNone;
        m_nodes[slot].childCount = 0;
    }
    for (uint32_t node : gone) {
        // The index finds the entry through the node's handle, so this must come before the node
        // is reset. The same holds for the test of kAttributes.
        if (m_nodes[node].handle != 0) IndexRemove(node);
        if (Has(node, kAttributes)) m_extras.erase(node);
        if (node == m_selection) m_selection = kNone;
        if (node == m_pressed) m_pressed = kNone;
        if (node == m_root) m_root = kNone;
        // The third field is next, which chains the slot into the free list; kFree makes Slot
        // reject it.
        m_nodes[node] = CNode{kNone, kNone, m_freeSlots, kNone, 0, 0, -1, -1, kFree};
        m_freeSlots = node;
    }
    m_liveCount -= gone.size();
    // With no node or the first one (the top) alone left, the storage of
    // the nodes that went is given back.
    if (m_liveCount == 0 || (m_liveCount == 1 && m_root == 0)) {
        // Cutting the array is possible only because the surviving root sits in slot 0. AddRoot
        // gives it handle 0, so it loses no entry when the index is dropped. The free list must be
        // emptied as its slots no longer exist.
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
    // Read now, because Free wipes the link.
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

// Puts the listed children first, in the given order, and the others behind them in their old
// order. Children 1, 2, 3, 4 with the list 3, 1, 3 become 3, 1, 2, 4. Handles that are unknown or
// belong to another parent are skipped.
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
            // Clearing the parent makes a repeated handle fail the test above and keeps the node
            // out of the loop below. The next links stay intact for that loop, and Link sets the
            // parent again.
            m_nodes[slot].parent = kNone; // placed
        }
    }
    for (uint32_t child = m_nodes[up].firstChild; child != kNone; child = m_nodes[child].next)
        if (m_nodes[child].parent == up) order.push_back(child);
    m_nodes[up].firstChild = kNone;
    // Link counts each child again, so the count has to start from zero.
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
    // The order comes from OnCompareItems, and equal nodes keep their places. The links are
    // rebuilt only after sorting, so the comparison sees a whole tree.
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

// Open addressing with linear probing in a table whose size is a power of two, as the masks and
// the shift in Home require. Filling at most three quarters leaves empty cells, which end each
// probe.
void CItemTreeCtrl::IndexAdd(uint32_t slot)
{
    // The first entry creates 64 cells. They hold up to 48 entries; the 49th gives 196 > 192 and
    // doubles the table to 128.
    if ((m_indexed + 1) * 4 > m_index.size() * 3) {
        const size_t size = std::max<size_t>(64, m_index.size() * 2);
        std::vector<uint32_t> old = std::exchange(m_index, std::vector<uint32_t>(size, kNone));
        // For 64 cells the shift is 58, so Home returns the top six bits, 0 to 63. It must be set
        // before the entries are added again.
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

// Looks for the slot and not just the handle, so removing a node that was replaced in the index
// leaves the newer node's entry alone.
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
    // A bare gap would end the probes in FindItem too early and hide entries behind it, so the run
    // up to the next empty cell is closed up.
    for (size_t next = (at + 1) & mask; m_index[next] != kNone; next = (next + 1) & mask) {
        const size_t home = Home(m_nodes[m_index[next]].handle);
        // Moves an entry when its home is at or before the gap, measured around the table's end.
        // With the gap at 6, an entry in cell 7 with home 5 gives 2 >= 1 and moves; with home 7 it
        // gives 0 >= 1 and stays.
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
    // Own text wins over the source, even when it is empty. Text from the source is fetched on
    // each call and not stored in the node.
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
    // The test avoids creating a side entry just to clear it.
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
    // Pictures are kept in eight bits, with -1 for none: 200 is stored as 127 and -5 as -1.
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

// Takes ownership even when the item is invalid, in which case the data is deleted. Data the node
// had before is deleted by the assignment; null just removes it.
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
    // The node's own colour comes first, then hot, then ghosted. wxNullColour means that the node
    // has no colour of its own.
    if (const CExtra* extra = FindExtra(slot); extra && extra->textColour.IsOk()) return extra->textColour;
    if (Has(slot, kHot)) return wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT);
    if (Has(slot, kGhosted)) return wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    return wxNullColour;
}

void CItemTreeCtrl::SetItemTextColour(const wxTreeItemId& item, const wxColour& colour)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return;
    // An invalid colour resets the node, which needs no side entry if there is none yet.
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
    // The four shared fonts are plain 0, bold 1, hot 2 and both 3.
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
    // An unchanged flag costs no repaint, which matters for callers that set states repeatedly.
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
    // Goes past ChangeFlag, so marking a node does not refresh it.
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
    // An empty id gives kNone, which would equal m_selection when nothing is selected; IsOk rules
    // that out.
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
    // Direct children are counted already; each recursive call adds what lies below one of them.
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
    // The first child's prev leads round to the last child, so it has to be caught here.
    if (slot == kNone || m_nodes[slot].parent == kNone || m_nodes[m_nodes[slot].parent].firstChild == slot)
        return wxTreeItemId();
    return Id(m_nodes[slot].prev);
}

uint32_t CItemTreeCtrl::FirstShown() const
{
    if (m_root == kNone) return kNone;
    return IsRootHidden() ? m_nodes[m_root].firstChild : m_root;
}

// Goes to the first child of an open node, otherwise to the next sibling of the node or its
// nearest ancestor that has one. With A open over A1, and B behind A, the order is A, A1, B. The
// climb stops at the root.
uint32_t CItemTreeCtrl::NextShown(uint32_t slot) const
{
    if (IsOpen(slot) && m_nodes[slot].firstChild != kNone) return m_nodes[slot].firstChild;
    for (; slot != kNone && slot != m_root; slot = m_nodes[slot].parent)
        if (m_nodes[slot].next != kNone) return m_nodes[slot].next;
    return kNone;
}

// The reverse of NextShown: a first child leads to its parent, unless that is the hidden root.
// Otherwise it takes the previous sibling and descends through last children while they are open,
// so B leads to A1 when A is open.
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
    // Inserting and deleting only invalidate the rows, so they are brought up to date before the
    // top row is looked up.
    EnsureRows();
    return size_t(m_topRow) < m_rows.size() ? Id(m_rows[size_t(m_topRow)]) : wxTreeItemId();
}

// Follows the order of the shown nodes; the result may lie outside the window.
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

} // namespace configapp
