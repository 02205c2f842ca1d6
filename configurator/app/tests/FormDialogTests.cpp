// The multiply dialog as the document's Multiply command opens it, and the
// data item's additional-properties dialog from its form.
#include "configurator/app/CWxConfigUI.h"
#include "configurator/app/tests/FormTestSupport.h"
#include "configurator/app/views/forms/CDataItemView.h"

namespace configapp {
namespace {

using namespace test;
using configdb::CTagItem;

// The file dialog answered with a chosen path.
class CChosenFile : public CWxConfigUI {
public:
    explicit CChosenFile(std::string path) : m_path(std::move(path)), m_former(configuiseam::SetConfigUI(this)) {}
    ~CChosenFile() override { configuiseam::SetConfigUI(m_former); }
    bool OpenFileDialog(std::string& path, const std::vector<configuiseam::CFileDialogFilter>& types) override
    {
        for (const auto& type : types) filters += (filters.empty() ? "" : "|") + type.description;
        path = m_path;
        return true;
    }
    std::string filters;

private:
    std::string m_path;
    configuiseam::IConfigUI* m_former;
};

class FormDialogs : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        auto& options = configdb::GetMultiplyOptions();
        options.m_FirstNumber = 1;
        options.m_NumberOfDecPlaces = 3;
        options.m_NumberOfItems = 1;
        configdb::GetConfiguratorOptions().m_MultiplyDlg_AddrInc = 1;
    }
    // Enters the texts into the dialog's fields and presses the button.
    static void Fill(wxDialog& dialog, const std::vector<std::pair<UINT, std::string>>& fields, int button)
    {
        for (const auto& [id, text] : fields) Ctl<wxTextCtrl>(&dialog, id)->ChangeValue(wxString::FromUTF8(text));
        wxCommandEvent press(wxEVT_BUTTON, button);
        press.SetEventObject(dialog.FindWindow(button));
        dialog.FindWindow(button)->ProcessWindowEvent(press);
    }
};

TEST_F(FormDialogs, MultiplyShowsTheAddressAndKeepsOnlyAcceptedInput)
{
    CTagItem* item = AddDataItem("Tag1", {{"StartingAddress", CComVariant(100)}});
    Show(item);
    std::map<UINT, std::string> shown;
    bool subtreeShown = true;
    std::vector<std::string> messagesWhileOpen;
    // 0 items is refused in the dialog; then Cancel.
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        for (UINT id : {1021u, 1022u, 1023u, 1024u, 1052u, 1053u})
            shown[id] = Ctl<wxTextCtrl>(&dialog, id)->GetValue().utf8_string();
        subtreeShown = dialog.FindWindow(1027)->IsShown();
        Fill(dialog, {{1024, "0"}}, wxID_OK);
        messagesWhileOpen = m_answers.messages;
        EXPECT_TRUE(dialog.IsModal());
        dialog.EndModal(wxID_CANCEL);
    });
    Doc().OnMultiply(nullptr);
    Settle();
    EXPECT_EQ(shown[1021], "Tag1");
    EXPECT_EQ(shown[1052], "100");
    EXPECT_EQ(shown[1053], "1");
    EXPECT_EQ(shown[1022], "1");
    EXPECT_EQ(shown[1023], "3");
    EXPECT_EQ(shown[1024], "1");
    EXPECT_FALSE(subtreeShown);
    ASSERT_EQ(messagesWhileOpen.size(), 1u);
    EXPECT_EQ(messagesWhileOpen[0], "Number of items:\nPlease enter an integer between 1 and 100000.");
    EXPECT_EQ(configdb::GetMultiplyOptions().m_NumberOfItems, 1);

    // OK with valid input keeps it for the next dialog.
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        Fill(dialog, {{1021, "Copy"}, {1022, "5"}, {1023, "2"}, {1024, "2"}, {1053, "4"}}, wxID_OK);
    });
    Doc().OnMultiply(nullptr);
    Settle();
    EXPECT_EQ(configdb::GetMultiplyOptions().m_FirstNumber, 5);
    EXPECT_EQ(configdb::GetMultiplyOptions().m_NumberOfDecPlaces, 2);
    EXPECT_EQ(configdb::GetMultiplyOptions().m_NumberOfItems, 2);
    EXPECT_EQ(configdb::GetConfiguratorOptions().m_MultiplyDlg_AddrInc, 4);
    CTagItem* copy = Doc().FindChildItem(m_device->AsLevel(), "DataItemsRoot", "Copy06");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Stored(copy, "StartingAddress"), "104");

    m_answers.ThenAnswer([&](wxDialog& dialog) {
        for (UINT id : {1022u, 1023u, 1024u, 1053u}) shown[id] = Ctl<wxTextCtrl>(&dialog, id)->GetValue().utf8_string();
        dialog.EndModal(wxID_CANCEL);
    });
    Show(item);
    Doc().OnMultiply(nullptr);
    Settle();
    EXPECT_EQ(shown[1022], "5");
    EXPECT_EQ(shown[1023], "2");
    EXPECT_EQ(shown[1024], "2");
    EXPECT_EQ(shown[1053], "4");
}

