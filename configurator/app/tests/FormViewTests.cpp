// The item forms as a user meets them in the main window's right pane: the
// edit cycle every form shares (Apply, Reset, Add New, the pending edit,
// read-only warning, a store by another view), the column exchange (ranges,
// references, empty values) and each form's enable rules and conversions.
#include <cmath>
#include <algorithm>

#include "configurator/app/tests/FormTestSupport.h"
#include "configurator/app/views/forms/CDataItemView.h"
#include "configurator/app/views/forms/CDeviceView.h"
#include "configurator/app/views/forms/CFolderViews.h"

namespace configapp {
namespace {

using namespace test;
using configdb::CTagItem;

constexpr UINT kName = IDC_FORM_NAME;

class Forms : public FormFixture {};

TEST_F(Forms, OneKeystrokeStartsTheEditAndResetEndsIt)
{
    CTagItem* item = AddDataItem("Tag1");
    CTagView* form = Show<CDataItemView>(item);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Text(form, kName), "Tag1");
    EXPECT_FALSE(Enabled(form, WxId(ID_FORM_APPLY)));
    EXPECT_FALSE(Enabled(form, WxId(ID_FORM_RESET)));
    EXPECT_TRUE(Enabled(form, WxId(ID_FORM_ADD_NEW)));

    Type(form, kName, "x");
    EXPECT_TRUE(Enabled(form, WxId(ID_FORM_APPLY)));
    EXPECT_TRUE(Enabled(form, WxId(ID_FORM_RESET)));
    EXPECT_FALSE(Enabled(form, WxId(ID_FORM_ADD_NEW)));
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_EQ(item->GetEditState(), configdb::EDIT_UPDATE);
    Type(form, kName, "y");
    EXPECT_EQ(item->GetEditState(), configdb::EDIT_UPDATE);

    Press(form, ID_FORM_RESET);
    EXPECT_EQ(Text(form, kName), "Tag1");
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_EQ(item->GetEditState(), configdb::EDIT_NONE);
    EXPECT_FALSE(Enabled(form, WxId(ID_FORM_APPLY)));
    EXPECT_TRUE(Enabled(form, WxId(ID_FORM_ADD_NEW)));

    // Esc is the form's Reset.
    Type(form, kName, "z");
    RunCommand(*m_frame, ID_FORM_RESET);
    Settle();
    EXPECT_EQ(Text(form, kName), "Tag1");
    // Delete removes text in the focused box and never the item.
    m_frame->SetActiveView(form);
    Ctl<wxTextCtrl>(form, kName)->SetFocus();
    Settle();
    Ctl<wxTextCtrl>(form, kName)->SetInsertionPoint(0);
    RunCommand(*m_frame, ID_FORM_DELETE_KEY);
    Settle();
    EXPECT_EQ(Text(form, kName), "ag1");
    EXPECT_EQ(Doc().GetDatabase().FindItem(item->GetHandle()), item);
}

TEST_F(Forms, ApplyValidatesStoresAndDisablesItself)
{
    CTagItem* item = AddDataItem("Tag1");
    CTagView* form = Show<CDataItemView>(item);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Text(form, 1061), "1");
    Type(form, 1061, "0", true);
    Type(form, kName, "A");
    Press(form, ID_FORM_APPLY);
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0], "Starting address:\nPlease enter an integer between 1 and 65536.");
    EXPECT_EQ(wxWindow::FindFocus(), form->FindWindow(1061));
    EXPECT_EQ(Stored(item, "Name"), "Tag1");

    Type(form, 1061, "abc", true);
    Press(form, ID_FORM_APPLY);
    EXPECT_EQ(m_answers.messages.back(), "Starting address:\nPlease enter an integer.");

    Type(form, 1061, "40001", true);
    Press(form, ID_FORM_APPLY);
    EXPECT_EQ(m_answers.messages.size(), 2u);
    EXPECT_EQ(Stored(item, "Name"), "Tag1A");
    EXPECT_EQ(Stored(item, "StartingAddress"), "40001");
    EXPECT_EQ(item->GetEditState(), configdb::EDIT_NONE);
    EXPECT_FALSE(Enabled(form, WxId(ID_FORM_APPLY)));
    EXPECT_TRUE(Enabled(form, WxId(ID_FORM_ADD_NEW)));
}

