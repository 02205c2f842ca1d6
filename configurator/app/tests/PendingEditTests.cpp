// A form's unapplied edit while other items are stored from the tree's
// menus (a rename, a paste, a Multiply): the edit stays, and the next
// selection asks the save question, by clicks and keys as a person gives
// them, with the database file read by a second program.
#include <functional>

#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "configurator/app/tests/UserPathSupport.h"
#include "configurator/app/views/forms/CDataItemView.h"
#include "configurator/uiseam/ConfigStrings.h"

namespace configapp {
namespace {

using namespace test;

constexpr UINT kDescription = 1042;

class PendingEdit : public UserPath {
protected:
    // A right click on the item's node, Cancel to the save question, then
    // the entry of the node's menu that the key chooses (or, for a letter
    // two entries share, marks for Return).
    void ChooseFromTheNodesMenu(CTagItem* item, int key, bool thenReturn = false)
    {
        const size_t asked = m_answers.messages.size();
        m_answers.messageAnswers = {wxID_CANCEL};
        CPressInTheMenu choose(thenReturn ? WXK_RETURN : key,
                               thenReturn ? std::function<void()>([key] { wxUIActionSimulator().Char(key); })
                                          : nullptr);
        const wxTreeItemId node = Tree().FindNode(item->GetHandle());
        wxRect rect;
        ASSERT_TRUE(Tree().GetTree().GetBoundingRect(node, rect, true));
        Click(Tree().GetTree(), rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2), wxMOUSE_BTN_RIGHT);
        ASSERT_TRUE(PumpUntil([&] { return Doc().GetContextItem() == item->GetHandle(); }));
        ASSERT_GT(m_answers.messages.size(), asked);
        EXPECT_EQ(m_answers.messages[asked], configuiseam::FormatConfigString(50200, "Data Item"));
        Settle();
    }
    std::string Query(const std::string& sql) { return ShellQuery(m_path, sql); }
};

TEST_F(PendingEdit, StoringAnotherItemFromItsMenuKeepsTheFormsEditAndTheQuestion)
{
    const struct {
        const char* how;
        std::function<void(CTagItem* f1, CTagItem* f2)> store;
        const char* query;
        const char* stored;
    } cases[] = {
        {"rename",
         [this](CTagItem* f1, CTagItem*) {
             ChooseFromTheNodesMenu(f1, 'r');
             CItemTreeCtrl& tree = Tree().GetTree();
             ASSERT_TRUE(PumpUntil([&] { return tree.GetEditControl() && tree.GetEditControl()->HasFocus(); }));
             wxUIActionSimulator keys;
             keys.Text("Renamed");
             Settle();
             keys.Char(WXK_RETURN);
             ASSERT_TRUE(PumpUntil([&] { return tree.GetEditControl() == nullptr; }));
         },
         "SELECT group_concat(Name) FROM (SELECT Name FROM Folders ORDER BY Name)", "F2,Renamed"},
        {"paste",
         [this](CTagItem* f1, CTagItem* f2) {
             ChooseFromTheNodesMenu(f2, 'c');
             ChooseFromTheNodesMenu(f1, 'p');
         },
         "SELECT count(*) FROM Folders", "3"},
        {"Multiply",
         [this](CTagItem* f1, CTagItem*) {
             AnswerMultiply("2");
             ChooseFromTheNodesMenu(f1, 'm', true); // "&Monitor view" shares the letter
         },
         "SELECT count(*) FROM Folders", "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        CTagItem* device = Demo();
        CTagItem* f1 = Add(device, kFolderType, "F1");
        CTagItem* f2 = Add(device, kFolderType, "F2");
        CTagItem* edited = Doc().FindChildItem(device->AsLevel(), "DataItemsRoot", "Cnt001");
        CTagItem* third = Doc().FindChildItem(device->AsLevel(), "DataItemsRoot", "Cnt009");
        ASSERT_NE(edited, nullptr);
        ASSERT_NE(third, nullptr);
        ClickNode(edited);
        ASSERT_EQ(Doc().GetCurrentItem(), edited->GetHandle());
        auto* form = Form<CDataItemView>();
        ASSERT_NE(form, nullptr);
        // Focused as a click focuses it; the keys are typed.
        Ctl<wxTextCtrl>(form, kDescription)->SetFocus();
        ASSERT_TRUE(PumpUntil([&] { return form->FindWindow(int(kDescription))->HasFocus(); }));
        wxUIActionSimulator().Text("Pump");
        ASSERT_TRUE(PumpUntil([&] { return Text(form, kDescription) == "Pump"; }));
        ASSERT_TRUE(Tree().GetTree().IsBold(Tree().FindNode(edited->GetHandle())));

        c.store(f1, f2);
        EXPECT_TRUE(PumpUntil([&] { return Query(c.query) == c.stored; })) << Query(c.query);
        // The form still holds its edit, unapplied and marked.
        EXPECT_EQ(Text(form, kDescription), "Pump");
        EXPECT_TRUE(Enabled(form, WxId(ID_FORM_APPLY)));
        EXPECT_TRUE(Tree().GetTree().IsBold(Tree().FindNode(edited->GetHandle())));
        EXPECT_EQ(Query("SELECT Description FROM DataItemsRoot WHERE Name = 'Cnt001'"), "");

        // A third node: the question, and Yes stores the edit.
        m_answers.messages.clear();
        m_answers.messageAnswers = {wxID_YES};
        ClickNode(third);
        ASSERT_EQ(m_answers.messages.size(), 1u);
        EXPECT_EQ(m_answers.messages[0], configuiseam::FormatConfigString(50200, "Data Item"));
        EXPECT_EQ(Doc().GetCurrentItem(), third->GetHandle());
        EXPECT_EQ(Query("SELECT Description FROM DataItemsRoot WHERE Name = 'Cnt001'"), "Pump");
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace configapp
