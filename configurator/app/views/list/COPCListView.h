// The item list: the right-hand pane that shows the children of the
// document's current level, one row per child item or level, with the
// visible columns of the level's column set. The view keeps the rows as
// the items' document item handles in display order; in the details the
// list is virtual and asks for a row's texts, look and image only when it
// draws it, so showing a level costs little more than reading its rows
// (the other modes, for which the list control needs its items, get the
// names). Rows are sorted by the document's sort support, the header shows
// the sort direction; new and cut rows are dimmed. The selection and the
// focus follow their items through sorts and reloads of the level. Columns
// nobody resized are fitted to their header and a bounded sample of rows.
// Items are renamed in place only through the rename command. The edit
// commands, the context menus and the drops are those of an item list
// (COPCListViewCommands.cpp). User-interface thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <wx/menu.h>

#include "configurator/app/common/CDynaMenu.h"
#include "configurator/app/common/CEditingKeys.h"
#include "configurator/app/views/dragdrop/IDropView.h"
#include "configurator/app/views/list/CDragDropListView.h"

namespace configapp {

class COPCListView : public CDragDropListView {
public:
    enum : UINT {
        ID_EDIT_DELETE = 40000,
        ID_EDIT_MULTIPLY = 40001,
        ID_EDIT_RENAME = 40002,
        ID_EDIT_RENAME_POSTED = 40003,
        ID_EDIT_DELETE_KEY = 40016,
        ID_EDIT_PASTE_INTO = 40020,
        ID_EDIT_COPY = 57634,
        ID_EDIT_CUT = 57635,
        ID_EDIT_PASTE = 57637,
    };

    COPCListView(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass);
    ~COPCListView() override;

    // CPaneView
    void OnInitialUpdate() override;
    void OnUpdate(configdoc::IDocumentView* sender, configdoc::EUpdateHint hint, configdb::CTagItem* item,
                  const configdoc::CDAColVisChanged* column) override;
    configdoc::EViewKind GetViewKind() const override { return configdoc::EViewKind::List; }
    int GetListMode() const override;
    void SetListMode(int mode) override;

    // Rows are not made for items it holds true for.
    virtual bool IsItemFiltered(configdb::CTagItem* item) { return false; }

    bool SetCurrentLevel(configdb::CTagItem* item, bool useCurrent);
    configdb::CTagItem* GetShownLevel() const { return m_shownLevel; }
    const std::string& GetViewName() const { return m_viewName; }
    void ResetList();

    // Columns; the keys are the columns' caption ids.
    bool SetColumnsFor(const std::string& viewName);
    bool ShowColumn(UINT key);
    bool OnColumnVisibilityChanged(const configdoc::CDAColVisChanged& change);
    void DeleteAllColumns();
    bool RefreshColumnCaptions();
    void SaveColumns();
    int GetColumnIndex(UINT key) const;
    const std::vector<UINT>& GetColumnKeys() const { return m_columnKeys; }

    // Rows.
    // The document item handle of a row; 0 when there is no such row.
    DWORD GetRowHandle(long row) const;
    long FindItemByData(wxUIntPtr data) const override;
    bool FillLevel(configdb::CTagLevel* level);
    bool AddItemRow(configdb::CTagItem* item);
    bool UpdateItemRow(configdb::CTagItem* item, bool deferSort);
    bool RemoveItemRow(configdb::CTagItem* item);
    void ShowEditState(configdb::CTagItem* item);
    void ShowCutState(configdb::CTagItem* item);

    // The cells of the details, asked for as rows are drawn.
    wxString GetVirtualItemText(long row, long column) const override;
    int GetVirtualItemImage(long row) const override;
    wxItemAttr* GetVirtualItemAttr(long row) const override;

    // Sorting.
    bool Sort(UINT key, bool ascending);
    bool ApplyStoredSort();
    bool SortByColumnClick(UINT key);
    UINT GetSortedColumnKey() const { return m_sortedKey; }

    // Commands (COPCListViewCommands.cpp).
    bool OnDeleteSelection();
    int DeleteSelectedItems();
    bool RenameItem(configdb::CTagItem* item);
    bool CopySelection(bool cut);
    configdb::CTagItem* GetSelectedItem() const;
    std::vector<configdb::CTagItem*> GetSelectedItems() const;
    // Kept per change of the selection or of the document: asked on every
    // idle pass.
    int CountSelected(bool& anyReadOnly) const;
    bool CanCopySelection() const;
    // The context menu at a point of the screen; the keyboard's at
    // wxDefaultPosition. Returns the command chosen (0 for none) after
    // sending it to the main window.
    UINT ShowContextMenu(const wxPoint& screenPoint, bool onHeader);
    // The menu the context menu would show (for its entries).
    std::unique_ptr<wxMenu> BuildContextMenu(bool onHeader, bool onRow);

protected:
    // Shows the popup at the screen point and returns the command chosen,
    // 0 for none.
    virtual UINT TrackPopup(wxMenu& menu, const wxPoint& screenPoint);

public:
    // Drop target.
    DWORD OnDragOver(IDataObject* data, DWORD keyState, const wxPoint& point) override;
    bool OnDrop(IDataObject* data, DWORD effect, const wxPoint& point) override;
    // Drags the selected rows (with the right button: the drop target asks
    // what to do); the rows moved elsewhere are deleted here. The effect
    // the target performed.
    DWORD OnBeginDrag(bool rightButton);

