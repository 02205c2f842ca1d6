// A tree control for very many nodes: each node is a small record in one
// vector (about 40 bytes with its index entry and its visible row), named
// by its slot, and carries the document's handle of its object. A node's
// text is asked from a callback when it is drawn, measured, edited or read,
// unless it was given one of its own (SetItemText); nodes are found by
// handle through an open-addressing index. Only the
// rows on screen are drawn and measured; the rows of open nodes are listed
// again only after nodes open, close, come or go.
// Behaves as the common tree control: hidden root, buttons and lines per
// the wxTR_ style, image then text, bold and grey texts, the selection,
// a drop highlight and a hot node, an in-place label editor, the keys of
// the toolkit's generic tree (type-to-search, + - * and the menu key among
// them), and the wxTreeEvent notifications with wx's veto rules. Single
// selection only. The nodes and their index are CItemTreeCtrl.cpp's; rows,
// scrolling and drawing CItemTreeCtrlDraw.cpp's; label editing
// CItemTreeCtrlEdit.cpp's; opening, selecting, keys and clicks
// CItemTreeCtrlInput.cpp's.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <wx/treectrl.h>

#include "platform/win/WinTypes.h"

namespace configapp {

class CItemTreeCtrl : public wxTreeCtrlBase {
public:
    // A node's text by its handle.
    using CTextSource = std::function<wxString(DWORD handle)>;
    // How a new node looks from the start.
    struct CNodeLook {
        int image = -1;
        int selectedImage = -1;
        bool hasChildren = false;
        bool bold = false;
        bool ghosted = false;
    };

    CItemTreeCtrl(wxWindow* parent, wxWindowID id, long style);
    ~CItemTreeCtrl() override;

    void SetTextSource(CTextSource source) { m_textSource = std::move(source); }
    // The node's text comes from the source again, not from SetItemText.
    void UseTextSource(const wxTreeItemId& item);
    // Room for that many more nodes, before many are appended.
    void Reserve(size_t count);
    // Appends a node for the handle (O(1)); not ok when the parent is not.
    wxTreeItemId AppendNode(const wxTreeItemId& parent, DWORD handle, const CNodeLook& look);
    DWORD GetItemHandle(const wxTreeItemId& item) const;
    // The node of a handle (the last one made for it); not ok for none.
    wxTreeItemId FindItem(DWORD handle) const;
    // Puts the children in the order of the handles; children not named
    // keep their order after them.
    void SetChildOrder(const wxTreeItemId& parent, const std::vector<DWORD>& handles);
    // Grey text (a new or cut object).
    void SetItemGhosted(const wxTreeItemId& item, bool ghosted);
    bool IsGhosted(const wxTreeItemId& item) const;
    // The node under the pointer: underlined, in the hot-track colour.
    void SetItemHot(const wxTreeItemId& item, bool hot);
    // A mark the owner keeps on a node (e.g. its children were read).
    void SetItemMarked(const wxTreeItemId& item, bool marked);
    bool IsMarked(const wxTreeItemId& item) const;
    // Scrolls to the row (y, in rows) and the column (x, in steps of
    // GetScrollStep pixels); -1 keeps that direction.
    void Scroll(int x, int y);
    int GetScrollStep() const { return kScrollStep; }