TEST_F(Forms, AddNewFocusesTheNameAndResetRemovesTheNewItem)
{
    CTagItem* item = AddDataItem("Tag1");
    CTagView* form = Show<CDataItemView>(item);
    ASSERT_NE(form, nullptr);
    const size_t before = Doc().GetDatabase().GetItemCount();
    Press(form, ID_FORM_ADD_NEW);
    Settle();
    CTagItem* created = Doc().GetDatabase().FindItem(Doc().GetCurrentItem());
    ASSERT_NE(created, item);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetEditState(), configdb::EDIT_NEW);
    form = Form<CDataItemView>();
    auto* name = Ctl<wxTextCtrl>(form, kName);
    EXPECT_EQ(wxWindow::FindFocus(), name);
    long from = -1, to = -1;
    name->GetSelection(&from, &to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, name->GetLastPosition());
    EXPECT_TRUE(Enabled(form, WxId(ID_FORM_APPLY)));
    EXPECT_FALSE(Enabled(form, WxId(ID_FORM_ADD_NEW)));
    const DWORD handle = created->GetHandle();
    Press(form, ID_FORM_RESET);
    Settle();
    EXPECT_EQ(Doc().GetDatabase().FindItem(handle), nullptr);
    EXPECT_EQ(Doc().GetDatabase().GetItemCount(), before);
}

TEST_F(Forms, AStoreByAnotherViewReloadsOrAsks)
{
    CTagItem* item = AddDataItem("Tag1");
    CTagView* form = Show<CDataItemView>(item);
    ASSERT_NE(form, nullptr);
    configdoc::IDocumentView* other = m_frame->GetTreeView();
    auto storeByOther = [&](const char* description) {
        if (item->GetEditState() == configdb::EDIT_NONE) { ASSERT_TRUE(Doc().BeginEditItem(item, other)); }
        ASSERT_TRUE(Doc().SetItemValue(item, "Description", CComVariant(description), true));
        ASSERT_TRUE(Doc().SaveItem(item, other));
        Settle();
    };
    // No changes in the form: it reloads without asking.
    storeByOther("first");
    EXPECT_EQ(Text(form, 1042), "first");
    EXPECT_TRUE(m_answers.messages.empty());

    // Changes in the form: 50209; No keeps the input and the edit.
    Type(form, kName, "X");
    storeByOther("second");
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0],
              "Edited Item has been changed outside of dialog view. Do you want to reload new data ?");
    EXPECT_EQ(Text(form, kName), "Tag1X");
    EXPECT_EQ(Text(form, 1042), "first");
    EXPECT_EQ(item->GetEditState(), configdb::EDIT_UPDATE);

    // Yes reloads.
    m_answers.messageAnswers.push_back(wxID_YES);
    storeByOther("third");
    EXPECT_EQ(Text(form, kName), "Tag1");
    EXPECT_EQ(Text(form, 1042), "third");
}

TEST_F(Forms, ReadOnlyWarnsOncePerItemAndSpringsBack)
{
    CTagItem* item = AddDataItem("Tag1");
    CTagItem* second = AddDataItem("Tag2");
    Doc().readOnly = true;
    CTagView* form = Show<CDataItemView>(item);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(Enabled(form, WxId(ID_FORM_APPLY)));
    EXPECT_FALSE(Enabled(form, WxId(ID_FORM_RESET)));
    EXPECT_FALSE(Enabled(form, WxId(ID_FORM_ADD_NEW)));
    const bool simulate = Checked(form, 1083);
    Click(form, 1083);
    EXPECT_EQ(Checked(form, 1083), simulate);
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0], "Configuration database is connected in READ ONLY mode.");
    Click(form, 1083);
    EXPECT_EQ(Checked(form, 1083), simulate);
    EXPECT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(item->GetEditState(), configdb::EDIT_NONE);
    form = Show<CDataItemView>(second);
    Click(form, 1083);
    EXPECT_EQ(m_answers.messages.size(), 2u);
}

