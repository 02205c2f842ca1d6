/*
 * Lays out an item form, moves values between its controls and the document's current item, and
 * turns the user's changes into a pending edit. A load runs RunColumnExchange from item to
 * members, then ExchangeData from members to controls, then a second column pass with fillLists
 * set; a save runs the first two the other way round and ends in the document's SaveItem.
 * m_loading is raised while the form writes its own controls, so that the events this causes do
 * not count as edits. m_busy makes OnUpdate ignore notifications during the form's own store.
 * UpdateButtons ties the document's modified flag to the item's pending edit, so the flag has to
 * be set before it is called.
 */
#include "configurator/app/views/forms/CTagView.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/common/IViewFrame.h"
#include "configurator/app/common/ItemPictures.h"
#include "configurator/app/common/MenuTable.h"
#include "configurator/app/views/dragdrop/CDropTarget.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"

namespace configapp {

using configdb::CTagItem;

namespace {

constexpr UINT IDS_READ_ONLY = 50245;
constexpr UINT IDS_RELOAD_CHANGED = 50209;
constexpr UINT IDS_INTERNAL_ERROR = 61704;

} // namespace

CTagView::CTagView(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass)
    : CPaneView(parent, document, viewClass)
{
}

// Kept out of the constructor because it calls the pure virtual CreateControls, which needs the
// finished derived object. Make therefore constructs the view first and then calls this.
void CTagView::Build()
{
    auto* outer = new wxBoxSizer(wxVERTICAL);
    m_body = new wxScrolledWindow(this, wxID_ANY);
    m_body->SetScrollRate(8, 8);
    outer->Add(m_body, 1, wxEXPAND);
    SetSizer(outer);

    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    m_icon = new wxStaticBitmap(m_body, WxId(IDC_FORM_ICON), wxNullBitmap, wxDefaultPosition, wxSize(32, 32));
    top->Add(m_icon, 0, wxALL, 4);
    top->AddStretchSpacer();
    auto* apply = new wxButton(m_body, WxId(ID_FORM_APPLY), "&Apply");
    apply->SetDefault();
    top->Add(apply, 0, wxALL, 4);
    top->Add(new wxButton(m_body, WxId(ID_FORM_RESET), "&Reset"), 0, wxALL, 4);
    top->Add(new wxButton(m_body, WxId(ID_FORM_ADD_NEW), "A&dd New"), 0, wxALL, 4);
    column->Add(top, 0, wxEXPAND);
    // The two stacks move together: the back of m_parents owns the next control and the back of
    // m_sizers places it. The body and its column are the base level, so Parent() and Sizer() have
    // an entry to read before the first group is opened.
    m_parents = {m_body};
    m_sizers = {column};
    BeginRow();
    AddEdit(IDC_FORM_NAME, "&Name:", 0, 240);
    EndGroup();
    CreateControls();
    // Returns to the base level even if CreateControls left something open: with one group and one
    // row unclosed, each stack holds 3 entries and is cut back to 1.
    m_parents.resize(1);
    m_sizers.resize(1);
    m_body->SetSizer(column);
    // Takes the scrollable area from the sizer's minimum size, so it has to follow SetSizer and
    // the creation of all controls.
    m_body->FitInside();
    m_dropTarget = CDropTarget::Attach(*m_body, *this, *this);

    // Esc resets; the edit keys stay with the focused control.
    wxAcceleratorEntry entries[] = {{wxACCEL_NORMAL, WXK_ESCAPE, WxId(ID_FORM_RESET)}};
    SetAcceleratorTable(wxAcceleratorTable(1, entries));

    // Return in a box presses Apply: the form that has the keyboard holds
    // its window's default button (the forms kept hidden have theirs too).
    Bind(wxEVT_CHILD_FOCUS, [this, apply](wxChildFocusEvent& event) {
        event.Skip();
        auto* window = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this));
        if (window && window->GetDefaultItem() != apply) apply->SetDefault();
    });
    // Command events travel up from a control to its parent windows, so this one handler also
    // serves the controls that derived forms add, and they need no binding of their own.
    for (auto type : {wxEVT_TEXT, wxEVT_CHECKBOX, wxEVT_RADIOBUTTON, wxEVT_CHOICE, wxEVT_BUTTON})
        Bind(type, &CTagView::OnCommand, this);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnApply(); }, WxId(ID_FORM_APPLY));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnReset(); }, WxId(ID_FORM_RESET));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnAddNew(); }, WxId(ID_FORM_ADD_NEW));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnDeleteKey(); }, WxId(ID_FORM_DELETE_KEY));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnRename(); }, WxId(ID_FORM_RENAME));
    for (UINT id : {ID_EDIT_COPY, ID_EDIT_CUT, ID_EDIT_PASTE}) {
        Bind(
            wxEVT_MENU, [this, id](wxCommandEvent&) { OnEditCommand(id); }, WxId(id));
        Bind(
            wxEVT_UPDATE_UI, [this, id](wxUpdateUIEvent& event) { OnUpdateEditCommand(event, id); }, WxId(id));
    }
    // The buttons' states are the form's own; the frame asks through these.
    for (UINT id : {ID_FORM_APPLY, ID_FORM_RESET, ID_FORM_ADD_NEW})
        Bind(
            wxEVT_UPDATE_UI,
            [this, id](wxUpdateUIEvent& event) {
                if (wxWindow* button = FindWindow(WxId(id))) event.Enable(button->IsEnabled());
            },
            WxId(id));
    Bind(wxEVT_CONTEXT_MENU, &CTagView::OnContextMenu, this);
    m_insert.SetContext(&GetDocument().GetTablesDef());
    // Left to the end because it sets m_initialised; until then IsUserEdit takes no event for an
    // edit.
    OnInitialUpdate();
}