    // wxTreeCtrlBase
    unsigned int GetCount() const override { return unsigned(m_liveCount); }
    unsigned int GetIndent() const override { return m_indent; }
    void SetIndent(unsigned int indent) override;
    void SetImageList(wxImageList* imageList) override;
    void SetStateImageList(wxImageList* imageList) override;
    wxString GetItemText(const wxTreeItemId& item) const override;
    int GetItemImage(const wxTreeItemId& item, wxTreeItemIcon which = wxTreeItemIcon_Normal) const override;
    wxTreeItemData* GetItemData(const wxTreeItemId& item) const override;
    wxColour GetItemTextColour(const wxTreeItemId& item) const override;
    wxColour GetItemBackgroundColour(const wxTreeItemId& item) const override;
    wxFont GetItemFont(const wxTreeItemId& item) const override;
    void SetItemText(const wxTreeItemId& item, const wxString& text) override;
    void SetItemImage(const wxTreeItemId& item, int image, wxTreeItemIcon which = wxTreeItemIcon_Normal) override;
    void SetItemData(const wxTreeItemId& item, wxTreeItemData* data) override;
    void SetItemHasChildren(const wxTreeItemId& item, bool has = true) override;
    void SetItemBold(const wxTreeItemId& item, bool bold = true) override;
    void SetItemDropHighlight(const wxTreeItemId& item, bool highlight = true) override;
    void SetItemTextColour(const wxTreeItemId& item, const wxColour& colour) override;
    void SetItemBackgroundColour(const wxTreeItemId& item, const wxColour& colour) override;
    void SetItemFont(const wxTreeItemId& item, const wxFont& font) override;
    bool IsVisible(const wxTreeItemId& item) const override;
    bool ItemHasChildren(const wxTreeItemId& item) const override;
    bool IsExpanded(const wxTreeItemId& item) const override;
    bool IsSelected(const wxTreeItemId& item) const override;
    bool IsBold(const wxTreeItemId& item) const override;
    size_t GetChildrenCount(const wxTreeItemId& item, bool recursively = true) const override;
    wxTreeItemId GetRootItem() const override { return Id(m_root); }
    wxTreeItemId GetSelection() const override { return Id(m_selection); }
    size_t GetSelections(wxArrayTreeItemIds& selections) const override;
    wxTreeItemId GetFocusedItem() const override { return GetSelection(); }
    void ClearFocusedItem() override { Unselect(); }
    void SetFocusedItem(const wxTreeItemId& item) override { SelectItem(item); }
    wxTreeItemId GetItemParent(const wxTreeItemId& item) const override;
    wxTreeItemId GetFirstChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const override;
    wxTreeItemId GetNextChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const override;
    wxTreeItemId GetLastChild(const wxTreeItemId& item) const override;
    wxTreeItemId GetNextSibling(const wxTreeItemId& item) const override;
    wxTreeItemId GetPrevSibling(const wxTreeItemId& item) const override;
    wxTreeItemId GetFirstVisibleItem() const override;
    wxTreeItemId GetNextVisible(const wxTreeItemId& item) const override;
    wxTreeItemId GetPrevVisible(const wxTreeItemId& item) const override;
    wxTreeItemId AddRoot(const wxString& text, int image = -1, int selImage = -1,
                         wxTreeItemData* data = nullptr) override;
    void Delete(const wxTreeItemId& item) override;
    void DeleteChildren(const wxTreeItemId& item) override;
    void DeleteAllItems() override;
    void Expand(const wxTreeItemId& item) override;
    void Collapse(const wxTreeItemId& item) override;
    void CollapseAndReset(const wxTreeItemId& item) override;
    void Toggle(const wxTreeItemId& item) override;
    void Unselect() override;
    void UnselectAll() override { Unselect(); }
    void SelectItem(const wxTreeItemId& item, bool select = true) override;
    void SelectChildren(const wxTreeItemId&) override {} // one node at most is selected
    void EnsureVisible(const wxTreeItemId& item) override;
    void ScrollTo(const wxTreeItemId& item) override;
    wxTextCtrl* EditLabel(const wxTreeItemId& item, wxClassInfo* textCtrlClass = wxCLASSINFO(wxTextCtrl)) override;
    wxTextCtrl* GetEditControl() const override { return m_edit; }
    void EndEditLabel(const wxTreeItemId& item, bool discardChanges = false) override;
    void SortChildren(const wxTreeItemId& item) override;
    bool GetBoundingRect(const wxTreeItemId& item, wxRect& rect, bool textOnly = false) const override;

protected:
    wxSize DoGetBestSize() const override;
    int DoGetItemState(const wxTreeItemId&) const override { return wxTREE_ITEMSTATE_NONE; }
    void DoSetItemState(const wxTreeItemId&, int) override {} // no state images
    wxTreeItemId DoInsertItem(const wxTreeItemId& parent, size_t pos, const wxString& text, int image, int selImage,
                              wxTreeItemData* data) override;
    wxTreeItemId DoInsertAfter(const wxTreeItemId& parent, const wxTreeItemId& idPrevious, const wxString& text,
                               int image = -1, int selImage = -1, wxTreeItemData* data = nullptr) override;
    wxTreeItemId DoTreeHitTest(const wxPoint& point, int& flags) const override;
    void OnInternalIdle() override;

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr int kScrollStep = 8;
    enum : uint16_t {
        kExpanded = 1 << 0,
        kHasButton = 1 << 1,
        kBold = 1 << 2,
        kGhosted = 1 << 3,
        kDropHighlight = 1 << 4,
        kHot = 1 << 5,
        kMarked = 1 << 6,
        kOwnText = 1 << 7, // text or data kept beside the node
        kAttributes = 1 << 8,
        kFree = 1 << 15,
    };
    // The first child's prev names the last child, so appends are O(1).
    struct CNode {
        uint32_t parent;
        uint32_t firstChild;
        uint32_t next;
        uint32_t prev;
        uint32_t childCount;
        DWORD handle;
        int8_t image;
        int8_t selectedImage;
        uint16_t flags;
    };
    static_assert(sizeof(CNode) == 28);
    // What few nodes carry beyond the record.
    struct CExtra {
        wxString text;
        std::unique_ptr<wxTreeItemData> data;
        wxColour textColour;
        wxColour backColour;
        wxFont font;
    };
    // Where a row's parts are, in client coordinates.
    struct CRowLayout {
        int buttonCentre;
        int imageX;
        int textX;
        int textWidth;
        int textHeight;
    };

