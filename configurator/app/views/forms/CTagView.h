// The base of the item forms of the right-hand pane. A form always shows
// the document's current item: it loads its controls from the item through
// the column exchange, notices the user's edits (the item then holds a
// pending edit and the document is modified), and stores through the
// document with Apply; Reset puts the stored values back (a new, never
// stored item goes away), Add New makes an item of the same table. Forms
// add their controls, members, column list and enable rules. Controls use
// the configurator's control ids as window ids; the buttons and commands
// use WxId of their command ids. A form offers no drop while dragging; a
// drop that still arrives (after the right-button menu) goes onto the
// current item. User-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/scrolwin.h>

#include "configurator/app/common/CDynaMenu.h"
#include "configurator/app/common/CPaneView.h"
#include "configurator/document/CDragDropScrollSupport.h"
#include "configurator/app/views/dragdrop/IDropView.h"
#include "configurator/app/views/forms/CDBExchange.h"
#include "configurator/app/views/forms/CFormDataExchange.h"

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxRadioButton;
class wxSizer;
class wxStaticBitmap;
class wxTextCtrl;

namespace configapp {

class CDropTarget;

// Command and control ids every form has.
enum : UINT {
    ID_FORM_APPLY = 40200,
    ID_FORM_RESET = 40201,
    ID_FORM_ADD_NEW = 40202,
    ID_FORM_DELETE_KEY = 40016,
    ID_FORM_RENAME = 40002,
    IDC_FORM_NAME = 1299,
    IDC_FORM_ICON = 50354,
};

class CTagView : public CPaneView, public configdoc::CDragDropScrollSupport, public IDropView {
public:
    CTagView(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass);

    void OnInitialUpdate() override;
    wxSize GetContentSize() const override;
    void OnUpdate(configdoc::IDocumentView* sender, configdoc::EUpdateHint hint, configdb::CTagItem* item,
                  const configdoc::CDAColVisChanged* column) override;
    bool SaveForm() override { return SaveItemForm(); }
    // The window's own Enable and Show beside the per-control ones below.
    using CPaneView::Enable;
    using CPaneView::Show;

    // The document's current item; null when there is none.
    configdb::CTagItem* GetItem() const;
    virtual void LoadFromItem();
    virtual bool IsFormForItem(configdb::CTagItem* item) const;
    // Apply: controls to members (validated), members to the item, store.
    bool SaveItemForm();
    // A change the user made that is no control notification.
    void OnControlChanged();
    bool RunColumnExchange(bool save, bool fillLists);
    void UpdateButtons();
    void OnApply();
    void OnReset();
    void OnAddNew();
    bool IsLoading() const { return m_loading != 0; }

    // IDropView
    DWORD OnDragOver(IDataObject*, bool, const wxPoint&, DWORD) override { return DROPEFFECT_NONE; }
    bool OnDrop(IDataObject* data, const wxPoint& point, DWORD effect) override;
    std::vector<std::string> GetDropFormatNames() override;
    CDropTarget& GetFormDropTarget() const { return *m_dropTarget; }
    // The "New" list of the last context menu.
    const CDMInsertList& GetInsertMenu() const { return m_insert; }

protected:
    // Builds the form's controls into GetBody() after construction.
    virtual void CreateControls() = 0;
    virtual void ExchangeColumns(CDBExchange& dx) {}
    // Members and controls, with validation on save; throws CUserException.
    virtual void DoDataExchange(CFormDataExchange& dx) {}
    // The form's enable rules after its data went into the controls.
    virtual void AfterDataLoaded() {}
    // A control notification of the user, after edit detection.
    virtual void OnControlCommand(int id) {}
    virtual UINT GetNameCtrlID() const { return IDC_FORM_NAME; }
    bool ExchangeData(bool save);
    // Makes the controls; called by the registration's factory.
    void Build();
    template <class T> static CPaneView* Make(wxWindow* parent, configdoc::COPCDocument& document)
    {
        auto* view = new T(parent, document);
        view->Build();
        return view;
    }
    friend void RegisterFormViews(CViewClasses& classes);

    // ---- Building the controls (a vertical column of rows and groups) ----
    wxWindow* GetBody() const { return m_body; }
    // The parent and sizer that the next controls go into.
    wxWindow* Parent() const { return m_parents.back(); }
    wxSizer* Sizer() const { return m_sizers.back(); }
    void BeginGroup(const std::string& caption, UINT id = 0);
    void BeginRow();
    void EndGroup();
    wxTextCtrl* AddEdit(UINT id, const std::string& label, long style = 0, int width = 120);
    wxCheckBox* AddCheck(UINT id, const std::string& caption);
    // The first button starts the group.
    std::vector<wxRadioButton*> AddRadios(const std::vector<UINT>& ids, const std::vector<std::string>& captions,
                                          int columns = 1);
    wxChoice* AddChoice(UINT id, const std::string& label, bool sorted = true);
    // A text wrapped to lines of at most wrapWidth pixels.
    void AddNote(const std::string& text, UINT id = 0, int wrapWidth = 420);
    // Enables or shows a control with the label made beside it.
    void Enable(UINT id, bool enable);
    bool IsChecked(UINT id) const;
    void SetChecked(UINT id, bool checked);
    bool IsSelected(UINT id) const;
    void Select(UINT id);
    void Show(UINT id, bool show);
    template <class T> T* Control(UINT id) const { return dynamic_cast<T*>(FindWindow(int(id))); }
    wxChoice* Combo(UINT id) const;
    // True for the OEM edition.
    bool IsOemEdition() const;

private:
    void OnCommand(wxCommandEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnCurrentItemChanged();
    void OnItemStored(configdb::CTagItem* item, bool rowWritten);
    void OnDeleteKey();
    void OnRename();
    void OnEditCommand(UINT id);
    void OnUpdateEditCommand(wxUpdateUIEvent& event, UINT id);
    bool IsUserEdit(wxCommandEvent& event) const;
    void UpdateIcon();

    CDMInsertList m_insert;
    CDropTarget* m_dropTarget = nullptr; // owned by the form's body
    // The last context menu: its commands run after it closed.
    std::unique_ptr<wxMenu> m_contextMenu;
    wxScrolledWindow* m_body = nullptr;
    std::vector<wxWindow*> m_parents;
    std::vector<wxSizer*> m_sizers;
    wxStaticBitmap* m_icon = nullptr;
    std::unique_ptr<wxImageList> m_images; // the large item pictures, made once
    bool m_imagesTried = false;
    bool m_formModified = false;
    DWORD m_editBegun = 0; // the item whose pending edit the form began
    bool m_initialised = false;
    bool m_busy = false;
    bool m_readOnlyWarned = false;
    int m_loading = 0;
};

// Registers every item form under its class name.
void RegisterFormViews(CViewClasses& classes);

} // namespace configapp
