// The file exchange's dialogs as a user meets them in the configurator:
// the CSV file dialog of an import and an export, the import results and
// their detail view, and the XML import's file dialog with its two boxes.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/ShownText.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "configurator/io/CXmlCommands.h"
#include "configurator/io/CXmlExport.h"
#include "configurator/io/csv/CTableCsvTransfer.h"
#include "configurator/io/ui/CCsvImportInfoDetailsDlg.h"
#include "configurator/io/ui/IoDialogs.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configui {
namespace {

using configapp::test::App;
using configapp::test::PumpUntil;
using configapp::test::Settle;

constexpr UINT kImportDevices = 32807;
constexpr UINT kExportDevices = 32798;

// The controls of a dialog (a file dialog's custom ones included) by kind.
template <typename T> std::vector<T*> Controls(wxWindow* window)
{
    std::vector<T*> found;
    if (window == nullptr) return found;
    for (wxWindow* child : window->GetChildren()) {
        if (auto* control = dynamic_cast<T*>(child)) found.push_back(control);
        for (T* inner : Controls<T>(child)) found.push_back(inner);
    }
    return found;
}

// The chooser's own answer, as its Open/Cancel buttons give it (the
// toolkit's file chooser is no wx window; GTK is loaded by wx).
void Respond(wxDialog& dialog, bool accept)
{
    using Response = void (*)(void*, int);
    static const auto respond = reinterpret_cast<Response>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    ASSERT_NE(respond, nullptr);
    respond(dialog.GetHandle(), accept ? -3 : -6); // accept, cancel
}

// The file the chooser would give now: GTK selects a set path only once it
// has read the folder, which takes a while on a loaded machine.
std::string ChosenFile(wxDialog& dialog)
{
    using Filename = char* (*)(void*);
    using Free = void (*)(void*);
    static const auto filename = reinterpret_cast<Filename>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filename"));
    static const auto release = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_free"));
    if (filename == nullptr || release == nullptr) return {};
    char* chosen = filename(dialog.GetHandle());
    if (chosen == nullptr) return {};
    std::string file(chosen);
    release(chosen);
    return file;
}

// The file dialog opens path, as a user picks it and presses Open. A shown
// chooser reads its folder again, and a read that ends after the path was
// set drops the selection: the path is set again until it holds. A chooser
// that never selects it is cancelled (Open would not end it).
void Choose(wxDialog& dialog, const std::string& path)
{
    using Clock = std::chrono::steady_clock;
    const wxString wanted = wxString::FromUTF8(path);
    dynamic_cast<wxFileDialog&>(dialog).SetPath(wanted);
    wxWeakRef<wxDialog> chooser(&dialog); // gone if the test failed first
    configapp::test::When(
        [chooser, path, wanted, set = Clock::now()]() mutable {
            if (!chooser || ChosenFile(*chooser) == path) return true;
            if (Clock::now() - set > std::chrono::milliseconds(500)) {
                dynamic_cast<wxFileDialog&>(*chooser).SetPath(wanted);
                set = Clock::now();
            }
            return false;
        },
        [chooser, path] {
            if (chooser) Respond(*chooser, ChosenFile(*chooser) == path);
        });
}

// The dialog's picture, in the test's artifacts.
bool Picture(wxDialog& dialog, const char* name)
{
    return configapp::test::SaveScreenshot(dialog, ::test::TestArtifactPath(name));
}

// Answers message boxes with OK, recording them, and hands every other
// dialog to the next scripted action once it is up.
class CScript : public wxModalDialogHook {
public:
    CScript() { Register(); }
    ~CScript() override { Unregister(); }

    std::vector<std::string> messages;
    int dialogs = 0;
    void Then(std::function<void(wxDialog&)> action) { m_actions.push_back(std::move(action)); }
    bool Done() const { return m_actions.empty() && m_running == nullptr; }

protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            messages.push_back(box->GetMessage().utf8_string());
            return box->HasFlag(wxYES_NO) ? wxID_YES : wxID_OK;
        }
        // A file dialog's show enters twice (its own and the dialog's).
        if (dialog == m_running) return wxID_NONE;
        ++dialogs;
        if (m_actions.empty()) {
            ADD_FAILURE() << "unexpected dialog " << dialog->GetTitle();
            return wxID_CANCEL;
        }
        m_running = dialog;
        m_action = std::move(m_actions.front());
        m_actions.pop_front();
        if (!m_timer) m_timer = std::make_unique<CTimer>(*this); // wx runs by now
        m_timer->StartOnce(300);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        if (dialog == m_running) m_running = nullptr;
    }

