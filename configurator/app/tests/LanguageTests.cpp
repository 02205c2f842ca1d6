// The user-interface language: catalogs found beside the program by exact
// name only, their version checked, and a switch that reaches the menus,
// the string table, the dialogs and the forms of the main window.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>

#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/uiaction.h>

#include "configurator/app/dialogs/CGeneralPage.h"
#include "configurator/app/common/LanguageResources.h"
#include "configurator/app/common/LocaleTable.h"
#include "configurator/app/dialogs/OLanguageListDlg.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/RecordingUI.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinLocale.h"

namespace configapp {
namespace {

// A GNU message catalog (.mo) of the entries, UTF-8, with the version.
void WriteCatalog(const std::filesystem::path& path, std::map<std::string, std::string> entries, const char* version)
{
    // The empty key is the catalog's header entry; its charset line makes readers decode the texts
    // as UTF-8, which the umlaut in kGerman needs. std::map keeps the keys in byte order, as the
    // .mo format requires of the originals.
    entries[""] = "Content-Type: text/plain; charset=UTF-8\n";
    // A null version leaves the entry out altogether, which is a different case from a wrong
    // version.
    if (version) entries["ResourceVersion"] = version;
    const auto count = uint32_t(entries.size());
    std::string table, strings;
    // The texts start behind the header of seven 4-byte words and two tables of 8 bytes an entry.
    // kGerman with a version has 6 + 2 = 8 entries, so the first text lies at 28 + 16 * 8 = 156.
    const uint32_t dataStart = 28 + 16 * count;
    std::vector<std::pair<uint32_t, uint32_t>> originals, translations;
    for (const auto& [key, value] : entries) {
        // The offset is taken before the text is appended, so it points at the text's first byte.
        // The length leaves out the terminating NUL, which is written all the same.
        originals.emplace_back(uint32_t(key.size()), dataStart + uint32_t(strings.size()));
        strings += key + '\0';
    }
    // A second pass over the same map: translation i belongs to original i by position, and the
    // offsets go on where the originals ended.
    for (const auto& [key, value] : entries) {
        translations.emplace_back(uint32_t(value.size()), dataStart + uint32_t(strings.size()));
        strings += value + '\0';
    }
    auto put = [&table](uint32_t word) { table.append(reinterpret_cast<const char*>(&word), 4); };
    // Magic number, format revision, entry count, offsets of the two tables, then an empty hash
    // table. With 8 entries the tables lie at 28 and 28 + 64 = 92. The words go out in the
    // machine's byte order, which a reader tells from the magic number.
    for (uint32_t word : {0x950412deu, 0u, count, 28u, 28 + 8 * count, 0u, 0u}) put(word);
    for (const auto& [length, offset] : originals) put(length), put(offset);
    for (const auto& [length, offset] : translations) put(length), put(offset);
    // The tables go first because the offsets count from the start of the file. The temporary
    // stream closes at the end of the statement, so the catalog is complete when the function
    // returns.
    std::ofstream(path, std::ios::binary) << table << strings;
}

// The keys must equal the program's English texts to the letter, with the ampersands, or the
// lookup falls back to English.
const std::map<std::string, std::string> kGerman = {
    {"&File", "&Datei"},
    {"Velmora Configurator", "Velmora Konfigurator"},
    {"Options", "Optionen"},
    {"&Save regional settings in registry", "&Ländereinstellungen in der Registrierung speichern"},
    {"German", "Deutsch"},
    {"Germany", "Deutschland"},
};

// The program path is set into the test's own state directory, so Beside() and the catalog search
// agree on folder and base name. The language in force belongs to the process, not to the fixture,
// and therefore has to be put back after a test.
class Language : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::App();
        configdb::SetRegistryCompanyKey("Veltrix");
        SetProgramPath(m_state.File("VelmoraConfigurator"));
    }
    void TearDown() override
    {
        // Back to English while the program path is still set, because a test may end with German
        // in force. The switch reports the locale through its second argument; nobody reads it
        // here.
        LCID current = 0;
        SwitchResourceLanguage(1033, current);
        SetProgramPath({});
    }
    std::filesystem::path Beside(const char* name) const { return m_state.File(name); }