TEST_F(FormDialogs, MultiplyOfALevelOffersItsSubtree)
{
    CTagItem* device = AddDevice(Doc(), "D1");
    Show(device);
    bool subtreeShown = false, checked = false;
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        subtreeShown = dialog.FindWindow(1027)->IsShown();
        checked = Ctl<wxCheckBox>(&dialog, 1027)->GetValue();
        EXPECT_EQ(dialog.FindWindow(1052), nullptr);
        dialog.EndModal(wxID_CANCEL);
    });
    Doc().OnMultiply(nullptr);
    Settle();
    EXPECT_TRUE(subtreeShown);
    EXPECT_TRUE(checked);
}

// Multiply chosen while the form is the active view reaches the tree view,
// which multiplies the current item; a read-only database disables it.
TEST_F(FormDialogs, MultiplyFromTheMenuWorksOnTheCurrentItem)
{
    CTagItem* item = AddDataItem("Tag1");
    m_frame->SetActiveView(Show(item));
    ASSERT_NE(m_frame->GetActiveView(), m_frame->GetTreeView());
    ASSERT_TRUE(IsEnabled(*m_frame, ID_EDIT_MULTIPLY));
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        EXPECT_EQ(Ctl<wxTextCtrl>(&dialog, 1021)->GetValue(), "Tag1");
        Fill(dialog, {{1021, "Copy"}, {1024, "2"}}, wxID_OK);
    });
    RunCommand(*m_frame, ID_EDIT_MULTIPLY);
    EXPECT_TRUE(PumpUntil([&] { return m_answers.PendingActions() == 0; }));
    Settle();
    for (const char* name : {"Copy001", "Copy002"})
        EXPECT_NE(Doc().FindChildItem(m_device->AsLevel(), "DataItemsRoot", name), nullptr) << name;

    Doc().readOnly = true;
    EXPECT_FALSE(IsEnabled(*m_frame, ID_EDIT_MULTIPLY));
}

TEST_F(FormDialogs, AdditionalPropertiesBrowseCancelAndOK)
{
    CTagItem* item = AddDataItem("Tag1", {{"BMPFile", CComVariant("old.bmp")}});
    CTagView* form = Show<CDataItemView>(item);
    ASSERT_NE(form, nullptr);
    // Cancel changes nothing.
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        EXPECT_EQ(Ctl<wxTextCtrl>(&dialog, 1039)->GetValue(), "old.bmp");
        Fill(dialog, {{1039, "new.bmp"}}, wxID_CANCEL);
    });
    Click(form, 1045);
    EXPECT_FALSE(Doc().IsModified());

    // OK marks the form modified even without a change; Apply stores.
    m_answers.ThenAnswer([&](wxDialog& dialog) { Fill(dialog, {{1037, "bar"}}, wxID_OK); });
    Click(form, 1045);
    PumpUntil([&] { return Doc().IsModified(); }, std::chrono::seconds(5));
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_TRUE(Enabled(form, WxId(ID_FORM_APPLY)));
    Press(form, ID_FORM_APPLY);
    EXPECT_EQ(Stored(item, "EUUnits"), "bar");
    EXPECT_EQ(Stored(item, "BMPFile"), "old.bmp");

    // Browse fills the full path, which OK refuses beyond 50 characters.
    const std::string path = "/" + std::string(60, 'd') + "/alarm.wav";
    CChosenFile chosen(path);
    std::string shown;
    std::vector<std::string> messages;
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        wxCommandEvent browse(wxEVT_BUTTON, 1045);
        browse.SetEventObject(dialog.FindWindow(1045));
        dialog.FindWindow(1045)->ProcessWindowEvent(browse);
        shown = Ctl<wxTextCtrl>(&dialog, 1041)->GetValue().utf8_string();
        Fill(dialog, {}, wxID_OK);
        messages = m_answers.messages;
        dialog.EndModal(wxID_CANCEL);
    });
    Click(form, 1045);
    EXPECT_EQ(chosen.filters, "Sound files (*.*)");
    EXPECT_EQ(shown, path);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Sound file:\nPlease enter no more than 50 characters.");
}

} // namespace
} // namespace configapp