    // What a drag of the selected rows shows at the pointer: the picture of
    // the focused (else the first) selected item and its name, or the
    // number of items when several are selected; not ok for none.
    wxBitmap MakeSelectionDragImage() const;

protected:
    // Runs the drag of the data until it ends; the effect performed.
    virtual DWORD RunDragLoop(IDataObject* data, bool rightButton);
    void RestoreRowLook(long row) override;

private:
    // What the drop target (of the rows' window, which the toolkit's
    // drags reach) asks of the list; its points are the rows' window's.
    class CDropAdapter : public IDropView {
    public:
        explicit CDropAdapter(COPCListView& view) : m_view(view) {}
        DWORD OnDragOver(IDataObject* data, bool complete, const wxPoint& point, DWORD proposed) override;
        void OnDragLeave() override { m_view.OnDragLeave(); }
        bool OnDrop(IDataObject* data, const wxPoint& point, DWORD effect) override
        {
            return m_view.OnDrop(data, effect, ListPoint(point));
        }
        configdoc::IDragScrollView* GetDragScrollView() override { return &m_view; }

    private:
        // A point of the rows' window in the list's client coordinates.
        wxPoint ListPoint(const wxPoint& rowsPoint) const;
        COPCListView& m_view;
    };

    // The rows' items, remembered across a change that reorders or
    // rebuilds the rows.
    struct CRowMemo {
        DWORD handle = 0;
        const configdb::CDataAccessBase* table = nullptr;
        std::string name;
    };
    struct CSelectionMemo {
        std::vector<CRowMemo> selected;
        CRowMemo focused;
    };

    configdb::CTagItem* FindItem(DWORD handle) const;
    // The item a drop at the point goes into: the row's, else the level shown.
    configdb::CTagItem* DropTargetAt(const wxPoint& point) const;
    configdb::CTagItem* ItemOfRow(long row) const;
    bool IsVirtualList() const { return GetList().IsVirtual(); }
    // Gives the list control the rows as they now are (the count to a
    // virtual list, the named items to the others).
    void SyncRows();
    void ClearRows();
    void RemoveRowAt(long row);
    // Removes the rows of the handles in one pass over the rows, the
    // selection of the others kept.
    void RemoveRows(const std::unordered_set<DWORD>& handles);
    // The row's texts, one per shown column, made once per row drawn.
    const std::vector<wxString>& RowTexts(configdb::CTagItem* item) const;
    // The row's picture in the list's image lists (dimmed while new or cut).
    int RowImage(configdb::CTagItem* item) const;
    // The item pictures at 16 and 32 pixels, made once.
    void EnsureImageLists();
    static bool IsDimmed(const configdb::CTagItem* item);
    void ShowRowLook(long row, configdb::CTagItem* item);
    CSelectionMemo RememberSelection() const;
    // By handle, or (after the level's items were made anew) by table and name.
    void RestoreSelection(const CSelectionMemo& memo, bool byName);
    // The shown rows in the order of the document's sort support.
    void SortRows();
    // Widths of the columns nobody resized from their captions and a
    // sample of the rows.
    void FitColumnWidths();
    bool InsertColumn(int index, UINT key);
    // The shown keys of the set in display order: by stored order when the
    // stored orders are a valid arrangement, else in definition order.
    std::vector<UINT> DisplayOrder(const std::string& viewName) const;
    void BindEvents();
    void BindCommands();
    void OnBeginLabelEdit(wxListEvent& event);
    void OnEndLabelEdit(wxListEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnKeyDown(wxKeyEvent& event);

    // What the selected rows' items allow, read once per change.
    struct CSelectedItemsFacts {
        unsigned long stamp = 0;
        int count = 0;
        bool anyReadOnly = false;
        bool canCopy = false;
    };
    const CSelectedItemsFacts& SelectedItemsFacts() const;

    std::string m_viewName;
    configdb::CTagItem* m_shownLevel = nullptr;
    mutable CSelectedItemsFacts m_selectedFacts;
    std::vector<DWORD> m_rows;
    // The texts of the row drawn last, within one paint.
    mutable DWORD m_textsHandle = 0;
    mutable std::vector<wxString> m_texts;
    mutable wxItemAttr m_dimmedAttr;
    // The widths this view gave columns by fitting, by key; a column whose
    // width differs from it was resized by the user.
    std::map<UINT, int> m_fittedWidths;
    // The selection of the shown level while it is read again: the level
    // by handle, or by its path when the whole tree is made anew.
    DWORD m_reloadedLevel = 0;
    std::string m_reloadedPath;
    CSelectionMemo m_reloadMemo;
    std::vector<UINT> m_columnKeys;
    CDMInsertList m_insertMenu;
    CLVShowHideCols m_columnMenu;
    // The context menu of the last opening: its dynamic popups live in it.
    std::unique_ptr<wxMenu> m_contextMenu;
    bool m_redrawEnabled = true;
    bool m_sortPending = false;
    UINT m_sortedKey = 0;
    bool m_renameAllowed = false;
    bool m_imageListsTried = false;
    DWORD m_editedHandle = 0;
    CEditingKeys m_editingKeys;
    CDropAdapter m_dropAdapter{*this};
};

} // namespace configapp