// The form's menu, shown by the main window so that its commands take the
// window's routing; "New" lists what can be inserted for the current item.
void CTagView::OnContextMenu(wxContextMenuEvent& event)
{
    IViewFrame* frame = ViewFrameOf(this);
    if (frame == nullptr) return;
    wxPoint point = event.GetPosition();
    // A menu opened from the keyboard carries no mouse position, so it is placed at the form's
    // upper left corner.
    if (point == wxDefaultPosition) point = ClientToScreen(wxPoint(-1, -1));
    // The order here is the order in the menu, and an id of 0 stands for a separator.
    static const std::pair<UINT, const char*> kEntries[] = {
        {40102, "&New"},
        {40002, "&Rename"},
        {40001, "&Multiply..."},
        {40000, "&Delete"},
        {0, nullptr},
        {ID_EDIT_CUT, "Cu&t"},
        {ID_EDIT_COPY, "&Copy"},
        {ID_EDIT_PASTE, "&Paste"},
        {0, nullptr},
        {59409, "Lar&ge Icons"},
        {59408, "Sm&all Icons"},
        {59410, "&List"},
        {59411, "&Details"},
        {0, nullptr},
        {40042, "D&ialog view"},
        {40043, "&Monitor view"},
    };
    m_contextMenu = std::make_unique<wxMenu>();
    for (const auto& [id, label] : kEntries) {
        // The kind of item is settled when it is appended: a plain wxMenu item cannot be checked
        // later.
        if (id == 0)
            m_contextMenu->AppendSeparator();
        else if (IsCheckedCommand(id))
            m_contextMenu->AppendCheckItem(WxId(id), label);
        else
            m_contextMenu->Append(WxId(id), label);
    }
    CTagItem* item = GetItem();
    // With no current item, or an item without a table, the context name is empty.
    m_insert.SetContextName(item && item->GetTable() ? item->GetTable()->GetOwnName() : std::string());
    if (m_insert.AttachToContextMenu(*m_contextMenu)) m_insert.Build();
    frame->ShowContextMenu(*this, *m_contextMenu, point);
}

// ---- Building ----

void CTagView::BeginGroup(const std::string& caption, UINT id)
{
    // The static box itself becomes the parent of the controls that follow, not just their frame,
    // until EndGroup is called.
    auto* box = new wxStaticBoxSizer(wxVERTICAL, Parent(), wxString::FromUTF8(caption));
    if (id != 0) box->GetStaticBox()->SetId(int(id));
    Sizer()->Add(box, 0, wxEXPAND | wxALL, 4);
    m_parents.push_back(box->GetStaticBox());
    m_sizers.push_back(box);
}

void CTagView::BeginRow()
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    Sizer()->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 4);
    // A row has no window of its own, so the current parent is pushed a second time. This keeps
    // both stacks equally deep, and EndGroup can close a row just as it closes a group.
    m_parents.push_back(Parent());
    m_sizers.push_back(row);
}