    static wxTreeItemId Id(uint32_t slot) { return slot == kNone ? wxTreeItemId() : wxTreeItemId(Ptr(slot)); }
    static void* Ptr(uint32_t slot) { return reinterpret_cast<void*>(uintptr_t(slot) + 1); }
    uint32_t Slot(const wxTreeItemId& item) const;
    bool Has(uint32_t slot, uint16_t flag) const { return (m_nodes[slot].flags & flag) != 0; }
    void SetFlag(uint32_t slot, uint16_t flag, bool on);
    // The same for a node by id, redrawn when the flag changed.
    void ChangeFlag(const wxTreeItemId& item, uint16_t flag, bool on);
    bool TestFlag(const wxTreeItemId& item, uint16_t flag) const;
    bool IsOpen(uint32_t slot) const;
    bool IsRootHidden() const { return HasFlag(wxTR_HIDE_ROOT); }
    uint32_t LastChild(uint32_t slot) const;
    int Level(uint32_t slot) const;

    uint32_t NewSlot();
    uint32_t Insert(uint32_t parent, uint32_t after, DWORD handle, int image, int selImage);
    void Link(uint32_t parent, uint32_t after, uint32_t slot);
    void Unlink(uint32_t slot);
    // Tells of and frees the nodes below slot (and slot itself with self).
    void Free(uint32_t slot, bool self);
    CExtra& Extra(uint32_t slot);
    const CExtra* FindExtra(uint32_t slot) const;

    // The handle index: slots by handle, linear probing.
    size_t Home(DWORD handle) const;
    void IndexAdd(uint32_t slot);
    void IndexRemove(uint32_t slot);

    uint32_t NextShown(uint32_t slot) const;
    uint32_t PrevShown(uint32_t slot) const;
    uint32_t FirstShown() const;
    void EnsureRows() const;
    // Whether every parent is open (the node has a row).
    bool HasRow(uint32_t slot) const;
    // The row of a shown node (kNone when hidden under a closed parent).
    uint32_t RowOf(uint32_t slot) const;
    // The row of a node on screen (kNone when off screen).
    uint32_t ScreenRowOf(uint32_t slot) const;
    int RowHeight() const { return m_rowHeight; }
    int PageRows() const;
    void InvalidateRows();
    void Relayout();
    void RefreshSlot(uint32_t slot);
    void UpdateMetrics();
    CRowLayout RowLayout(uint32_t slot, wxDC* dc) const;
    const wxFont& FontOf(uint32_t slot) const;
    wxString TextOf(uint32_t slot) const;

    bool Notify(wxEventType type, uint32_t slot, uint32_t old = kNone);
    void Select(uint32_t slot);
    void MoveTo(uint32_t slot);
    void ShowMenu(uint32_t slot, const wxPoint& point);

    void OnPaint(wxPaintEvent& event);
    void DrawRow(wxDC& dc, uint32_t slot, int y, int width);
    void OnSize(wxSizeEvent& event);
    void OnScroll(wxScrollWinEvent& event);
    void OnWheel(wxMouseEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    // The node after the slot in the order of the whole tree, closed
    // levels included; kNone after the last.
    uint32_t NextInOrder(uint32_t slot) const;
    uint32_t FindByPrefix(uint32_t from, const wxString& prefix) const;
    void OnFocus(wxFocusEvent& event);
    void FinishEdit(bool discard);

    CTextSource m_textSource;
    std::vector<CNode> m_nodes;
    uint32_t m_freeSlots = kNone; // chained through next
    size_t m_liveCount = 0;
    std::vector<uint32_t> m_index;
    size_t m_indexed = 0;
    int m_indexShift = 64;
    std::unordered_map<uint32_t, CExtra> m_extras;
    uint32_t m_root = kNone;
    uint32_t m_selection = kNone;

    mutable std::vector<uint32_t> m_rows;
    mutable bool m_rowsValid = false;
    mutable uint32_t m_rowHint = 0;
    bool m_layoutPending = false;
    int m_topRow = 0;
    int m_leftStep = 0;
    mutable int m_widest = 0;
    mutable bool m_widthGrew = false;

    unsigned m_indent = 0;
    int m_rowHeight = 0;
    wxSize m_imageSize;
    wxFont m_fonts[4]; // plain, bold, and each underlined

    // A press that may become a drag: its node and point.
    uint32_t m_pressed = kNone;
    wxPoint m_pressPoint;
    bool m_pressRight = false;
    bool m_dragged = false;

    // What was typed to find a node, and when (the key's time, ms).
    static constexpr unsigned long kFindPauseMs = 500;
    wxString m_findPrefix;
    unsigned long m_findTime = 0;

    wxTextCtrl* m_edit = nullptr;
    uint32_t m_editSlot = kNone;

    wxDECLARE_EVENT_TABLE();
};

} // namespace configapp