private:
    class CTimer : public wxTimer {
    public:
        explicit CTimer(CScript& script) : m_script(script) {}
        void Notify() override
        {
            wxDialog* dialog = m_script.m_running;
            if (dialog == nullptr) return;
            if (!dialog->IsModal() || !dialog->IsShownOnScreen()) {
                StartOnce(100);
                return;
            }
            m_script.m_action(*dialog);
        }

    private:
        CScript& m_script;
    };

    std::deque<std::function<void(wxDialog&)>> m_actions;
    std::function<void(wxDialog&)> m_action;
    wxDialog* m_running = nullptr;
    std::unique_ptr<CTimer> m_timer;
};

class IoDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        configdb::SetRegistryCompanyKey("Veltrix");
        configdb::SetServerProfileName(configdb::kServerProfileName);
        configdb::GetCsvOptions().ResetToDefaults();
        m_path = m_dir.File("plant.mdb");
        configdbtest::WriteTemplate(m_path);
        InstallCsvFileDialog();
    }
    void TearDown() override
    {
        if (configapp::CMainFrame* frame = App().GetMainFrame()) frame->Close();
        App().ShutDown();
        configcsv::COPCCsvFile::SetFileDialog({});
        configdb::GetCsvOptions().ResetToDefaults();
    }
    configapp::CMainFrame& Start(const std::string& path)
    {
        EXPECT_TRUE(App().InitInstance({path}));
        Settle();
        return *App().GetMainFrame();
    }
    configdoc::COPCDocument& Doc() { return *App().GetDocument(); }
    void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Runs until the script has answered every dialog.
    void Finish()
    {
        EXPECT_TRUE(PumpUntil([this] { return m_script.Done(); }));
    }

    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    ::test::CTempDir m_dir;
    CScript m_script;
    std::string m_path;
};