    // The list's entry for the locale; -1 when it lists none.
    static int EntryOf(const wxListBox& list, LCID lcid)
    {
        // The client data is the locale number itself, cast to a pointer, not a pointer to it.
        // Index 0 is a valid hit, so callers compare with -1 or 0 and never test for truth.
        for (unsigned i = 0; i < list.GetCount(); ++i)
            if (LCID(reinterpret_cast<uintptr_t>(list.GetClientData(i))) == lcid) return int(i);
        return -1;
    }
    static void Press(wxDialog& dialog, int id)
    {
        // The click is queued, not run: the dialog's own event loop takes it after the caller has
        // returned. Two presses in a row are handled in that order, and the local event may go out
        // of scope because wxWidgets queues a copy.
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(dialog.FindWindow(id));
        dialog.GetEventHandler()->AddPendingEvent(click);
    }

    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
};

// Each case starts in English with at most one catalog beside the program, and puts both back at
// its end, so the order of the cases doesn't matter.
TEST_F(Language, CatalogsAreFoundByExactNameBesideTheProgramOnly)
{
    configdbtest::CRecordingUI ui;
    const struct {
        const char* name;
        LCID requested;
        const char* catalog; // written beside the program (null: none)
        const char* version;
        // What SwitchResourceLanguage() returns. When it is false the current locale must stay at
        // 1033.
        bool switched;
        // The locale asked for, not the one of the catalog: Austria reports 3079 although its
        // texts come from the DEU file.
        LCID current;
        const char* inForce; // the catalog in force afterwards ("": none)
    } cases[] = {
        {"German from its catalog", 1031, "VelmoraConfigurator_DEU.mo", "1", true, 1031, "VelmoraConfigurator_DEU.mo"},
        {"Austria falls back to Germany", 3079, "VelmoraConfigurator_DEU.mo", "1", true, 3079,
         "VelmoraConfigurator_DEU.mo"},
        {"English (UK) needs no file", 2057, nullptr, nullptr, true, 2057, ""},
        {"French without catalog", 1036, nullptr, nullptr, false, 1033, ""},
        {"another name beside the program", 1031, "Other_DEU.mo", "1", false, 1033, ""},
        {"another version", 1031, "VelmoraConfigurator_DEU.mo", "2", false, 1033, ""},
        {"no version", 1031, "VelmoraConfigurator_DEU.mo", nullptr, false, 1033, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder lives through all cases; without this the message count below would add up.
        ui.boxes.clear();
        if (c.catalog) WriteCatalog(Beside(c.catalog), kGerman, c.version);
        LCID current = 1033;
        EXPECT_EQ(SwitchResourceLanguage(c.requested, current), c.switched);
        EXPECT_EQ(current, c.current);
        EXPECT_EQ(CurrentCatalogPath(), *c.inForce ? Beside(c.inForce) : std::filesystem::path());
        // The string table must follow the catalog too: kGerman translates this text, so a switch
        // that changed nothing but the path would show here.
        EXPECT_EQ(configuiseam::LoadConfigString(57344), *c.inForce ? "Velmora Konfigurator" : "Velmora Configurator");
        // Available means a file of the right name, whatever its version.
        const bool rightName = c.catalog && std::string(c.catalog).starts_with("VelmoraConfigurator_");
        // Version "2" is available though the switch fails; English (UK) is available without a
        // file because the switch succeeds; "Other_DEU.mo" is neither.
        EXPECT_EQ(IsLanguageAvailable(c.requested), c.switched || rightName);
        const bool wrongVersion = c.catalog && (!c.version || std::string(c.version) != "1");
        // A missing catalog fails silently; one that is found but has a wrong or no version
        // reports itself. The ASSERT guards the access to the first box below.
        ASSERT_EQ(ui.boxes.size(), wrongVersion ? 1u : 0u);
        if (wrongVersion) {
            EXPECT_EQ(ui.boxes[0].text, configuiseam::FormatConfigString(40301, Beside(c.catalog).c_str()));
        }
        // English first, then the removal, so that the catalog is out of force before its file
        // goes and the next case can't find it.
        SwitchResourceLanguage(1033, current);
        if (c.catalog) std::filesystem::remove(Beside(c.catalog));
    }

    // A catalog of the right name in the current folder is never read.
    ::test::CTestStateDir elsewhere("velmora-cwd");
    // Name and version are both right, so the folder alone can be the reason for the refusals
    // below.
    WriteCatalog(elsewhere.File("VelmoraConfigurator_DEU.mo"), kGerman, "1");
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.Path());
    LCID current = 1033;
    EXPECT_FALSE(SwitchResourceLanguage(1031, current));
    EXPECT_FALSE(IsLanguageAvailable(1031));
    // The current folder belongs to the whole process and is put back before `elsewhere` goes out
    // of scope. The checks in between are EXPECTs, so a failure doesn't skip this line.
    std::filesystem::current_path(before);
}