// Closes the innermost group or row. Each BeginGroup and BeginRow needs one call; a surplus call
// would take away the level that belongs to the caller, in the end the body itself.
void CTagView::EndGroup()
{
    m_parents.pop_back();
    m_sizers.pop_back();
}

wxTextCtrl* CTagView::AddEdit(UINT id, const std::string& label, long style, int width)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    if (!label.empty())
        row->Add(new wxStaticText(Parent(), wxID_ANY, wxString::FromUTF8(label)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT,
                 4);
    // A multi-line box starts 60 pixels high and takes the spare width of its row; a single-line
    // box keeps the platform's default height (-1) and the given width.
    auto* edit = new wxTextCtrl(Parent(), int(id), "", wxDefaultPosition,
                                wxSize(width, (style & wxTE_MULTILINE) ? 60 : -1), style);
    row->Add(edit, (style & wxTE_MULTILINE) ? 1 : 0, wxALIGN_CENTER_VERTICAL);
    Sizer()->Add(row, 0, wxALL, 2);
    return edit;
}

wxCheckBox* CTagView::AddCheck(UINT id, const std::string& caption)
{
    auto* box = new wxCheckBox(Parent(), int(id), wxString::FromUTF8(caption));
    Sizer()->Add(box, 0, wxALL, 2);
    return box;
}

