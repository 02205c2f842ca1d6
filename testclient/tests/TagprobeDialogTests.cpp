// Tagprobe's dialogs as a user meets them, under the test's Xvfb display,
// against an in-process DA server whose interfaces the test chooses.
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/treectrl.h>

#include "platform/testsupport/CTestStateDir.h"
#include "testclient/AddItemDlg.h"
#include "testclient/CMainFrame.h"
#include "testclient/GroupParamsDlg.h"
#include "testclient/SelectServerDlg.h"
#include "testclient/ServerStatusDlg.h"
#include "testclient/document/ClientStrings.h"
#include "testclient/document/tests/FakeDaServer.h"
#include "testclient/tests/GuiTestSupport.h"

namespace testclient {
namespace {

using gui::Click;
using gui::RunCommand;

// Drives the main frame's menu commands and works the dialogs they open, with a fake server in the
// same process behind them. A test first queues an answer with ThenAnswer, then calls RunCommand,
// which opens the modal dialog; the session's handler runs the queued lambda on it and cancels it
// if it is still open. The answer must be queued before the command, since a dialog without one
// counts as a failure. Afterwards the tests look at the list view, the fake's recorded calls and
// the session's messages.
std::vector<std::string> Leaves(AddItemDlg& add)
{
    std::vector<std::string> leaves;
    for (unsigned i = 0; i < add.Leaves()->GetCount(); ++i) leaves.push_back(add.Leaves()->GetString(i).utf8_string());
    return leaves;
}

// Looks at the direct children of parent only, so "Sub" is found under "Dev" but not under the
// root. Without a match the returned id is invalid, which callers test with IsOk().
wxTreeItemId Child(wxTreeCtrl& tree, const wxTreeItemId& parent, const char* name)
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree.GetFirstChild(parent, cookie); item.IsOk(); item = tree.GetNextChild(parent, cookie))
        if (tree.GetItemText(item) == name) return item;
    return {};
}

// Gives each test a registered fake server and a shown main frame, not yet connected.
class TagprobeDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_fake = std::make_unique<fake::CFakeRegistration>();
        m_frame = new CMainFrame;
        m_frame->Show();
    }
    void TearDown() override
    {
        // The frame goes before the fake registration it may still be connected to, and before
        // m_gui's destructor, which closes the COM apartment.
        delete m_frame;
        m_fake.reset();
    }

    void Connect()
    {
        // A failed ASSERT in this lambda only leaves the lambda; the session then cancels the
        // dialog, and the IsConnected check below fails too.
        m_gui.ThenAnswer([](wxDialog& dialog) {
            auto& select = dynamic_cast<SelectServerDlg&>(dialog);
            ASSERT_EQ(select.Servers()->GetCount(), 1u);
            EXPECT_EQ(select.Servers()->GetSelection(), 0); // the first entry is chosen
            Click(select, wxID_OK);
        });
        RunCommand(*m_frame, ID_OPC_CONNECT);
        ASSERT_TRUE(m_frame->Document().IsConnected());
    }

    // Members are built in this order: the display and the state directory must exist before m_gui
    // starts wx and COM.
    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    gui::CGuiSession m_gui;
    std::unique_ptr<fake::CFakeRegistration> m_fake;
    CMainFrame* m_frame = nullptr;
};