// The dialog lists what has a translation, or everything; a locale
// without one is refused with 40300 and the dialog stays open.
TEST_F(Language, TheListOffersTranslationsAndRefusesALocaleWithout)
{
    configdbtest::CRecordingUI ui;
    WriteCatalog(Beside("VelmoraConfigurator_DEU.mo"), kGerman, "1");
    CLanguageListDlgEx dialog(nullptr, 1033, false, OLanguageListDlg::IDD);
    wxListBox& list = dialog.GetList();
    auto& installed = *dynamic_cast<wxCheckBox*>(dialog.FindWindow(OLanguageListDlg::IDC_INSTALLED));
    // Cleared first, so the result doesn't depend on the locales of the machine the test runs on.
    // SetValue() sends no event, hence the one made by hand below.
    installed.SetValue(false);
    wxCommandEvent supported(wxEVT_CHECKBOX, OLanguageListDlg::IDC_INSTALLED);
    dialog.GetEventHandler()->ProcessEvent(supported);
    // One German catalog brings in 1031, 2055 and 3079; the two English locales need none.
    for (LCID lcid : {1031, 2055, 3079, 1033, 2057}) EXPECT_GE(EntryOf(list, lcid), 0) << lcid;
    EXPECT_EQ(EntryOf(list, 1036), -1);
    EXPECT_EQ(list.GetString(unsigned(list.GetSelection())), "English - United States");

    auto& available = *dynamic_cast<wxCheckBox*>(dialog.FindWindow(OLanguageListDlg::IDC_AVAILABLE));
    // One caption: a click on any of its words ticks the box.
    EXPECT_EQ(available.GetLabel(), "Available Language Translations Only");
    available.SetValue(false);
    wxCommandEvent toggled(wxEVT_CHECKBOX, OLanguageListDlg::IDC_AVAILABLE);
    dialog.GetEventHandler()->ProcessEvent(toggled);
    // With both boxes cleared nothing filters the list any more. This also puts 1036 into it,
    // which the selection below relies on.
    EXPECT_EQ(list.GetCount(), KnownLocales().size());

    // The answer is queued before ShowModal(), which blocks until the dialog ends.
    test::CDialogAnswers answers;
    answers.ThenAnswer([&](wxDialog& shown) {
        EXPECT_TRUE(test::SaveScreenshot(shown, ::test::TestArtifactPath("language-dialog.png")));
        list.SetSelection(EntryOf(list, 1036));
        Press(shown, wxID_OK); // refused: the dialog stays
        Press(shown, wxID_CANCEL);
    });
    // Had the OK been accepted, the result would be wxID_OK and the queued Cancel would have come
    // too late.
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "The selected language translation is not available.");
    EXPECT_EQ(dialog.GetCurrentLocale(), 1033u);
}