TEST_F(Forms, ReferencesStoreKeysAndShowCurrentNames)
{
    CTagItem* conversion = Add(RootLevel("ConversionsRoot"), 40503, "Scale");
    Add(RootLevel("ConversionsRoot"), 40503, "Other");
    CTagItem* item = AddDataItem("Tag1", {{"ModbusType", CComVariant(3)},
                                          {"LocationType", CComVariant(4)},
                                          {"UseConversion", CComVariant(0)},
                                          {"Conversion", CComVariant()}});
    CTagView* form = Show<CDataItemView>(item);
    ASSERT_NE(form, nullptr);
    auto* combo = Ctl<wxChoice>(form, 1044);
    EXPECT_EQ(combo->GetStringSelection(), "<Not Assigned>");
    // Sorted, with the template's own conversion.
    EXPECT_EQ(combo->GetString(0), "<Not Assigned>");
    EXPECT_NE(combo->FindString("Other"), wxNOT_FOUND);
    EXPECT_LT(combo->FindString("Other"), combo->FindString("Scale"));
    Click(form, 1043);
    EXPECT_TRUE(Enabled(form, 1044));
    Choose(form, 1044, "Scale");
    Press(form, ID_FORM_APPLY);
    EXPECT_EQ(Stored(item, "Conversion"), std::to_string(Doc().GetItemKey(conversion)));

    // A rename shows in the form.
    ASSERT_TRUE(Doc().BeginEditItem(conversion));
    ASSERT_TRUE(Doc().SetItemName(conversion, "Scale2"));
    ASSERT_TRUE(Doc().SaveItem(conversion));
    form = Show<CDataItemView>(item);
    EXPECT_EQ(Ctl<wxChoice>(form, 1044)->GetStringSelection(), "Scale2");

    // "<Not Assigned>" stores an empty value.
    Choose(form, 1044, "<Not Assigned>");
    Press(form, ID_FORM_APPLY);
    EXPECT_EQ(Stored(item, "Conversion"), "");
}

TEST_F(Forms, EmptyColumnsLoadAsEmptyTextAndZero)
{
    CTagItem* item = AddDataItem("Tag1", {{"Description", CComVariant()}, {"BitNumber", CComVariant()}});
    CTagView* form = Show<CDataItemView>(item);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Text(form, 1042), "");
    EXPECT_EQ(Text(form, 1062), "0");
}