TEST_F(IoDialogs, CsvImportShowsItsOptionsThenTheResultsAndTheirDetails)
{
    const std::string input = m_dir.File("devices.csv");
    WriteFile(input, "\"Item Location\",\"Name\"\r\n\"\\\\Address Space\",\"Dev1\"\r\n"
                     "\"\\\\Address Space\",\"Dev2\"\r\n\"\\\\Nowhere\\Deeper\",\"Dev3\"\r\n");
    configapp::CMainFrame& frame = Start(m_path);
    configcsv::CTableCsvTransfer transfer(ImportResultsViewer());
    Doc().SetTableCsvTransfer(&transfer);

    // The import's dialog: four boxes (the hidden fifth is not made), the
    // delimiter group and the error file with its button.
    m_script.Then([&](wxDialog& dialog) {
        EXPECT_EQ(Controls<wxCheckBox>(&dialog).size(), 4u);
        EXPECT_EQ(Controls<wxRadioButton>(&dialog).size(), 3u);
        wxWindow* extra = dynamic_cast<wxFileDialog&>(dialog).GetExtraControl();
        EXPECT_EQ(Controls<wxButton>(extra).size(), 1u);
        EXPECT_TRUE(Picture(dialog, "csv-import-dialog.png"));
        // In rows, every control within the panel, the panel within the screen.
        EXPECT_LE(extra->GetScreenRect().GetRight(), wxGetDisplaySize().x);
        for (wxWindow* control : extra->GetChildren())
            EXPECT_LE(control->GetRect().GetRight(), extra->GetClientSize().x) << control->GetLabel();
        Choose(dialog, input);
    });
    // The statistics: two inserted, one rejected, none updated.
    m_script.Then([&](wxDialog& dialog) {
        ASSERT_EQ(dialog.GetTitle(), "File Import results");
        std::vector<std::string> enabled;
        for (wxButton* button : Controls<wxButton>(&dialog))
            if (button->GetId() != wxID_OK) enabled.push_back(button->IsEnabled() ? "on" : "off");
        EXPECT_EQ(enabled, (std::vector<std::string>{"on", "on", "off", "on", "off"}));
        EXPECT_TRUE(Picture(dialog, "csv-import-results.png"));
        // The details of all records.
        for (wxButton* button : Controls<wxButton>(&dialog))
            if (button->GetLabel() == "&...") {
                wxCommandEvent click(wxEVT_BUTTON, button->GetId());
                click.SetEventObject(button);
                button->GetEventHandler()->AddPendingEvent(click);
            }
    });
    m_script.Then([&](wxDialog& dialog) {
        auto& details = dynamic_cast<CCsvImportInfoDetailsDlg&>(dialog);
        ASSERT_EQ(details.GetList()->GetItemCount(), 3);
        EXPECT_EQ(details.GetList()->GetItemText(2, 3).utf8_string(), "Rejected - Invalid location path");
        EXPECT_EQ(details.GetList()->GetItemState(0, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);
        EXPECT_TRUE(Picture(dialog, "csv-import-details.png"));
        dialog.EndModal(wxID_OK);
        // Then the statistics close.
        auto* statistics = dynamic_cast<wxDialog*>(dialog.GetParent());
        ASSERT_NE(statistics, nullptr);
        statistics->CallAfter([statistics] { statistics->EndModal(wxID_OK); });
    });
    configapp::test::RunCommand(frame, kImportDevices);
    Finish();
    EXPECT_EQ(m_script.dialogs, 3);
    EXPECT_TRUE(m_script.messages.empty());
}

TEST_F(IoDialogs, AValueOfTenMegabytesIsRefusedAndEveryWindowShowsItCut)
{
    const std::string huge(10 * 1024 * 1024, 'N');
    const std::string input = m_dir.File("huge.csv");
    WriteFile(input, "\"Item Location\",\"Name\"\r\n\"\\\\Address Space\",\"Dev1\"\r\n\"\\\\Address Space\",\"" + huge +
                         "\"\r\n");
    configapp::CMainFrame& frame = Start(m_path);
    configcsv::CTableCsvTransfer transfer(ImportResultsViewer());
    Doc().SetTableCsvTransfer(&transfer);
    // A real click in the middle of a window.
    const auto click = [](wxWindow& window) {
        wxUIActionSimulator sim;
        sim.MouseMove(window.GetScreenRect().GetPosition() + window.GetSize() / 2);
        sim.MouseClick();
    };

    m_script.Then([&](wxDialog& dialog) { Choose(dialog, input); });
    // One inserted, one rejected by an error.
    m_script.Then([&](wxDialog& dialog) {
        ASSERT_EQ(dialog.GetTitle(), "File Import results");
        std::vector<std::string> counts;
        for (wxTextCtrl* text : Controls<wxTextCtrl>(&dialog)) counts.push_back(text->GetValue().utf8_string());
        EXPECT_EQ(std::vector<std::string>(counts.begin() + 1, counts.end()),
                  (std::vector<std::string>{"2", "1", "0", "1", "1"}));
        for (wxButton* button : Controls<wxButton>(&dialog))
            if (button->GetLabel() == "&...") click(*button);
    });
    m_script.Then([&](wxDialog& dialog) {
        auto& details = dynamic_cast<CCsvImportInfoDetailsDlg&>(dialog);
        wxListCtrl& list = *details.GetList();
        ASSERT_EQ(list.GetItemCount(), 2);
        const wxString name = list.GetItemText(1, 2);
        EXPECT_EQ(name.length(), configdb::kShownValueChars);
        EXPECT_TRUE(name.EndsWith(wxString::FromUTF8("\xE2\x80\xA6")));
        EXPECT_EQ(list.GetItemText(1, 3).utf8_string(), "Rejected - Error Occurred");
        // The rejected row chosen with the keyboard: its error, cut.
        list.SetFocus();
        wxUIActionSimulator().Char(WXK_DOWN);
        configapp::test::When([&list] { return list.GetItemState(1, wxLIST_STATE_SELECTED) != 0; },
                              [&] {
                                  const wxString error = details.GetErrorText()->GetValue();
                                  EXPECT_GT(error.length(), 0u);
                                  EXPECT_LE(error.length(), configdb::kShownTextChars);
                                  EXPECT_TRUE(Picture(dialog, "csv-import-huge-details.png"));
                                  std::printf("error shown: %s\n", error.Left(200).utf8_string().c_str());
                                  dialog.EndModal(wxID_OK);
                                  auto* statistics = dynamic_cast<wxDialog*>(dialog.GetParent());
                                  if (statistics)
                                      statistics->CallAfter([statistics] { statistics->EndModal(wxID_OK); });
                              });
    });
    configapp::test::RunCommand(frame, kImportDevices);
    Finish();
    EXPECT_EQ(m_script.dialogs, 3);
    EXPECT_TRUE(m_script.messages.empty());
}

TEST_F(IoDialogs, CsvExportOffersOnlyTheDelimiters)
{
    configapp::CMainFrame& frame = Start(m_path);
    configcsv::CTableCsvTransfer transfer;
    Doc().SetTableCsvTransfer(&transfer);
    m_script.Then([&](wxDialog& dialog) {
        EXPECT_TRUE(Controls<wxCheckBox>(&dialog).empty());
        ASSERT_EQ(Controls<wxRadioButton>(&dialog).size(), 3u);
        EXPECT_TRUE(Picture(dialog, "csv-export-dialog.png"));
        // "Other" with no delimiter is refused when the chooser closes.
        Controls<wxRadioButton>(&dialog)[2]->SetValue(true);
        Controls<wxTextCtrl>(dynamic_cast<wxFileDialog&>(dialog).GetExtraControl()).at(0)->SetValue("");
        Choose(dialog, m_dir.File("devices.csv"));
    });
    // It opens again with the caret in the delimiter.
    m_script.Then([&](wxDialog& dialog) {
        auto fields = Controls<wxTextCtrl>(dynamic_cast<wxFileDialog&>(dialog).GetExtraControl());
        ASSERT_EQ(fields.size(), 1u);
        PumpUntil([&] { return wxWindow::FindFocus() == fields[0]; }, std::chrono::seconds(3));
        EXPECT_EQ(wxWindow::FindFocus(), fields[0]);
        Respond(dialog, false);
    });
    configapp::test::RunCommand(frame, kExportDevices);
    Finish();
    EXPECT_EQ(m_script.dialogs, 2);
    EXPECT_EQ(m_script.messages, std::vector<std::string>{configuiseam::LoadConfigString(50051)});
}

// A document opened read-only.
class CWriteProtectedDoc final : public configdoc::CVelmoraConfiguratorDoc {
public:
    bool IsReadOnly() override { return true; }
};

TEST_F(IoDialogs, XmlImportNeedsAWritableDatabase)
{
    configdoc::CVelmoraConfiguratorDoc unconnected;
    configio::CXmlCommands withoutDatabase(unconnected);
    EXPECT_FALSE(withoutDatabase.IsCommandEnabled(configio::ID_XML_IMPORT));
    EXPECT_TRUE(withoutDatabase.IsCommandEnabled(configio::ID_XML_VALIDATE));

    configapp::test::CDocumentFactoryScope writeProtected([](bool) { return std::make_unique<CWriteProtectedDoc>(); });
    Start(m_path);
    ASSERT_TRUE(Doc().IsConnected());
    configio::CXmlCommands commands(Doc());
    InstallXmlImportDialog(commands);
    EXPECT_FALSE(commands.IsCommandEnabled(configio::ID_XML_IMPORT));
    m_script.messages.clear();
    commands.OnCommand(configio::ID_XML_IMPORT);
    EXPECT_EQ(m_script.dialogs, 0);
    EXPECT_EQ(m_script.messages, std::vector<std::string>{configuiseam::LoadConfigString(50245)});
}

TEST_F(IoDialogs, XmlImportAsksForOneChoiceAndKeepsTheChoicesAcrossDatabases)
{
    Start(m_path);
    const std::string file = m_dir.File("plant.xml");
    ASSERT_EQ(configio::CXmlExport(Doc(), configio::CXmlStamp::Make({})).ExportXmlData(file), S_OK);
    configio::CXmlCommands commands(Doc());
    InstallXmlImportDialog(commands);
    auto values = [](wxDialog& dialog) {
        std::vector<bool> checked;
        for (wxCheckBox* box : Controls<wxCheckBox>(&dialog)) checked.push_back(box->GetValue());
        return checked;
    };
    // Both start checked; clearing both is refused and the dialog comes again
    // as it was left.
    m_script.Then([&](wxDialog& dialog) {
        EXPECT_EQ(values(dialog), (std::vector<bool>{true, true}));
        for (wxCheckBox* box : Controls<wxCheckBox>(&dialog)) box->SetValue(false);
        Choose(dialog, file);
    });
    m_script.Then([&](wxDialog& dialog) {
        EXPECT_EQ(values(dialog), (std::vector<bool>{false, false}));
        Controls<wxCheckBox>(&dialog).back()->SetValue(true);
        Choose(dialog, file);
    });
    commands.OnCommand(configio::ID_XML_IMPORT);
    Finish();
    ASSERT_EQ(m_script.messages.size(), 2u);
    EXPECT_EQ(m_script.messages[0], configuiseam::LoadConfigString(50050));
    EXPECT_EQ(m_script.messages[1], configuiseam::LoadConfigString(40064));
    EXPECT_FALSE(commands.GetImportOptions().createNew);
    EXPECT_TRUE(commands.GetImportOptions().updateExisting);

    // Another database in the same document: the dialog keeps the choices.
    const std::string second = m_dir.File("second.mdb");
    configdbtest::WriteTemplate(second);
    ASSERT_TRUE(Doc().OnOpenDocument(second));
    m_script.Then([&](wxDialog& dialog) {
        EXPECT_EQ(values(dialog), (std::vector<bool>{false, true}));
        EXPECT_TRUE(Picture(dialog, "xml-import-dialog.png"));
        Respond(dialog, false);
    });
    commands.OnCommand(configio::ID_XML_IMPORT);
    Finish();
    EXPECT_EQ(m_script.dialogs, 3);
    EXPECT_FALSE(commands.GetImportOptions().createNew);
}

} // namespace
} // namespace configui
