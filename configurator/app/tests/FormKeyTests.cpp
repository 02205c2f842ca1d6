// The keyboard in the item forms, by real keys: a text box of a form or
// dialog takes the keys a text box knows (the main window's shortcuts for
// them wait until it lets the keyboard go), Return in a form's box presses
// Apply, and Tab brings each control of a form into view.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include <wx/button.h>

#include "configurator/app/tests/FormTestSupport.h"
#include "configurator/app/views/forms/CDataItemView.h"
#include "configurator/app/views/forms/CDeviceView.h"

namespace configapp::formkeys {
namespace {

using namespace configapp::test;
using configdb::CTagItem;
using namespace std::chrono_literals;

constexpr UINT kName = IDC_FORM_NAME;
constexpr UINT kDescription = 1042;
constexpr UINT kEUUnits = 1037; // of the additional properties
constexpr UINT kAdditional = 1045;

struct CKey {
    int code;
    int modifiers = wxMOD_NONE;
};

void PressKeys(const std::vector<CKey>& keys)
{
    wxUIActionSimulator simulator;
    for (const CKey& key : keys) simulator.Char(key.code, key.modifiers);
}

// What the database holds, as the sqlite3 shell reads it.
std::string DumpDatabase(const std::string& database, const std::string& output)
{
    EXPECT_EQ(WaitForProgram(SpawnProgram(SQLITE3, {"-readonly", database, ".dump"}, output)), 0);
    std::ifstream in(output);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Typed into a box that holds "Kettle Boiler" with the caret at its end;
// each ends with "." typed where the caret is, so the text shows once
// every key before it was handled.
const struct {
    const char* what;
    std::vector<CKey> keys;
    const char* text;
} kTextKeys[] = {
    {"Ctrl+A selects the text", {{'a', wxMOD_CONTROL}, {'.'}}, "."},
    {"Ctrl+Delete deletes the next word", {{WXK_HOME}, {WXK_DELETE, wxMOD_CONTROL}, {'.'}}, ". Boiler"},
    {"Ctrl+Backspace deletes the word before", {{WXK_BACK, wxMOD_CONTROL}, {'.'}}, "Kettle ."},
    {"Delete and Backspace delete a letter", {{WXK_BACK}, {WXK_HOME}, {WXK_DELETE}, {'.'}}, ".ettle Boile"},
    {"Ctrl+C and Ctrl+V copy and paste",
     {{'a', wxMOD_CONTROL}, {'c', wxMOD_CONTROL}, {WXK_END}, {'v', wxMOD_CONTROL}, {'.'}},
     "Kettle BoilerKettle Boiler."},
    {"Ctrl+X cuts",
     {{WXK_HOME},
      {WXK_RIGHT, wxMOD_SHIFT},
      {WXK_RIGHT, wxMOD_SHIFT},
      {'x', wxMOD_CONTROL},
      {WXK_END},
      {'v', wxMOD_CONTROL},
      {'.'}},
     "ttle BoilerKe."},
    {"Ctrl+Z leaves the window's commands alone", {{'z', wxMOD_CONTROL}, {'.'}}, "Kettle Boiler."},
    {"Home, End and the arrows move the caret",
     {{WXK_HOME}, {WXK_RIGHT}, {'.'}, {WXK_END}, {WXK_LEFT}, {WXK_LEFT, wxMOD_CONTROL}, {'.'}},
     "K.ettle .Boiler"},
};

class FormKeys : public FormFixture {
protected:
    // The box, once it has the keyboard.
    wxTextCtrl* FocusOn(wxWindow* window, UINT id)
    {
        auto* box = Ctl<wxTextCtrl>(window, id);
        if (box == nullptr) return nullptr;
        box->SetFocus();
        EXPECT_TRUE(PumpUntil([&] { return box->HasFocus(); }, 10s)) << id;
        return box;
    }
    // Each case of the table typed into the box: only its text changes.
    void TypeTheTable(wxTextCtrl& box)
    {
        CPaneView* list = m_frame->GetListView();
        const int rows = list ? list->GetItemCount() : 0;
        const int selected = list ? list->GetSelectedCount() : 0;
        const DWORD current = Doc().GetCurrentItem();
        for (const auto& key : kTextKeys) {
            SCOPED_TRACE(key.what);
            box.ChangeValue("Kettle Boiler");
            box.SetInsertionPointEnd();
            PressKeys(key.keys);
            EXPECT_TRUE(PumpUntil([&] { return box.GetValue() == key.text; }, 10s)) << box.GetValue();
            Settle();
            EXPECT_TRUE(box.HasFocus());
            EXPECT_TRUE(m_answers.messages.empty()) << m_answers.messages.front();
            EXPECT_EQ(Doc().GetCurrentItem(), current);
            EXPECT_NE(Doc().GetDatabase().FindItem(current), nullptr);
            if (list) {
                EXPECT_EQ(list->GetItemCount(), rows);
                EXPECT_EQ(list->GetSelectedCount(), selected);
            }
        }
    }
    std::string Dump() { return DumpDatabase(m_path, m_dir.File("dump.sql")); }
};

// Ctrl+A, Ctrl+Delete and the rest in a form's Name and Description and in
// a dialog's box: the text changes, never the selection, the list, the tree
// or the file; the window's keys are its own again once the box let go.
TEST_F(FormKeys, TheKeysOfATextBoxGoToTheBox)
{
    CTagItem* tag = AddDataItem("Tag1", {{"Description", CComVariant(u"warm")}});
    AddDataItem("Tag2");
    CTagItem* device = m_device;
    const std::string before = Dump();

    CTagView* form = Show<CDeviceView>(device);
    ASSERT_NE(form, nullptr);
    ASSERT_NE(m_frame->GetListView(), nullptr);
    ASSERT_EQ(m_frame->GetListView()->GetItemCount(), 2);
    wxTextCtrl* name = FocusOn(form, kName);
    ASSERT_NE(name, nullptr);
    {
        SCOPED_TRACE("the device's name");
        TypeTheTable(*name);
    }
    EXPECT_TRUE(SaveScreenshot(*m_frame, ::test::TestArtifactPath("configurator-form-text-keys.png")));
    Press(form, ID_FORM_RESET);

    form = Show<CDataItemView>(tag);
    ASSERT_NE(form, nullptr);
    for (UINT id : {kName, kDescription}) {
        SCOPED_TRACE(id);
        wxTextCtrl* box = FocusOn(form, id);
        ASSERT_NE(box, nullptr);
        TypeTheTable(*box);
    }
    Press(form, ID_FORM_RESET);

    // The additional properties dialog's box takes the same keys.
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        SCOPED_TRACE("the additional properties' EU units");
        wxTextCtrl* units = FocusOn(&dialog, kEUUnits);
        ASSERT_NE(units, nullptr);
        TypeTheTable(*units);
        wxUIActionSimulator().Char(WXK_ESCAPE);
    });
    Press(form, kAdditional);
    EXPECT_EQ(m_answers.PendingActions(), 0u);
    Settle();