// The data item's rules, each a step of clicks and the states it leaves.
TEST_F(Forms, DataItemRules)
{
    CTagItem* item = AddDataItem("Tag1", {{"LocationType", CComVariant(0)}, {"ModbusType", CComVariant(1)}});
    CTagView* form = Show<CDataItemView>(item);
    ASSERT_NE(form, nullptr);
    // A coil: BOOL only; no length, conversion, vector or bit field.
    EXPECT_TRUE(Selected(form, 1033));
    for (UINT id : {1034u, 1035u, 1036u, 1037u, 1038u, 1039u, 1040u, 1043u, 1065u, 1064u})
        EXPECT_FALSE(Enabled(form, id)) << id;
    // A holding register, by a real click: the types open; UINT allows a bit field.
    MouseClick(form, 1031);
    EXPECT_TRUE(Selected(form, 1031));
    EXPECT_TRUE(Enabled(form, 1036));
    EXPECT_TRUE(Doc().IsModified());
    MouseClick(form, 1036);
    EXPECT_TRUE(Selected(form, 1036));
    EXPECT_TRUE(Enabled(form, 1064));
    EXPECT_TRUE(Enabled(form, 1065));
    EXPECT_FALSE(Enabled(form, 1062));
    // Vector and bit field exclude each other.
    Click(form, 1064);
    EXPECT_TRUE(Enabled(form, 1062));
    Click(form, 1065);
    EXPECT_TRUE(Checked(form, 1065));
    EXPECT_FALSE(Checked(form, 1064));
    EXPECT_FALSE(Enabled(form, 1062));
    EXPECT_FALSE(Enabled(form, 1063));
    EXPECT_TRUE(Enabled(form, 1050));
    Click(form, 1064);
    EXPECT_FALSE(Checked(form, 1065));
    EXPECT_FALSE(Enabled(form, 1050));
    // REAL: no bit field.
    Click(form, 1038);
    EXPECT_FALSE(Enabled(form, 1064));
    EXPECT_FALSE(Checked(form, 1064));
    // Alarms: a limit alarm for numbers.
    Click(form, 1041);
    EXPECT_TRUE(Enabled(form, 1048));
    EXPECT_TRUE(Enabled(form, 1046));
    EXPECT_FALSE(Enabled(form, 1049));
    // STRING clears and locks the alarms, opens the length.
    Click(form, 1039);
    EXPECT_FALSE(Checked(form, 1041));
    EXPECT_FALSE(Enabled(form, 1041));
    EXPECT_FALSE(Enabled(form, 1048));
    EXPECT_TRUE(Enabled(form, 1040));
    // BOOL with alarms: the digital alarm only.
    Click(form, 1033);
    Click(form, 1041);
    EXPECT_TRUE(Enabled(form, 1049));
    EXPECT_FALSE(Enabled(form, 1046));
    // Manual value.
    EXPECT_FALSE(Enabled(form, 1060));
    Click(form, 1027);
    EXPECT_TRUE(Enabled(form, 1060));
    // The choices are stored as their values.
    Press(form, ID_FORM_APPLY);
    EXPECT_EQ(Stored(item, "LocationType"), "4");
    EXPECT_EQ(Stored(item, "ModbusType"), "1");
}

TEST_F(Forms, TemplateDataItemTakesOffsetZeroNotAbove65530)
{
    configdb::CTagLevel* templates = RootLevel("TemplatesRoot");
    ASSERT_NE(templates, nullptr);
    ASSERT_TRUE(Doc().LoadLevelChildren(templates));
    CTagItem* root2 = Add(templates, 209, "Kind2");
    ASSERT_NE(root2, nullptr);
    CTagItem* item = Add(root2, 210, "T1", {{"StartingAddressOffset", CComVariant(0)}});
    CTagView* form = Show<CTemplate2DataItemView>(item);
    ASSERT_NE(form, nullptr);
    Type(form, kName, "a");
    Press(form, ID_FORM_APPLY);
    EXPECT_TRUE(m_answers.messages.empty());
    EXPECT_EQ(Stored(item, "Name"), "T1a");
    Type(form, 1061, "65531", true);
    Press(form, ID_FORM_APPLY);
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0], "Starting address offset:\nPlease enter an integer between 0 and 65530.");
}