// Captions are matched to ids by index, so there must be at least as many captions as ids. The
// first button carries wxRB_GROUP and the later ones join it: three ids give one group in which a
// single button can be on.
std::vector<wxRadioButton*> CTagView::AddRadios(const std::vector<UINT>& ids, const std::vector<std::string>& captions,
                                                int columns)
{
    std::vector<wxRadioButton*> buttons;
    auto* grid = new wxGridSizer(columns, 2, 8);
    for (size_t i = 0; i < ids.size(); ++i) {
        auto* button = new wxRadioButton(Parent(), int(ids[i]), wxString::FromUTF8(captions[i]), wxDefaultPosition,
                                         wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
        grid->Add(button);
        buttons.push_back(button);
    }
    Sizer()->Add(grid, 0, wxALL, 2);
    return buttons;
}

wxChoice* CTagView::AddChoice(UINT id, const std::string& label, bool sorted)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    if (!label.empty())
        row->Add(new wxStaticText(Parent(), wxID_ANY, wxString::FromUTF8(label)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT,
                 4);
    // With sorted set, an entry's position follows its text and not the order of insertion, so
    // code must not count on the index at which it added something.
    auto* choice =
        new wxChoice(Parent(), int(id), wxDefaultPosition, wxSize(200, -1), 0, nullptr, sorted ? wxCB_SORT : 0);
    row->Add(choice, 0, wxALIGN_CENTER_VERTICAL);
    Sizer()->Add(row, 0, wxALL, 2);
    return choice;
}

// Gives an empty size until Build has made the body and set its sizer.
wxSize CTagView::GetContentSize() const
{
    return m_body && m_body->GetSizer() ? m_body->GetSizer()->GetMinSize() : wxSize();
}

void CTagView::AddNote(const std::string& text, UINT id, int wrapWidth)
{
    auto* note = new wxStaticText(Parent(), id ? int(id) : wxID_ANY, wxString::FromUTF8(text));
    note->Wrap(wrapWidth);
    Sizer()->Add(note, 0, wxALL, 4);
}

// The label before a control goes with it.
void CTagView::Enable(UINT id, bool enable)
{
    // An id that this form has no control for is ignored, so shared enable rules may name it.
    wxWindow* control = FindWindow(int(id));
    if (control == nullptr) return;
    control->Enable(enable);
    const wxWindowList& siblings = control->GetParent()->GetChildren();
    auto it = siblings.Find(control);
    if (it && it->GetPrevious())
        if (auto* label = dynamic_cast<wxStaticText*>(it->GetPrevious()->GetData());
            label && label->GetId() == wxID_ANY)
            label->Enable(enable);
}

// Gives false for a missing id and for a control of another kind, since Control casts to the class
// asked for. IsSelected does the same for radio buttons.
bool CTagView::IsChecked(UINT id) const
{
    auto* box = Control<wxCheckBox>(id);
    return box && box->GetValue();
}

void CTagView::SetChecked(UINT id, bool checked)
{
    if (auto* box = Control<wxCheckBox>(id)) box->SetValue(checked);
}

bool CTagView::IsSelected(UINT id) const
{
    auto* button = Control<wxRadioButton>(id);
    return button && button->GetValue();
}

void CTagView::Select(UINT id)
{
    // Turning a radio button on turns the others of its group off, but wxWidgets sends no event
    // for it. Rules that depend on the choice must be run by the caller.
    if (auto* button = Control<wxRadioButton>(id)) button->SetValue(true);
}

void CTagView::Show(UINT id, bool show)
{
    wxWindow* control = FindWindow(int(id));
    if (control == nullptr) return;
    control->Show(show);
    const wxWindowList& siblings = control->GetParent()->GetChildren();
    auto it = siblings.Find(control);
    if (it && it->GetPrevious())
        if (auto* label = dynamic_cast<wxStaticText*>(it->GetPrevious()->GetData());
            label && label->GetId() == wxID_ANY)
            label->Show(show);
}

wxChoice* CTagView::Combo(UINT id) const
{
    return Control<wxChoice>(id);
}

bool CTagView::IsOemEdition() const
{
    // The cast is there because ViewFrameOf takes a window that is not const. Without a frame the
    // answer is false.
    const IViewFrame* frame = ViewFrameOf(const_cast<CTagView*>(this));
    return frame && frame->IsOemEdition();
}

// ---- The item ----

CTagItem* CTagView::GetItem() const
{
    // Looked up by handle on each call instead of being kept, so the form holds no item pointer
    // from one event to the next. Callers have to expect null.
    return GetDocument().GetDatabase().FindItem(GetDocument().GetCurrentItem());
}

// A table that names no form matches no form, even one whose own class name is empty.
bool CTagView::IsFormForItem(CTagItem* item) const
{
    return item && item->GetTable() && !item->GetTable()->GetFormView().empty() &&
           item->GetTable()->GetFormView() == GetViewClass();
}

void CTagView::OnInitialUpdate()
{
    m_initialised = true;
}

void CTagView::OnUpdate(configdoc::IDocumentView*, configdoc::EUpdateHint hint, CTagItem* item,
                        const configdoc::CDAColVisChanged*)
{
    // SaveItemForm reads the item back itself after storing. Answering the notification of its own
    // store would reload the form in the middle of the save.
    if (m_busy) return;
    switch (hint) {
    case configdoc::EUpdateHint::PanesRearranged:
    case configdoc::EUpdateHint::Language: OnCurrentItemChanged(); break;
    case configdoc::EUpdateHint::Stored: OnItemStored(item, true); break;
    case configdoc::EUpdateHint::SavedUnchanged: OnItemStored(item, false); break;
    default: break;
    }
}

void CTagView::OnCurrentItemChanged()
{
    // The read-only message appears once for each load made here, so a newly shown item may warn
    // again.
    m_readOnlyWarned = false;
    CTagItem* item = GetItem();
    if (item == nullptr || !IsFormForItem(item)) return;
    LoadFromItem();
    // The name of a new item is selected so that typing replaces it. A form that is not on screen
    // skips this, or it would take the keyboard from the visible one.
    if (item->GetEditState() == configdb::EDIT_NEW && IsShownOnScreen()) {
        if (IViewFrame* frame = ViewFrameOf(this)) frame->SetActiveView(this);
        if (auto* name = Control<wxTextCtrl>(GetNameCtrlID())) {
            name->SetFocus();
            name->SelectAll();
        }
    }
}

void CTagView::LoadFromItem()
{
    // A counter and not a flag, because ExchangeData raises it as well: it goes from 1 to 2 and
    // back to 1, so the last column pass is still covered.
    ++m_loading;
    // Cleared before UpdateButtons, which then finds an unmodified document and cancels the
    // pending edit that this form began.
    GetDocument().SetModifiedFlag(false);
    m_formModified = false;
    UpdateButtons();
    UpdateIcon();
    // Each pass runs only if the one before it succeeded, so controls are not filled from members
    // that were not read.
    if (RunColumnExchange(false, false) && ExchangeData(false)) RunColumnExchange(false, true);
    --m_loading;
}

bool CTagView::RunColumnExchange(bool save, bool fillLists)
{
    try {
        CDBExchange dx(GetDocument(), nullptr, save, fillLists);
        // No current item counts as failure, which stops the caller's remaining passes.
        if (dx.GetItem() == nullptr) return false;
        ExchangeColumns(dx);
        return true;
    } catch (const configdb::CUserException&) {
        // This exception ends the pass without a message from here; the false result is all the
        // caller gets.
        return false;
    } catch (const std::exception& e) {
        std::string text = e.what();
        if (text.empty()) text = configuiseam::LoadConfigString(IDS_INTERNAL_ERROR);
        configuiseam::GetConfigUI().MessageBox(text, configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION);
        return false;
    }
}

bool CTagView::ExchangeData(bool save)
{
    ++m_loading;
    bool done = true;
    try {
        CFormDataExchange dx(*this, save);
        DoDataExchange(dx);
        // Runs on a load only, and while m_loading is still raised, so a form may set controls in
        // it without marking the document modified.
        if (!save) AfterDataLoaded();
    } catch (const configdb::CUserException&) {
        done = false;
    }
    --m_loading;
    return done;
}

// ---- Edits ----

bool CTagView::IsUserEdit(wxCommandEvent& event) const
{
    // Text needs the closer test below because wxTextCtrl::SetValue sends wxEVT_TEXT just as
    // typing does. Setting a check box, radio button or choice from code sends no event.
    if (!m_initialised || m_loading) return false;
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_TEXT) {
        auto* text = dynamic_cast<wxTextCtrl*>(event.GetEventObject());
        return text && text->IsEnabled() && !text->HasFlag(wxTE_READONLY);
    }
    return type == wxEVT_CHECKBOX || type == wxEVT_RADIOBUTTON || type == wxEVT_CHOICE;
}

