// The tree pane's fixture: the configurator's window on a fresh template
// database, and the steps a user takes on its tree.
#pragma once

#include <wx/settings.h>
#include <wx/uiaction.h>
#include "configurator/app/common/ItemPictures.h"
#include "configurator/document/CListSortSupport.h"
#include "configurator/document/COPCDocument.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/app/tests/DragTestSupport.h"
#include "configurator/app/views/dragdrop/CDragImage.h"
#include "configurator/app/views/tree/COPCTreeView.h"
#include "configurator/database/CTransactionOb.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configapp {

using configdb::CTagItem;
using configdb::CTagLevel;
using Support = configdoc::CDragDropScrollSupport;
using test::kDataItemType;
using test::kFolderType;

// Tests work between Start and Stop, which SetUp and TearDown call. A test may also call the pair
// itself to reopen the same database file; item pointers and node ids from before a Stop must then
// be looked up again.
class TreeView : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::App();
        // The template must be on disk before Start opens it.
        m_path = m_dir.File("plant.mdb");
        configdbtest::WriteTemplate(m_path);
        Start();
    }
    void TearDown() override { Stop(); }
    void Start()
    {
        ASSERT_TRUE(test::App().InitInstance({m_path}));
        test::Settle();
        ASSERT_NE(Tree(), nullptr);
    }
    void Stop()
    {
        // The frame may be missing when the start failed; otherwise it is closed before the
        // application shuts down.
        if (CMainFrame* frame = test::App().GetMainFrame()) frame->Close();
        test::App().ShutDown();
    }
    configdoc::COPCDocument& Doc() { return *test::App().GetDocument(); }
    CMainFrame& Frame() { return *test::App().GetMainFrame(); }
    // Null when the pane is not a COPCTreeView. Start asserts against that once, so the other
    // helpers use the result unchecked.
    COPCTreeView* Tree() { return dynamic_cast<COPCTreeView*>(Frame().GetTreeView()); }
    CItemTreeCtrl& Ctrl() { return Tree()->GetTree(); }
    CTagLevel* Space() { return test::AddressSpace(Doc()); }
    CTagItem* Add(CTagItem* parent, UINT type, const std::string& name)
    {
        CTagItem* item = Doc().InsertItem(parent, type);
        EXPECT_NE(item, nullptr);
        // EXPECT does not leave the function, so a refused insert has to return here before the
        // item is used.
        if (item == nullptr) return nullptr;
        EXPECT_TRUE(Doc().SetItemName(item, name));
        EXPECT_TRUE(Doc().SaveItem(item));
        test::Settle();
        return item;
    }
    CTagItem* AddDevice(const std::string& name) { return test::AddDevice(Doc(), name.c_str()); }
    wxTreeItemId Node(CTagItem* item) { return item ? Tree()->FindNode(item->GetHandle()) : wxTreeItemId(); }
    // The node shown, its parents opened.
    wxTreeItemId Shown(CTagItem* item)
    {
        Tree()->SelectItemByHandle(item->GetHandle());
        test::Settle();
        return Node(item);
    }
    // Selected as the user selects it: the document's current item.
    wxTreeItemId Select(CTagItem* item)
    {
        // Showing the node selects it in the tree; the document's current item is set separately
        // below.
        const wxTreeItemId node = Shown(item);
        EXPECT_TRUE(Doc().SetCurrentItem(item->GetHandle(), nullptr));
        test::Settle();
        return node;
    }
    std::vector<std::string> ChildTexts(const wxTreeItemId& parent)
    {
        std::vector<std::string> texts;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = Ctrl().GetFirstChild(parent, cookie); child.IsOk();
             child = Ctrl().GetNextChild(parent, cookie))
            texts.push_back(Ctrl().GetItemText(child).utf8_string());
        return texts;
    }
    // Ctrl+R on the focused tree: the rename box once it has the keys, or
    // nullptr.
    wxTextCtrl* RenameByKey()
    {
        // The focus is awaited, not set: the caller has to give it to the tree first, or this
        // returns nullptr after five seconds.
        if (!test::PumpUntil([&] { return Ctrl().HasFocus(); }, std::chrono::seconds(5))) return nullptr;
        wxUIActionSimulator().Char('r', wxMOD_CONTROL);
        if (!test::PumpUntil([&] { return Ctrl().GetEditControl() != nullptr; }, std::chrono::seconds(10)))
            return nullptr;
        wxTextCtrl* edit = Ctrl().GetEditControl();
        // The box can exist before it has the focus, and keys sent in between would go elsewhere.
        return test::PumpUntil([&] { return edit->HasFocus(); }, std::chrono::seconds(5)) ? edit : nullptr;
    }
    // Gives the middle of the label in the tree's client coordinates: a label at (40, 60) of 30 by
    // 16 pixels gives (55, 68). A node without a rectangle, such as one in a closed level, fails
    // the test here.
    wxPoint Centre(const wxTreeItemId& node)
    {
        wxRect rect;
        EXPECT_TRUE(Ctrl().GetBoundingRect(node, rect, true));
        return rect.GetPosition() + wxSize(rect.width / 2, rect.height / 2);
    }
    // Reads the database's level, not the tree's nodes, so it also works for a closed node. Items
    // come before sublevels: a level with folder F and data item P gives P, F.
    std::vector<std::string> ChildNames(CTagItem* level)
    {
        std::vector<std::string> names;
        CTagLevel* loaded = Doc().GetDatabase().FindLevel(level->GetHandle());
        Doc().LoadLevelChildren(loaded);
        for (const auto* list : {&loaded->GetItems(), &loaded->GetLevels()})
            for (const auto& child : *list) names.push_back(child->GetName());
        return names;
    }
    unsigned long Statements() { return Doc().GetDatabase().GetSession()->GetStatementsStarted(); }

    // Declared first, so the display is asked for before the members below are built and before
    // SetUp starts the application.
    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    ::test::CTempDir m_dir;
    test::CDialogAnswers m_answers;
    std::string m_path;
};

} // namespace configapp