TEST_F(Forms, DeviceTypeParametersAndTemplates)
{
    CTagItem* device = AddDevice(Doc(), "D1");
    CTagView* form = Show<CDeviceView>(device);
    ASSERT_NE(form, nullptr);
    Click(form, 1016); // Quantum
    EXPECT_FALSE(Enabled(form, 1013));
    Click(form, 1005); // Custom
    EXPECT_TRUE(Enabled(form, 1013));
    Click(form, 1016);
    Press(form, ID_FORM_APPLY);
    EXPECT_EQ(Stored(device, "Type"), "10");

    // A template without a template chosen.
    EXPECT_FALSE(Enabled(form, 1091));
    Click(form, 1092);
    EXPECT_TRUE(Enabled(form, 1091));
    EXPECT_FALSE(Enabled(form, 1093));
    Choose(form, 1091, "<Not Assigned>");
    Press(form, ID_FORM_APPLY);
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0], "No template is selected. Please choose a template and try again.");
    EXPECT_EQ(wxWindow::FindFocus(), form->FindWindow(1091));
    EXPECT_EQ(Stored(device, "UseTemplateSimple"), "0");

    // The IP address fields count as an edit.
    Press(form, ID_FORM_RESET);
    auto* ip = form->FindWindow(1064);
    ASSERT_NE(ip, nullptr);
    auto* field = dynamic_cast<wxTextCtrl*>(ip->GetChildren()[0]);
    ASSERT_NE(field, nullptr);
    field->SetFocus();
    field->SelectAll();
    field->WriteText("10");
    Settle();
    EXPECT_TRUE(Doc().IsModified());
}

TEST_F(Forms, SignalConvertsPeriodAndPhase)
{
    CTagItem* signal = Add(RootLevel("SimulationSignalsRoot"), 40504, "S1",
                           {{"Phase", CComVariant(4 * std::atan(1.0))}, {"Type", CComVariant(4)}});
    CTagView* form = Show(signal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Text(form, 1066), "180");
    EXPECT_TRUE(Enabled(form, 1065));
    EXPECT_FALSE(Enabled(form, 1067));
    EXPECT_FALSE(Enabled(form, 1068));
    Type(form, 1065, "250", true);
    Press(form, ID_FORM_APPLY);
    EXPECT_EQ(std::stod(Stored(signal, "Period")), 0.25);
    Click(form, 1061); // read count
    for (UINT id : {1064u, 1063u, 1065u, 1066u, 1067u, 1068u}) EXPECT_FALSE(Enabled(form, id)) << id;
    Click(form, 1062); // step
    EXPECT_TRUE(Enabled(form, 1068));
}

TEST_F(Forms, ConversionRefusesAnEmptyRange)
{
    CTagItem* conversion = Add(RootLevel("ConversionsRoot"), 40503, "C1");
    CTagView* form = Show(conversion);
    ASSERT_NE(form, nullptr);
    Click(form, 1081);
    EXPECT_FALSE(Enabled(form, 1086));
    Click(form, 1079);
    EXPECT_TRUE(Enabled(form, 1086));
    Click(form, 1078);
    EXPECT_TRUE(Enabled(form, 1088));
    Type(form, 1084, "100", true);
    Type(form, 1085, "100", true);
    Press(form, ID_FORM_APPLY);
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0], "Low EU >= High EU");
    EXPECT_NE(Stored(conversion, "LowEU"), "100");
}

TEST_F(Forms, AlarmRatesInMillisecondsAndReturnToNormal)
{
    CTagItem* limit = Add(RootLevel("AlarmDefinitionsRoot"), 40501, "L1",
                          {{"UpdateRate", CComVariant(5)},
                           {"HiEnable", CComVariant(0)},
                           {"HiHiEnable", CComVariant(0)},
                           {"LoEnable", CComVariant(0)},
                           {"LoLoEnable", CComVariant(0)}});
    CTagView* form = Show(limit);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Text(form, 1116), "5000");
    EXPECT_FALSE(Enabled(form, 1129));
    EXPECT_FALSE(Enabled(form, 1100));
    Click(form, 1099);
    EXPECT_TRUE(Enabled(form, 1129));
    EXPECT_TRUE(Enabled(form, 1100));
    EXPECT_FALSE(Enabled(form, 1130));
    Click(form, 1129);
    EXPECT_TRUE(Enabled(form, 1130));
    Type(form, 1116, "7000", true);
    Press(form, ID_FORM_APPLY);
    EXPECT_EQ(Stored(limit, "UpdateRate"), "7");
    EXPECT_EQ(Stored(limit, "HiEnable"), "1");

    CTagItem* digital = Add(RootLevel("AlarmDefinitionsRoot"), 40500, "D1", {{"Enable", CComVariant(0)}});
    form = Show(digital);
    ASSERT_NE(form, nullptr);
    for (UINT id : {1125u, 1126u, 1127u, 1129u, 1130u}) EXPECT_FALSE(Enabled(form, id)) << id;
    Click(form, 1128);
    for (UINT id : {1125u, 1126u, 1127u, 1129u}) EXPECT_TRUE(Enabled(form, id)) << id;
    EXPECT_FALSE(Enabled(form, 1130));
    Click(form, 1129);
    EXPECT_TRUE(Enabled(form, 1130));
}