void CTagView::OnCommand(wxCommandEvent& event)
{
    const int id = event.GetId();
    // Buttons are dealt with apart, since pressing one is no edit. Those the base does not know go
    // to the derived form. The event is not skipped, so it does not travel on to the parent
    // windows.
    if (event.GetEventType() == wxEVT_BUTTON) {
        if (id == WxId(ID_FORM_APPLY))
            OnApply();
        else if (id == WxId(ID_FORM_RESET))
            OnReset();
        else if (id == WxId(ID_FORM_ADD_NEW))
            OnAddNew();
        else
            OnControlCommand(id);
        return;
    }
    // Edit detection comes first, so the pending edit is normally open by the time the form's own
    // handler runs. That handler is also called for events that are no edits, such as a text
    // change in a read-only box.
    if (IsUserEdit(event)) OnControlChanged();
    if (!m_loading) OnControlCommand(id);
}

void CTagView::OnControlChanged()
{
    configdoc::COPCDocument& document = GetDocument();
    // The first change does the work below; later keystrokes find the flag set and leave at once.
    if (document.IsModified()) return;
    if (document.IsReadOnly()) {
        if (!m_readOnlyWarned) {
            // Set before the message is shown, so that another change arriving meanwhile does not
            // bring up a second one.
            m_readOnlyWarned = true;
            configuiseam::GetConfigUI().MessageBox(configuiseam::LoadConfigString(IDS_READ_ONLY),
                                                   configuiseam::MB_OK | configuiseam::MB_ICONSTOP);
        }
        // The control's own change is done when its event returns.
        CallAfter([this] { OnReset(); });
        return;
    }
    // The flag goes first because UpdateButtons reads it to decide whether to begin the item's
    // edit.
    document.SetModifiedFlag(true);
    m_formModified = true;
    UpdateButtons();
}

void CTagView::UpdateButtons()
{
    CTagItem* item = GetItem();
    if (item == nullptr) return;
    configdoc::COPCDocument& document = GetDocument();
    // Read once, before an edit is begun or cancelled below. The later test for EDIT_NEW can use
    // this value, since neither branch acts on a new item.
    const int state = item->GetEditState();
    // The form drops only an edit it began: a rename in the tree or list
    // may still be open when the form loads its item.
    const DWORD handle = item->GetHandle();
    // Forgets the remembered edit when it has ended or belongs to another item. If the form began
    // an edit on handle 7 and now shows handle 9, the value becomes 0 and an edit open on 9 is
    // left alone.
    if (state == configdb::EDIT_NONE || m_editBegun != handle) m_editBegun = 0;
    if (document.IsModified() && state == configdb::EDIT_NONE) {
        // The handle is remembered only if the document really began the edit; otherwise there is
        // nothing of the form's to cancel later.
        if (document.BeginEditItem(item, nullptr)) m_editBegun = handle;
    } else if (!document.IsModified() && state == configdb::EDIT_UPDATE && m_editBegun == handle) {
        // Cleared before the cancel, so that if the cancel leads back here there is nothing left
        // to drop.
        m_editBegun = 0;
        document.CancelItemEdit(item, nullptr);
    }
    const bool readOnly = document.IsReadOnly();
    // A modified or new item has Apply and Reset on and Add New off; an unmodified stored item has
    // it the other way round. In a read-only document all three are off.
    const bool pending = document.IsModified() || state == configdb::EDIT_NEW;
    if (wxWindow* apply = FindWindow(WxId(ID_FORM_APPLY))) apply->Enable(!readOnly && pending);
    if (wxWindow* reset = FindWindow(WxId(ID_FORM_RESET))) reset->Enable(!readOnly && pending);
    if (wxWindow* addNew = FindWindow(WxId(ID_FORM_ADD_NEW))) addNew->Enable(!readOnly && !pending);
}