TEST_F(TagprobeDialogTest, AddItemBrowsesWithTheFilterMemberAndTheRequestedType)
{
    Connect();
    m_gui.ThenAnswer([this](wxDialog& dialog) {
        auto& add = dynamic_cast<AddItemDlg&>(dialog);
        wxTreeCtrl& tree = *add.Branches();
        const wxTreeItemId dev = Child(tree, tree.GetRootItem(), "Dev");
        ASSERT_TRUE(dev.IsOk());
        EXPECT_TRUE(Child(tree, dev, "Sub").IsOk());
        EXPECT_EQ(tree.GetSelection(), dev); // the first branch, with its leaves listed
        EXPECT_EQ(Leaves(add), (std::vector<std::string>{"Count", "Level", "Sine"}));
        EXPECT_TRUE(add.TypeButton(VT_EMPTY)->GetValue());
        EXPECT_EQ(add.Filter()->GetValue(), "*");

        // A typed filter stays in its field until OK: browsing goes on with "*".
        add.Filter()->ChangeValue("C*");
        // Moving the selection to "Sub" and back makes the dialog list the leaves again, so a
        // filter wrongly taken from the field would show here: "C*" would leave only "Count".
        tree.SelectItem(Child(tree, dev, "Sub"));
        EXPECT_EQ(Leaves(add), std::vector<std::string>{"Flag"});
        tree.SelectItem(dev);
        EXPECT_EQ(Leaves(add), (std::vector<std::string>{"Count", "Level", "Sine"}));

        wxRadioButton& dbl = *add.TypeButton(VT_R8);
        dbl.SetValue(true);
        // SetValue changes the button without sending an event, so the click is built and sent by
        // hand to make the dialog browse again. With VT_R8 requested, "Count" drops out of the
        // list.
        wxCommandEvent clicked(wxEVT_RADIOBUTTON, dbl.GetId());
        clicked.SetEventObject(&dbl);
        dbl.GetEventHandler()->ProcessEvent(clicked);
        EXPECT_EQ(Leaves(add), (std::vector<std::string>{"Level", "Sine"}));

        const int sine = add.Leaves()->FindString("Sine");
        add.Leaves()->SetSelection(sine);
        // SetSelection sends no event either; this one carries the row's index, and the dialog
        // answers it by filling in the full item id.
        wxCommandEvent chosen(wxEVT_LISTBOX, add.Leaves()->GetId());
        chosen.SetEventObject(add.Leaves());
        chosen.SetInt(sine);
        add.Leaves()->GetEventHandler()->ProcessEvent(chosen);
        EXPECT_EQ(add.ItemName()->GetValue(), "Dev.Sine");
        // Covers the browsing done so far, including the calls made after "C*" was typed.
        for (const auto& filter : m_fake->Server()->m_filters) EXPECT_EQ(filter, u"*");

        add.Filter()->ChangeValue("S*");
        Click(add, wxID_OK);
        EXPECT_EQ(add.Result().filter, "S*"); // read back on OK
        EXPECT_EQ(add.Result().requestedType, VT_R8);
        EXPECT_EQ(add.Result().itemId, "Dev.Sine");
    });
    RunCommand(*m_frame, ID_OPC_ADDITEM);
    ASSERT_EQ(m_frame->View().GetItemCount(), 1);
    EXPECT_EQ(m_frame->View().GetItemText(0, 0), "Dev.Sine");
    EXPECT_EQ(m_frame->View().GetItemText(0, 1), "0.5");
    EXPECT_TRUE(m_gui.messages.empty());
}