TEST_F(Forms, AStandardFolderKeepsItsHiddenLoop)
{
    if (m_device == nullptr) m_device = AddDevice(Doc(), "D1");
    CTagItem* folder = Add(m_device, 40502, "F1", {{"LoopType", CComVariant(3)}, {"LoopNumber", CComVariant(7)}});
    CTagView* form = Show<CFolder1View>(folder);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->FindWindow(1071)->IsShownOnScreen());
    EXPECT_FALSE(form->FindWindow(1077)->IsShownOnScreen());
    Type(form, kName, "b");
    Press(form, ID_FORM_APPLY);
    EXPECT_EQ(Stored(folder, "Name"), "F1b");
    EXPECT_EQ(Stored(folder, "LoopType"), "3");
    EXPECT_EQ(Stored(folder, "LoopNumber"), "7");
}

// Each form on the screen, as a picture (the OEM edition shows the folder's
// loop controls).
class FormPictures : public FormFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(FormPictures, Screenshot)
{
    App().GetMainFrame()->Close();
    App().ShutDown();
    App().SetOemEdition(true);
    ASSERT_TRUE(App().InitInstance({m_path}));
    Settle();
    m_frame = App().GetMainFrame();
    m_frame->SetSize(1100, 800);
    Settle();
    CTagItem* device = AddDevice(Doc(), "D1");
    configdb::CTagLevel* templates = RootLevel("TemplatesRoot");
    ASSERT_NE(templates, nullptr);
    const std::string name = GetParam();
    CTagItem* item = nullptr;
    if (name == "data-item")
        item = Add(device, 203, "Tag1");
    else if (name == "device")
        item = device;
    else if (name == "device-parameters")
        item = Add(RootLevel("DeviceParametersRoot"), 207, "P1");
    else if (name == "folder")
        item = Add(device, 40502, "F1");
    else if (name == "template-root")
        item = Add(templates, 208, "Kind1");
    else if (name == "template-folder")
        item = Add(Add(templates, 208, "Kind1"), 40502, "TF1");
    else if (name == "template2-data-item")
        item = Add(Add(templates, 209, "Kind2"), 210, "T2");
    else if (name == "signal")
        item = Add(RootLevel("SimulationSignalsRoot"), 40504, "S1");
    else if (name == "conversion")
        item = Add(RootLevel("ConversionsRoot"), 40503, "C1");
    else if (name == "limit-alarm")
        item = Add(RootLevel("AlarmDefinitionsRoot"), 40501, "L1");
    else if (name == "digital-alarm")
        item = Add(RootLevel("AlarmDefinitionsRoot"), 40500, "A1");
    CTagView* form = Show(item);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Text(form, kName), Stored(item, "Name"));
    EXPECT_EQ(form->GetViewClass(), item->GetTable()->GetFormView());
    const auto drawn = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    PumpUntil([&] { return std::chrono::steady_clock::now() > drawn; });
    EXPECT_TRUE(SaveScreenshot(*form, ::test::TestArtifactPath("form-" + name + ".png")));
}

INSTANTIATE_TEST_SUITE_P(Forms, FormPictures,
                         ::testing::Values("data-item", "device", "device-parameters", "folder", "template-root",
                                           "template-folder", "template2-data-item", "signal", "conversion",
                                           "limit-alarm", "digital-alarm"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace configapp
