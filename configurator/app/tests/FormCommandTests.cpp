// What reaches a form besides typing, with the tree pane beside it: drops
// (the drop target's steps driven directly, as no X drag is synthesized),
// Cut, Copy and Paste on the focused text or else on the current item
// through the tree, the context menu's "New" list, and the form's icon.
#include <map>

#include <wx/statbmp.h>

#include "configurator/app/tests/DragTestSupport.h"
#include "configurator/app/tests/FormTestSupport.h"
#include "configurator/app/views/dragdrop/CDropTarget.h"

namespace configapp {
namespace {

using namespace test;
using configdb::CTagItem;
using Support = configdoc::CDragDropScrollSupport;

class FormCommands : public FormFixture {
protected:
    // The names of the level's child levels.
    std::vector<std::string> Folders(CTagItem* level)
    {
        std::vector<std::string> names;
        if (level == nullptr || level->AsLevel() == nullptr || !Doc().LoadLevelChildren(level->AsLevel())) return names;
        for (const auto& child : level->AsLevel()->GetLevels()) names.push_back(child->GetName());
        return names;
    }
    bool CommandEnabled(UINT id)
    {
        wxUpdateUIEvent update(WxId(id));
        update.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(update);
        return update.GetEnabled();
    }
    // A command from the menu while the form is the active view, and what
    // it posted.
    void Run(CTagView* form, UINT id)
    {
        m_frame->SetActiveView(form);
        RunCommand(*m_frame, id);
        Settle();
    }
};

TEST_F(FormCommands, OnlyARightButtonDropReachesTheCurrentItem)
{
    CTagItem* d1 = AddDevice(Doc(), "D1");
    CTagItem* d2 = AddDevice(Doc(), "D2");
    CTagItem* folder = Add(d2, kFolderType, "F1");
    CTagItem* tag = Add(d2, kDataItemType, "Tag1");
    ASSERT_TRUE(d1 && folder && tag);
    CTagView* form = Show(d1);
    ASSERT_NE(form, nullptr);
    CDropTarget& target = form->GetFormDropTarget();
    CComPtr<IDataObject> source = Doc().CreateDragSource({folder});
    const wxPoint point(30, 30);

    // While dragging the form offers nothing, with the left button or Ctrl.
    EXPECT_EQ(target.DragEnter(source, true, false, point, false), Support::DROPEFFECT_NONE);
    EXPECT_EQ(form->GetLastScrollCode(), UINT(Support::SCROLL_NONE));
    EXPECT_EQ(target.DragOver(point, true), Support::DROPEFFECT_NONE);
    EXPECT_EQ(target.ChooseDropEffect(point), Support::DROPEFFECT_NONE);

    // With the right button the menu asks, Cancel its default.
    std::vector<std::string> shown;
    UINT answer = Support::ID_DROP_CANCEL;
    target.SetMenuRunner([&](wxWindow&, const std::vector<configdoc::CDropMenuItem>& items, const wxPoint&) {
        shown.clear();
        for (const auto& item : items) shown.push_back(item.text + (item.isDefault ? "*" : ""));
        return answer;
    });
    target.DragEnter(source, true, true, point, false);
    EXPECT_EQ(target.ChooseDropEffect(point), Support::DROPEFFECT_NONE);
    EXPECT_EQ(shown, (std::vector<std::string>{"&Move Here", "&Copy Here", "", "Cancel*"}));
    EXPECT_TRUE(Folders(d1).empty());

    answer = Support::ID_DROP_COPY;
    target.DragEnter(source, true, true, point, false);
    const DWORD effect = target.ChooseDropEffect(point);
    ASSERT_EQ(effect, Support::DROPEFFECT_COPY);
    EXPECT_EQ(target.PerformDrop(DeliverDrag(source), point, effect), Support::DROPEFFECT_COPY);
    EXPECT_EQ(Folders(d1), std::vector<std::string>{"F1"});
    EXPECT_EQ(Folders(d2), std::vector<std::string>{"F1"});

    // A data item takes no drop.
    CTagView* tagForm = Show(tag);
    ASSERT_NE(tagForm, nullptr);
    EXPECT_EQ(tagForm->GetFormDropTarget().PerformDrop(DeliverDrag(source), point, Support::DROPEFFECT_COPY),
              Support::DROPEFFECT_NONE);
    EXPECT_EQ(Folders(d2), std::vector<std::string>{"F1"});
}

TEST_F(FormCommands, EditCommandsTakeTheTextOrElseTheItemThroughTheTree)
{
    CTagItem* d1 = AddDevice(Doc(), "D1");
    CTagItem* d2 = AddDevice(Doc(), "D2");
    CTagItem* folder = Add(d1, kFolderType, "F1");
    ASSERT_TRUE(d1 && d2 && folder);
    ASSERT_NE(m_frame->GetTreeView(), nullptr);
    CTagView* form = Show(folder);
    ASSERT_NE(form, nullptr);

    // In the name box: the text, and the item stays as it is.
    auto* name = Ctl<wxTextCtrl>(form, IDC_FORM_NAME);
    name->SetFocus();
    name->SelectAll();
    Settle();
    EXPECT_TRUE(CommandEnabled(ID_EDIT_CUT));
    Run(form, ID_EDIT_CUT);
    EXPECT_EQ(Text(form, IDC_FORM_NAME), "");
    EXPECT_FALSE(folder->IsCut());
    EXPECT_FALSE(CommandEnabled(ID_EDIT_COPY)); // nothing selected now
    Press(form, ID_FORM_RESET);
    EXPECT_EQ(Text(form, IDC_FORM_NAME), "F1");

    // Elsewhere: the current item, cut through the tree view.
    form->FindWindow(WxId(ID_FORM_ADD_NEW))->SetFocus();
    Settle();
    EXPECT_TRUE(CommandEnabled(ID_EDIT_CUT));
    Run(form, ID_EDIT_CUT);
    EXPECT_TRUE(folder->IsCut());

    // Pasted onto the other device through its form.
    CTagView* deviceForm = Show(d2);
    ASSERT_NE(deviceForm, nullptr);
    deviceForm->FindWindow(WxId(ID_FORM_ADD_NEW))->SetFocus();
    Settle();
    EXPECT_TRUE(CommandEnabled(ID_EDIT_PASTE));
    Run(deviceForm, ID_EDIT_PASTE);
    EXPECT_EQ(Folders(d2), std::vector<std::string>{"F1"});
}

TEST_F(FormCommands, TheContextMenuListsWhatCanBeInsertedAndNewInserts)
{
    CTagItem* d1 = AddDevice(Doc(), "D1");
    CTagView* form = Show(d1);
    ASSERT_NE(form, nullptr);
    Settle();

    // The menu pops up on the screen; Esc closes it.
    test::CEscapeTheMenu escape;
    wxContextMenuEvent open(wxEVT_CONTEXT_MENU, form->GetId(), wxDefaultPosition);
    open.SetEventObject(form);
    form->ProcessWindowEvent(open);
    Settle();

    const CDMInsertList& insert = form->GetInsertMenu();
    ASSERT_NE(insert.GetPopup(), nullptr);
    // Its entries carry ids of their own; the type ids are their keys.
    std::map<UINT, UINT> commands; // type id -> command id
    for (UINT id : insert.GetCommandIds()) {
        UINT key = 0;
        if (insert.LookupData(id, key)) commands[key] = id;
    }
    EXPECT_EQ(commands.count(kFolderType), 1u);
    ASSERT_EQ(commands.count(kDataItemType), 1u);
    EXPECT_EQ(insert.GetPopup()->GetMenuItemCount(), commands.size());

    // "New" of a data item: a new, unstored item under the device, shown.
    ASSERT_TRUE(CommandEnabled(commands[kDataItemType]));
    Run(form, commands[kDataItemType]);
    CTagItem* created = Doc().GetDatabase().FindItem(Doc().GetCurrentItem());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetParent(), d1);
    EXPECT_EQ(created->GetTypeID(), kDataItemType);
    EXPECT_EQ(created->GetEditState(), configdb::EDIT_NEW);
}

TEST_F(FormCommands, TheIconShowsWhenTheTableOrTheItemHasAnImage)
{
    auto icon = [](CTagView* form) { return Ctl<wxStaticBitmap>(form, UINT(WxId(IDC_FORM_ICON)))->GetBitmap(); };
    m_device = AddDevice(Doc(), "D1");
    CTagView* form = Show(m_device);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(icon(form).IsOk());
    EXPECT_EQ(icon(form).GetSize(), form->FromDIP(wxSize(32, 32)));

    // Data items have no table image of their own: the item's type or a
    // table of the same form gives it.
    form = Show(AddDataItem("Tag1", {{"ModbusType", CComVariant(3)}}));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(icon(form).IsOk());
}

} // namespace
} // namespace configapp