// Each dialog that takes typing opens with the keyboard in its first box.
TEST_F(TagprobeDialogTest, DialogsOpenWithTheKeyboardInTheirFirstBox)
{
    // Connect must come first, because it is the one command here that is run without a
    // connection.
    const struct {
        UINT command;
        int box;
    } cases[] = {
        {ID_OPC_CONNECT, SelectServerDlg::IDC_SERVERS},
        {ID_OPC_ADDITEM, AddItemDlg::IDC_ACCESS_PATH},
        {ID_OPC_GROUPPARAMETERS, GroupParamsDlg::IDC_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The first case's answer clicks no button, so its dialog is cancelled and the document
        // stays unconnected. The second case therefore connects here, and the third finds that
        // connection still in place.
        if (c.command != ID_OPC_CONNECT && !m_frame->Document().IsConnected()) Connect();
        // Reset for each case, so a dialog with no focused window gives 0 instead of the previous
        // case's id.
        int focused = 0;
        m_gui.ThenAnswer([&](wxDialog& dialog) {
            // The test's display has no window manager to activate it.
            ASSERT_TRUE(gui::PumpUntil([&] { return dialog.IsShownOnScreen(); }, std::chrono::seconds(20)));
            dialog.Raise();
            ASSERT_TRUE(gui::PumpUntil([&] { return dialog.IsActive(); }, std::chrono::seconds(20)));
            if (wxWindow* focus = wxWindow::FindFocus()) focused = focus->GetId();
        });
        RunCommand(*m_frame, c.command);
        EXPECT_EQ(focused, c.box);
    }
}

TEST_F(TagprobeDialogTest, ServerWithoutBrowsingStillTakesATypedItem)
{
    m_fake->State().browsable = false;
    Connect();
    m_gui.ThenAnswer([](wxDialog& dialog) {
        auto& add = dynamic_cast<AddItemDlg&>(dialog);
        // GetChildrenCount counts all levels by default, so 0 means that the whole tree below the
        // root is empty.
        EXPECT_EQ(add.Branches()->GetChildrenCount(add.Branches()->GetRootItem()), 0u);
        EXPECT_EQ(add.Leaves()->GetCount(), 0u);
        add.ItemName()->ChangeValue("Dev.Count");
        Click(add, wxID_OK);
    });
    RunCommand(*m_frame, ID_OPC_ADDITEM);
    ASSERT_EQ(m_frame->View().GetItemCount(), 1);
    EXPECT_EQ(m_frame->View().GetItemText(0, 1), "7");
    EXPECT_TRUE(m_gui.messages.empty());
}

// Counts the SetState calls that reach the group: the refused Apply adds none, the accepted Apply
// one and OK another, so 2 in the end.
TEST_F(TagprobeDialogTest, GroupParametersApplyAndRefuseABadDeadband)
{
    Connect();
    m_gui.ThenAnswer([this](wxDialog& dialog) {
        auto& params = dynamic_cast<GroupParamsDlg&>(dialog);
        EXPECT_EQ(params.Field(GroupParamsDlg::IDC_NAME)->GetValue(), "Group one");
        EXPECT_EQ(params.Field(GroupParamsDlg::IDC_RATE)->GetValue(), "100");
        EXPECT_TRUE(params.Active()->GetValue());

        // A deadband is a percentage from 0 to 100, so 150 is refused with a message before any
        // call to the server.
        params.Field(GroupParamsDlg::IDC_DEADBAND)->ChangeValue("150");
        Click(params, wxID_APPLY);
        EXPECT_EQ(m_gui.messages.size(), 1u);
        EXPECT_EQ(m_fake->Group()->m_setStateCalls, 0); // nothing was sent

        params.Field(GroupParamsDlg::IDC_DEADBAND)->ChangeValue("5");
        params.Field(GroupParamsDlg::IDC_RATE)->ChangeValue("20");
        params.Field(GroupParamsDlg::IDC_NAME)->ChangeValue("Fast");
        Click(params, wxID_APPLY);
        // The group was asked for 20 and granted 50; the field must show the granted rate, not the
        // typed one.
        EXPECT_EQ(params.Field(GroupParamsDlg::IDC_RATE)->GetValue(), "50"); // the revised rate
        EXPECT_EQ(m_fake->Group()->m_name, u"Fast");
        EXPECT_EQ(m_fake->Group()->m_deadband, 5.0f);
        Click(params, wxID_OK);
    });
    RunCommand(*m_frame, ID_OPC_GROUPPARAMETERS);
    EXPECT_EQ(m_fake->Group()->m_setStateCalls, 2); // Apply, then OK
}

TEST_F(TagprobeDialogTest, ServerStatusShowsUnknownStateAndNoUpdates)
{
    Connect();
    // A reference to the fake's own status, so the changes below are in place when the dialog asks
    // for it.
    OPCSERVERSTATUS& status = m_fake->Server()->m_status;
    // The named server states start at 1, so 0 matches none of them and brings up the "Unknown
    // state" text.
    status.dwServerState = OPCSERVERSTATE(0);
    // FILETIME lists the low half first. One step in the high half is 2^32 ticks of 100 ns, about
    // 429 seconds, so the current time lies about seven minutes after the start.
    status.ftStartTime = FILETIME{0, 0x01DA0000u};
    status.ftCurrentTime = FILETIME{0, 0x01DA0001u};
    // The largest DWORD must show as "0" in the bandwidth field, not as 4294967295.
    status.dwBandWidth = 0xFFFFFFFFu;
    status.dwGroupCount = 1;
    m_gui.ThenAnswer([](wxDialog& dialog) {
        auto& view = dynamic_cast<ServerStatusDlg&>(dialog);
        EXPECT_EQ(view.FieldText(ServerStatusDlg::IDC_VERSION), "2.0");
        EXPECT_EQ(view.FieldText(ServerStatusDlg::IDC_STATE), "The server is Unknown state!");
        EXPECT_EQ(view.FieldText(ServerStatusDlg::IDC_LAST), "No updates");
        EXPECT_NE(view.FieldText(ServerStatusDlg::IDC_START), "Unknown");
        EXPECT_EQ(view.FieldText(ServerStatusDlg::IDC_BANDWIDTH), "0");
        EXPECT_EQ(view.FieldText(ServerStatusDlg::IDC_GROUPS), "1");
        EXPECT_EQ(view.GetTitle(), "Fake vendor");
        Click(view, wxID_OK);
    });
    RunCommand(*m_frame, ID_OPC_SERVERSTATUS);
    EXPECT_TRUE(m_gui.messages.empty());
}

} // namespace
} // namespace testclient
