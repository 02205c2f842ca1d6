// What the form tests share: a configurator on a copy of the template with
// its document's read-only state switchable, items made through the
// document, the form of the current item, and user input to its controls.
#pragma once

#include <string>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/app/views/forms/CTagView.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/ValueTypes.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configapp::test {

class CSwitchableDoc final : public configdoc::CVelmoraConfiguratorDoc {
public:
    bool readOnly = false;
    bool IsReadOnly() override { return readOnly || CVelmoraConfiguratorDoc::IsReadOnly(); }
};

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        configdb::SetRegistryCompanyKey("Veltrix");
        configdb::SetServerProfileName(configdb::kServerProfileName);
        m_path = m_dir.File("plant.mdb");
        configdbtest::WriteTemplate(m_path);
        App().SetOemEdition(false);
        EXPECT_TRUE(App().InitInstance({m_path}));
        Settle();
        m_frame = App().GetMainFrame();
        m_frame->SetSize(1100, 800);
        Settle();
    }
    void TearDown() override
    {
        if (CMainFrame* frame = App().GetMainFrame()) frame->Close();
        App().ShutDown();
        App().SetOemEdition(false);
    }
    CSwitchableDoc& Doc() { return static_cast<CSwitchableDoc&>(*App().GetDocument()); }

    // A child level of the virtual root by its table.
    configdb::CTagLevel* RootLevel(const char* table)
    {
        configdb::CRootLevel* root = Doc().GetRootLevel();
        if (!root || !Doc().LoadLevelChildren(root)) return nullptr;
        for (const auto& level : root->GetLevels())
            if (level->GetTable()->GetOwnName() == table && Doc().LoadLevelChildren(level->AsLevel()))
                return level->AsLevel();
        return nullptr;
    }
    // A new item under parent, named, with the values, stored.
    configdb::CTagItem* Add(configdb::CTagItem* parent, UINT type, const char* name,
                            const std::vector<std::pair<const char*, CComVariant>>& values = {})
    {
        configdb::CTagItem* item = Doc().InsertItem(parent, type);
        if (item == nullptr) return nullptr;
        EXPECT_TRUE(Doc().SetItemName(item, name));
        for (const auto& [column, value] : values) EXPECT_TRUE(Doc().SetItemValue(item, column, value, true)) << column;
        EXPECT_TRUE(Doc().SaveItem(item)) << Doc().GetLastErrorText();
        return item;
    }
    configdb::CTagItem* AddDataItem(const char* name,
                                    const std::vector<std::pair<const char*, CComVariant>>& values = {})
    {
        if (m_device == nullptr) m_device = AddDevice(Doc(), "D1");
        return Add(m_device, 203, name, values);
    }
    // Makes the item current and returns its form.
    template <class T = CTagView> T* Show(configdb::CTagItem* item)
    {
        EXPECT_NE(item, nullptr);
        if (item == nullptr) return nullptr;
        EXPECT_TRUE(Doc().SetCurrentItem(item->GetHandle(), nullptr));
        Settle();
        return Form<T>();
    }
    template <class T = CTagView> T* Form()
    {
        CViewChanger& right = m_frame->GetRightSplitter();
        for (int row = 0; row < right.GetRowCount(); ++row)
            if (auto* form = dynamic_cast<T*>(right.GetPaneView(row)); form && form->IsShown()) return form;
        ADD_FAILURE() << "no form shown";
        return nullptr;
    }
    std::string Stored(configdb::CTagItem* item, const char* column)
    {
        CComVariant value;
        Doc().GetItemValueByName(item, column, value, true);
        if (value.vt == VT_EMPTY || value.vt == VT_NULL) return "";
        configdb::TryCoerceVariant(value, VT_BSTR);
        return configdb::VariantText(value);
    }

    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    ::test::CTempDir m_dir;
    CDialogAnswers m_answers;
    std::string m_path;
    CMainFrame* m_frame = nullptr;
    CDocumentFactoryScope m_factory{[](bool) { return std::make_unique<CSwitchableDoc>(); }};
    configdb::CTagItem* m_device = nullptr;
};

template <class T> T* Ctl(wxWindow* form, UINT id)
{
    auto* control = dynamic_cast<T*>(form->FindWindow(int(id)));
    EXPECT_NE(control, nullptr) << id;
    return control;
}
inline std::string Text(wxWindow* form, UINT id)
{
    return Ctl<wxTextCtrl>(form, id)->GetValue().utf8_string();
}
inline bool Enabled(wxWindow* form, UINT id)
{
    return form->FindWindow(int(id))->IsEnabled();
}
inline bool Checked(wxWindow* form, UINT id)
{
    return Ctl<wxCheckBox>(form, id)->GetValue();
}
inline bool Selected(wxWindow* form, UINT id)
{
    return Ctl<wxRadioButton>(form, id)->GetValue();
}

// Typing at the end of the text (replace: the whole text first).
inline void Type(wxWindow* form, UINT id, const std::string& text, bool replace = false)
{
    auto* edit = Ctl<wxTextCtrl>(form, id);
    edit->SetFocus();
    if (replace)
        edit->SelectAll();
    else
        edit->SetInsertionPointEnd();
    edit->WriteText(wxString::FromUTF8(text));
    Settle();
}

// A click as the control reports it.
inline void Click(wxWindow* form, UINT id)
{
    wxWindow* control = form->FindWindow(int(id));
    ASSERT_NE(control, nullptr) << id;
    wxEventType type = wxEVT_BUTTON;
    int value = 0;
    if (auto* box = dynamic_cast<wxCheckBox*>(control)) {
        box->SetValue(!box->GetValue());
        type = wxEVT_CHECKBOX;
        value = box->GetValue();
    } else if (auto* radio = dynamic_cast<wxRadioButton*>(control)) {
        radio->SetValue(true);
        type = wxEVT_RADIOBUTTON;
        value = 1;
    }
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(value);
    control->ProcessWindowEvent(event);
    Settle();
}

// A click of the mouse on the control's left part.
inline void MouseClick(wxWindow* form, UINT id)
{
    wxWindow* control = form->FindWindow(int(id));
    ASSERT_NE(control, nullptr) << id;
    control->GetParent()->Raise();
    Settle();
    const wxRect rect = control->GetScreenRect();
    wxUIActionSimulator simulator;
    simulator.MouseMove(rect.x + 8, rect.y + rect.height / 2);
    Settle();
    simulator.MouseClick();
    Settle();
}

inline void Choose(wxWindow* form, UINT id, const std::string& text)
{
    auto* choice = Ctl<wxChoice>(form, id);
    const int index = choice->FindString(wxString::FromUTF8(text));
    ASSERT_NE(index, wxNOT_FOUND) << text;
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    choice->ProcessWindowEvent(event);
    Settle();
}

inline void Press(wxWindow* form, UINT commandId)
{
    Click(form, UINT(WxId(commandId)));
}

} // namespace configapp::test