// "Installed Locales Only" lists what the system has (English (United
// States), the program's own, always); cleared, every supported locale.
TEST_F(Language, InstalledLocalesOnlySwitchesBetweenTheSystemsAndAllSupported)
{
    // The table of cases below has fixed answers for these three locales, so a machine with
    // another set can't run it.
    if (!IsSystemLocaleInstalled("de_DE") || IsSystemLocaleInstalled("de_AT") || IsSystemLocaleInstalled("en_GB"))
        GTEST_SKIP() << "needs de_DE installed and neither de_AT nor en_GB (locale -a)";
    WriteCatalog(Beside("VelmoraConfigurator_DEU.mo"), kGerman, "1");
    OLanguageListDlg dialog(nullptr, 1033, OLanguageListDlg::IDD, true);
    // Shown without a modal loop, so the test pumps the events itself and can use the real mouse.
    dialog.Show();
    test::Settle();
    wxListBox& list = dialog.GetList();
    auto& installed = *dynamic_cast<wxCheckBox*>(dialog.FindWindow(OLanguageListDlg::IDC_INSTALLED));
    // A point 8 pixels from the left edge at half height hits the box. The count tells when the
    // list has been refilled: the two states differ in length, since four of the locales below are
    // listed in one of them only.
    auto click = [&] {
        const unsigned before = list.GetCount();
        wxUIActionSimulator mouse;
        mouse.MouseMove(installed.GetScreenPosition() + wxPoint(8, installed.GetSize().y / 2));
        test::Settle();
        mouse.MouseClick();
        EXPECT_TRUE(test::PumpUntil([&] { return list.GetCount() != before; }, std::chrono::seconds(10)));
    };
    // With translations only: German by its catalog, the English ones
    // without one.
    const struct {
        LCID lcid;
        bool installed;
    } cases[] = {
        {1033, true}, {1031, true}, {3079, false}, {2055, false}, {2057, false}, {3081, false},
    };
    // An entry is expected when it is installed or when the box is cleared: 3079 is missing with
    // the box ticked and present without it, 1031 is there both times.
    auto check = [&](bool installedOnly) {
        EXPECT_EQ(installed.GetValue(), installedOnly);
        for (const auto& c : cases)
            EXPECT_EQ(EntryOf(list, c.lcid) >= 0, c.installed || !installedOnly) << c.lcid << " " << installedOnly;
        EXPECT_EQ(EntryOf(list, 1036), -1); // no translation
    };
    check(true);
    EXPECT_TRUE(test::SaveScreenshot(dialog, ::test::TestArtifactPath("language-installed.png")));
    click();
    check(false);
    EXPECT_TRUE(test::SaveScreenshot(dialog, ::test::TestArtifactPath("language-supported.png")));
    // Ticked again, the list must shrink to what it was, not just have grown once.
    click();
    check(true);
    dialog.Hide();
}

// The help file follows the module whose texts are in force; no help
// ships, so only the name changes.
TEST_F(Language, TheHelpFileIsNamedAfterTheLanguageInForce)
{
    WriteCatalog(Beside("VelmoraConfigurator_DEU.mo"), kGerman, "1");
    const std::filesystem::path own = Beside("VelmoraConfigurator.html");
    LCID current = 1033;
    EXPECT_EQ(GetHelpFilePath(), own);
    ASSERT_TRUE(SwitchResourceLanguage(1031, current));
    EXPECT_EQ(GetHelpFilePath(), own); // no German help file beside
    ASSERT_TRUE(SwitchResourceLanguage(1033, current));
    // Created only now, so the check above has seen German without a help file. The file is empty:
    // its presence is enough. The next switch starts from English again.
    std::ofstream(Beside("VelmoraConfigurator_DEU.html")) << "";
    ASSERT_TRUE(SwitchResourceLanguage(3079, current)); // by the German (Germany) catalog
    EXPECT_EQ(GetHelpFilePath(), Beside("VelmoraConfigurator_DEU.html"));
    ASSERT_TRUE(SwitchResourceLanguage(1033, current));
    EXPECT_EQ(GetHelpFilePath(), own);
}