bool CTagView::SaveItemForm()
{
    configuiseam::CWaitCursor wait;
    // The controls are validated into the members first, so bad input stops the save before the
    // column pass hands anything to the item.
    if (!ExchangeData(true) || !RunColumnExchange(true, false)) return false;
    CTagItem* item = GetItem();
    if (item == nullptr) return false;
    m_busy = true;
    bool result = false;
    if (GetDocument().SaveItem(item, nullptr, true)) {
        GetDocument().SetModifiedFlag(false);
        ++m_loading;
        // Reads the item back after the store, so the form shows the values as the item now holds
        // them. The result becomes true only when this succeeds too.
        if (RunColumnExchange(false, false) && ExchangeData(false)) {
            UpdateIcon();
            m_formModified = false;
            result = true;
        }
        --m_loading;
    } else {
        // After a failed store the members are read from the item again. ExchangeData is not run
        // and the modified flag stays set, so the user can correct the input and apply again.
        RunColumnExchange(false, false);
    }
    m_busy = false;
    return result;
}

void CTagView::OnApply()
{
    if (SaveItemForm()) UpdateButtons();
}

void CTagView::OnReset()
{
    CTagItem* item = GetItem();
    // A new item has no stored values to return to, so cancelling its edit is the whole reset and
    // nothing is loaded afterwards.
    if (item && item->GetEditState() == configdb::EDIT_NEW) {
        m_formModified = false;
        GetDocument().SetModifiedFlag(false);
        GetDocument().CancelItemEdit(item, this);
        return;
    }
    // The form's changes go with the item's pending edit.
    if (item && item->GetEditState() == configdb::EDIT_UPDATE) {
        // Here the edit is cancelled whoever began it, unlike in UpdateButtons, which checks
        // m_editBegun.
        GetDocument().SetModifiedFlag(false);
        GetDocument().CancelItemEdit(item, nullptr);
    }
    LoadFromItem();
}

void CTagView::OnAddNew()
{
    CTagItem* item = GetItem();
    // The new item is made beside the current one, under the same parent, so an item without a
    // parent cannot be used as the pattern.
    if (item == nullptr || item->GetParent() == nullptr) return;
    CTagItem* created = GetDocument().InsertItem(item->GetParent(), item->GetTypeID(), true, nullptr, nullptr);
    if (created == nullptr) return;
    // If the new item cannot be made current, no form would show it for naming and storing, so it
    // is dropped again.
    if (!GetDocument().SetCurrentItem(created->GetHandle(), nullptr)) GetDocument().CancelItemEdit(created, nullptr);
}

void CTagView::OnItemStored(CTagItem* item, bool rowWritten)
{
    if (item == nullptr || item != GetItem() || !IsFormForItem(item) || !IsShownOnScreen()) return;
    wxWindow* apply = FindWindow(WxId(ID_FORM_APPLY));
    // Apply is enabled exactly while there is something unsaved, so the button's state stands for
    // it. Without unsaved input the form reloads and asks nothing.
    const bool pending = apply && apply->IsEnabled();
    if (rowWritten) {
        if (!pending) {
            LoadFromItem();
            return;
        }
        if (configuiseam::GetConfigUI().MessageBox(configuiseam::LoadConfigString(IDS_RELOAD_CHANGED),
                                                   configuiseam::MB_YESNO | configuiseam::MB_ICONQUESTION) ==
            configuiseam::IDYES) {
            LoadFromItem();
            return;
        }
    }
    // Reached when the user keeps the input or no row was written. If the store left the item
    // without a pending edit, one is opened again for the changes still in the form.
    if (pending && item->GetEditState() == configdb::EDIT_NONE) GetDocument().BeginEditItem(item, nullptr);
}