    // Esc is the form's Reset; once the box let go, Ctrl+A is the list's
    // Select All again.
    FocusOn(form, kDescription);
    PressKeys({{'x'}, {WXK_ESCAPE}});
    ASSERT_TRUE(PumpUntil([&] { return Text(form, kDescription) == "warm"; }, 10s));
    form = Show<CDeviceView>(device);
    ASSERT_NE(form, nullptr);
    ASSERT_NE(FocusOn(form, kName), nullptr);
    ASSERT_NE(m_frame->GetListView(), nullptr);
    m_frame->GetListView()->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return !wxDynamicCast(wxWindow::FindFocus(), wxTextCtrl); }, 10s));
    PressKeys({{'a', wxMOD_CONTROL}});
    EXPECT_TRUE(PumpUntil([&] { return m_frame->GetListView()->GetSelectedCount() == 2; }, 10s));
    EXPECT_TRUE(m_answers.messages.empty());
    EXPECT_EQ(Dump(), before);
}

// Return in a box of each form stores the edit as Apply does, whichever
// form was shown before it (the forms are kept once made).
TEST_F(FormKeys, ReturnInAFormsBoxApplies)
{
    CTagItem* device = AddDevice(Doc(), "D1");
    configdb::CTagLevel* templates = RootLevel("TemplatesRoot");
    ASSERT_NE(templates, nullptr);
    CTagItem* tag = Add(device, 203, "Tag1");
    CTagItem* kind1 = Add(templates, 208, "Kind1");
    const struct {
        const char* form;
        CTagItem* item;
        UINT box;
        const char* typed;
        const char* column;
    } cases[] = {
        {"device", device, kName, "Ret_device", "Name"},
        {"device's read time-out", device, 1053, "1234", "ReadTimeout"},
        {"data item", tag, kName, "Ret_tag", "Name"},
        {"data item's description", tag, kDescription, "warm water", "Description"},
        {"device parameters", Add(RootLevel("DeviceParametersRoot"), 207, "P1"), kName, "Ret_parameters", "Name"},
        {"folder", Add(device, 40502, "F1"), kName, "Ret_folder", "Name"},
        {"template root", kind1, kName, "Ret_kind", "Name"},
        {"template folder", Add(kind1, 40502, "TF1"), kName, "Ret_template_folder", "Name"},
        {"template data item", Add(Add(templates, 209, "Kind2"), 210, "T2"), kName, "Ret_template_tag", "Name"},
        {"signal", Add(RootLevel("SimulationSignalsRoot"), 40504, "S1"), kName, "Ret_signal", "Name"},
        {"conversion", Add(RootLevel("ConversionsRoot"), 40503, "C1"), kName, "Ret_conversion", "Name"},
        {"limit alarm", Add(RootLevel("AlarmDefinitionsRoot"), 40501, "L1"), kName, "Ret_limit", "Name"},
        {"digital alarm", Add(RootLevel("AlarmDefinitionsRoot"), 40500, "A1"), kName, "Ret_digital", "Name"},
        // Forms shown before, kept since.
        {"device again", device, kName, "Ret_device_again", "Name"},
        {"data item again", tag, kDescription, "cold water", "Description"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        ASSERT_NE(c.item, nullptr);
        CTagView* form = Show(c.item);
        ASSERT_NE(form, nullptr);
        if (FocusOn(form, c.box) == nullptr) continue;
        PressKeys({{WXK_HOME}, {WXK_END, wxMOD_SHIFT}});
        wxUIActionSimulator keys;
        keys.Text(c.typed);
        keys.Char(WXK_RETURN);
        EXPECT_TRUE(PumpUntil([&] { return Stored(c.item, c.column) == c.typed; }, 10s)) << Stored(c.item, c.column);
        Settle();
        EXPECT_EQ(Text(form, c.box), c.typed);
        EXPECT_FALSE(Doc().IsModified());
        EXPECT_FALSE(Enabled(form, WxId(ID_FORM_APPLY)));
        EXPECT_TRUE(m_answers.messages.empty()) << m_answers.messages.front();
    }
    EXPECT_TRUE(SaveScreenshot(*m_frame, ::test::TestArtifactPath("configurator-form-return.png")));
    const std::string stored = Dump();
    std::map<std::pair<CTagItem*, std::string>, std::string> last;
    for (const auto& c : cases) last[{c.item, c.column}] = c.typed;
    for (const auto& [where, typed] : last) EXPECT_NE(stored.find(typed), std::string::npos) << typed;
}

// Whether the window shows whole in each window above it.
bool IsInView(wxWindow& window)
{
    const wxRect rect = window.GetScreenRect();
    for (wxWindow* above = window.GetParent(); above && !above->IsTopLevel(); above = above->GetParent())
        if (!wxRect(above->ClientToScreen(wxPoint(0, 0)), above->GetClientSize()).Contains(rect)) return false;
    return true;
}

// At the first window size, and with the height a window manager's title
// takes from it, Tab brings each control of the data item form into view,
// "Additional properties..." at its end included.
TEST_F(FormKeys, TabBringsEachControlOfTheDataItemFormIntoView)
{
    CTagItem* tag = AddDataItem("Tag1");
    for (int height : {720, 660}) {
        SCOPED_TRACE(height);
        m_frame->SetSize(1000, height);
        Settle();
        CTagView* form = Show<CDataItemView>(tag);
        ASSERT_NE(form, nullptr);
        wxWindow* additional = form->FindWindow(int(kAdditional));
        ASSERT_NE(additional, nullptr);
        ASSERT_NE(FocusOn(form, kName), nullptr);
        // wx knows no focus while a choice's button has it: the walk goes
        // on to the next control it knows.
        for (int step = 0; step < 60 && wxWindow::FindFocus() != additional; ++step) {
            wxWindow* before = wxWindow::FindFocus();
            wxUIActionSimulator().Char(WXK_TAB);
            if (!PumpUntil([&] { return wxWindow::FindFocus() != before && wxWindow::FindFocus(); }, 5s)) continue;
            Settle();
            wxWindow* focus = wxWindow::FindFocus();
            ASSERT_TRUE(focus && form->IsDescendant(focus)) << step;
            EXPECT_TRUE(IsInView(*focus)) << focus->GetId();
        }
        EXPECT_EQ(wxWindow::FindFocus(), additional);
        EXPECT_TRUE(SaveScreenshot(
            *m_frame, ::test::TestArtifactPath("configurator-form-tab-end-" + std::to_string(height) + ".png")));
    }
}

} // namespace
} // namespace configapp::formkeys