// Language in the main window: German switches the menus, the title, the
// forms (recreated, the Language hint) and the dialogs, and is stored as the
// application's "Default Locale ID".
TEST_F(Language, GermanReachesTheMainWindow)
{
    WriteCatalog(Beside("VelmoraConfigurator_DEU.mo"), kGerman, "1");
    const std::string path = m_state.File("plant.mdb");
    configdbtest::WriteTemplate(path);
    ASSERT_TRUE(test::App().InitInstance({path}));
    test::Settle();
    CMainFrame& frame = *test::App().GetMainFrame();
    struct CHints : configdoc::IDocumentView {
        void OnUpdate(configdoc::IDocumentView*, configdoc::EUpdateHint hint, configdb::CTagItem*,
                      const configdoc::CDAColVisChanged*) override
        {
            // Adds 1 for a language hint and 0 for any other, so other updates of the document
            // don't disturb the count.
            language += hint == configdoc::EUpdateHint::Language;
        }
        int language = 0;
    } hints;
    // The document gets the address of a local object, so it must be taken out again before this
    // function returns.
    test::App().GetDocument()->AddView(&hints);
    // Two calls leave one form shown and one hidden, so the switch has to deal with both kinds.
    frame.OnShowViews(kListViewClass, "CFolderForm");
    frame.OnShowViews(kListViewClass, "CDeviceForm"); // the folder form hidden and kept
    CViewChanger& right = frame.GetRightSplitter();
    ASSERT_NE(right.FindHiddenView("CFolderForm"), nullptr);
    CPaneView* deviceForm = right.GetPaneView(1);
    ASSERT_EQ(deviceForm->GetViewClass(), "CDeviceForm");
    bool deviceFormGone = false;
    // Destroy events of child windows can arrive here too, hence the comparison with the form
    // itself. Skip() lets wxWidgets go on with its own handling. Afterwards the pointer is dead
    // and just the flag is read.
    deviceForm->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        deviceFormGone |= event.GetEventObject() == deviceForm;
        event.Skip();
    });
    EXPECT_EQ(frame.GetMenuBar()->GetMenuLabel(0), "&File");

    test::CDialogAnswers answers;
    answers.ThenAnswer([](wxDialog& dialog) {
        auto& list = dynamic_cast<OLanguageListDlg&>(dialog).GetList();
        list.SetSelection(EntryOf(list, 1031));
        Press(dialog, wxID_OK);
    });
    ASSERT_TRUE(test::IsEnabled(frame, ID_SELECT_LANGUAGE));
    test::RunCommand(frame, ID_SELECT_LANGUAGE);
    // No answer left over means that the language dialog did open and was answered.
    EXPECT_EQ(answers.PendingActions(), 0u);
    EXPECT_EQ(frame.GetLanguageID(), 1031u);
    EXPECT_EQ(frame.GetMenuBar()->GetMenuLabel(0), "&Datei");
    EXPECT_NE(frame.GetTitle().Find("Velmora Konfigurator"), wxNOT_FOUND);
    // Exactly one: a second hint would mean that the views are updated twice for one switch.
    EXPECT_EQ(hints.language, 1);
    // The hidden form must go as well; kept, it would come back later with its English texts.
    EXPECT_EQ(right.FindHiddenView("CFolderForm"), nullptr);
    EXPECT_TRUE(deviceFormGone);
    // The default 0 is no locale of this test, so a value that was never stored fails the
    // comparison.
    EXPECT_EQ(configdb::GetMachineProfileInt(CMainFrame::GetLocaleSection(), CMainFrame::GetLocaleValueName(), 0),
              1031u);

    // A dialog opened now shows the German texts.
    wxString title, label;
    // The texts are copied while the sheet is open and compared once the command has returned.
    answers.ThenAnswer([&](wxDialog& sheet) {
        title = sheet.GetTitle();
        label = sheet.FindWindow(CGeneralPage::IDC_SAVE_REGIONAL)->GetLabel();
        Press(sheet, wxID_CANCEL);
    });
    test::RunCommand(frame, ID_OPTIONS);
    EXPECT_EQ(title, "Optionen");
    EXPECT_EQ(label.utf8_string(), "&Ländereinstellungen in der Registrierung speichern");
    test::Settle();
    EXPECT_TRUE(test::SaveScreenshot(frame, ::test::TestArtifactPath("main-frame-german.png")));

    // The counter leaves the document before the window closes and the application shuts down;
    // TearDown() then returns to English.
    test::App().GetDocument()->RemoveView(&hints);
    frame.Close();
    test::App().ShutDown();
}

} // namespace
} // namespace configapp