// The large picture of the first table this form shows that has one (its
// own or, failing that, the current item's).
void CTagView::UpdateIcon()
{
    if (m_icon == nullptr) return;
    if (!m_imagesTried) {
        // Set before the attempt, so pictures that could not be made are not tried again at every
        // load.
        m_imagesTried = true;
        m_images = CreateItemImageList(GetDocument().GetBitmaps(), true);
    }
    if (!m_images) return;
    CTagItem* item = GetItem();
    for (const configdb::CDataAccessBase* table : GetDocument().GetTablesDef().GetTableList()) {
        if (table == nullptr || table->GetFormView().empty() || table->GetFormView() != GetViewClass()) continue;
        int image = table->GetImage();
        // An image of -1 means that the table has no picture of its own; the document is then
        // asked for the current item's.
        if (image == -1 && item != nullptr) {
            int selectedImage = -1;
            GetDocument().GetItemImageIndexes(item, image, selectedImage);
        }
        // Valid indexes run from 0 to the count less one: with 12 pictures, 11 is used and 12
        // moves on to the next table.
        if (image < 0 || image >= m_images->GetImageCount()) continue;
        m_icon->SetBitmap(m_images->GetBitmap(image));
        m_icon->Refresh();
        return;
    }
}

// ---- Drops ----

bool CTagView::OnDrop(IDataObject* data, const wxPoint&, DWORD effect)
{
    // The drop point plays no part: the data goes to the current item, and without one the drop is
    // refused.
    CTagItem* item = GetItem();
    return item != nullptr && GetDocument().DoDrop(data, item->GetHandle(), effect);
}

std::vector<std::string> CTagView::GetDropFormatNames()
{
    configdoc::COPCDocument& document = GetDocument();
    return {document.GetClipboardFormatName(), document.GetDescriptorFormatName(), document.GetDummyFormatName(),
            GetRightDragFormatName()};
}

// ---- Keys and edit commands ----

void CTagView::OnDeleteKey()
{
    auto* text = dynamic_cast<wxTextCtrl*>(FindFocus());
    if (text == nullptr || !!text->HasFlag(wxTE_READONLY)) return;
    long from = 0, to = 0;
    text->GetSelection(&from, &to);
    // With nothing selected, the character after the caret goes: a caret at 3 removes 3 to 4. In a
    // text of 5 characters a caret at 5 gives an end of 6, which is past the last position, so
    // nothing is removed.
    if (from == to) to = from + 1;
    if (to <= text->GetLastPosition()) text->Remove(from, to);
}

void CTagView::OnRename()
{
    // Renaming in a form means editing its name box. Derived forms with another name control
    // override GetNameCtrlID.
    if (auto* name = Control<wxTextCtrl>(GetNameCtrlID())) {
        name->SetFocus();
        name->SelectAll();
    }
}

void CTagView::OnEditCommand(UINT id)
{
    if (auto* text = dynamic_cast<wxTextCtrl*>(FindFocus())) {
        if (id == ID_EDIT_COPY)
            text->Copy();
        else if (id == ID_EDIT_CUT)
            text->Cut();
        else
            text->Paste();
        return;
    }
    // With the focus outside a text box the command is meant for the item, so it is posted to the
    // tree.
    if (IViewFrame* frame = ViewFrameOf(this)) frame->PostToTree(id);
}

void CTagView::OnUpdateEditCommand(wxUpdateUIEvent& event, UINT id)
{
    if (auto* text = dynamic_cast<wxTextCtrl*>(FindFocus())) {
        // By the text's own state: asking the desktop's clipboard on every
        // update would wait on its owner.
        long from = 0, to = 0;
        text->GetSelection(&from, &to);
        const bool editable = !text->HasFlag(wxTE_READONLY);
        // Paste needs an editable box, Copy a selection, and Cut both. In a read-only box with
        // text selected, Copy is on while Cut and Paste are off.
        event.Enable(id == ID_EDIT_PASTE ? editable : (from != to && (id == ID_EDIT_COPY || editable)));
        return;
    }
    CTagItem* item = GetItem();
    event.Enable(id == ID_EDIT_PASTE ? GetDocument().CanPaste(item) : GetDocument().CanCopyItem(item));
}

} // namespace configapp
