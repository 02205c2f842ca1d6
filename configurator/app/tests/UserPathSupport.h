// What the tests that drive the configurator as a person does share: a
// configurator on a fixture database (FormFixture), clicks on the tree's
// nodes and the list's rows, keys pressed, and what a second program reading
// the database file sees.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "configurator/app/tests/FormTestSupport.h"
#include "configurator/app/views/list/CDragDropListView.h"
#include "configurator/app/views/tree/COPCTreeView.h"

namespace configapp::test {

using configdb::CTagItem;
using configdb::CTagLevel;

// What a second program reading the database file with the sqlite3 shell
// prints; "busy" when the file is locked.
inline std::string ShellQuery(const std::string& path, const std::string& sql)
{
    const std::string command = std::string(SQLITE3) + " -cmd '.timeout 0' '" + path + "' \"" + sql + "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out.find("locked") != std::string::npos || out.find("busy") != std::string::npos ? "busy" : out;
}

// A key pressed as a user does, and what it sets off handled.
inline void Press(int key, int modifiers = wxMOD_NONE)
{
    wxUIActionSimulator().Char(key, modifiers);
    Settle();
}

class UserPath : public FormFixture {
protected:
    CTagLevel* Space() { return AddressSpace(Doc()); }
    COPCTreeView& Tree() { return *dynamic_cast<COPCTreeView*>(m_frame->GetTreeView()); }
    CDragDropListView* List() { return dynamic_cast<CDragDropListView*>(m_frame->GetListView()); }

    // A device "Demo" with the data items Cnt001 and Cnt009, stored.
    CTagItem* Demo()
    {
        CTagItem* device = AddDevice(Doc(), "Demo");
        Add(device, kDataItemType, "Cnt001");
        Add(device, kDataItemType, "Cnt009");
        Settle();
        return device;
    }
    static void Click(wxWindow& window, const wxPoint& client, int button = wxMOUSE_BTN_LEFT)
    {
        wxUIActionSimulator mouse;
        mouse.MouseMove(window.ClientToScreen(client));
        Settle();
        mouse.MouseClick(button);
        Settle();
    }
    // A click on the item's node in the tree, its parents opened first.
    void ClickNode(CTagItem* item)
    {
        ShowNode(item);
        CItemTreeCtrl& tree = Tree().GetTree();
        const wxTreeItemId node = Tree().FindNode(item->GetHandle());
        ASSERT_TRUE(node.IsOk());
        // A click on the selected node would start an edit of its label
        // after a while: another node is clicked first.
        if (tree.GetSelection() == node) {
            wxTreeItemId other = tree.GetNextSibling(node);
            if (!other.IsOk()) other = tree.GetPrevSibling(node);
            if (!other.IsOk()) other = tree.GetItemParent(node);
            ClickNode(other);
        }
        ClickNode(node);
    }
    void ClickNode(const wxTreeItemId& node)
    {
        wxRect rect;
        ASSERT_TRUE(Tree().GetTree().GetBoundingRect(node, rect, true));
        Click(Tree().GetTree(), rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2));
    }
    // The item's node made, its parents opened (not selected).
    void ShowNode(CTagItem* item)
    {
        if (!Tree().FindNode(item->GetHandle()).IsOk() && item->GetParent()) {
            ShowNode(item->GetParent());
            Tree().GetTree().Expand(Tree().FindNode(item->GetParent()->GetHandle()));
            Settle();
        }
        if (const wxTreeItemId node = Tree().FindNode(item->GetHandle()); node.IsOk())
            Tree().GetTree().EnsureVisible(node);
        Settle();
    }
    // The list's row that shows the name; -1 for none.
    long RowOf(const std::string& name)
    {
        wxListCtrl& list = List()->GetList();
        for (long row = 0; row < list.GetItemCount(); ++row)
            if (list.GetItemText(row).utf8_string() == name) return row;
        return -1;
    }
    // A click on the row's name in the list.
    void ClickRow(const std::string& name, int button = wxMOUSE_BTN_LEFT)
    {
        ASSERT_NE(List(), nullptr);
        const long row = RowOf(name);
        ASSERT_GE(row, 0) << name;
        wxRect rect;
        ASSERT_TRUE(List()->GetList().GetItemRect(row, rect, wxLIST_RECT_LABEL));
        Click(List()->GetList(), wxPoint(rect.x + 12, rect.y + rect.height / 2), button);
    }
    std::vector<std::string> ChildNames(CTagItem* item)
    {
        std::vector<std::string> names;
        if (CTagLevel* level = Doc().GetDatabase().FindLevel(item->GetHandle());
            level && Doc().LoadLevelChildren(level))
            for (const auto& child : level->GetItems()) names.push_back(child->GetName());
        return names;
    }
    size_t NodeChildren(CTagItem* item)
    {
        const wxTreeItemId node = Tree().FindNode(item->GetHandle());
        return node.IsOk() ? Tree().GetTree().GetChildrenCount(node, false) : 0;
    }
    // The next dialog, Multiply's, answered as a user does: the count typed
    // over the selected number, then a click on OK; first runs before.
    void AnswerMultiply(const std::string& count, std::function<void(wxDialog&)> first = nullptr)
    {
        m_answers.ThenAnswer([count, first](wxDialog& dialog) {
            if (first) first(dialog);
            auto* box = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(kMultiplyCountId));
            ASSERT_NE(box, nullptr);
            // Typed over the selected number; sent, not waited for: the
            // dialog's own loop must take them.
            box->SetFocus();
            box->SelectAll();
            wxUIActionSimulator().Text(count.c_str());
            wxWeakRef<wxTextCtrl> typed(box);
            When([typed, count] { return !typed || typed->GetValue().utf8_string() == count; },
                 [typed, &dialog] {
                     if (!typed) return;
                     wxWindow* ok = dialog.FindWindow(wxID_OK);
                     wxUIActionSimulator mouse;
                     mouse.MouseMove(ok->ClientToScreen(wxPoint(ok->GetClientSize().x / 2, ok->GetClientSize().y / 2)));
                     mouse.MouseClick();
                 });
        });
    }
    static constexpr int kMultiplyCountId = 1024;
};

} // namespace configapp::test
