/*
 * Switches the program's texts between its built-in English and a translation catalog kept beside
 * the program. SwitchResourceLanguage drops the old catalog, reads the one for the locale or its
 * primary locale, checks its version and installs it through UseCatalog, which also serves the
 * configuration strings. From then on TranslateText looks up single texts, and a modal dialog hook
 * runs TranslateWindow on dialogs as they open. The catalog, its path, the program path and the
 * help file are shared globals.
 */
#include "configurator/app/common/LanguageResources.h"

#include <memory>
#include <system_error>

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/toplevel.h>
#include <wx/translation.h>
#include <wx/anybutton.h>

#include "configurator/app/common/LocaleTable.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"

namespace configapp {
namespace {

constexpr UINT kResourceTooOld = 40301;
constexpr char kCatalogDomain[] = "VelmoraConfigurator";
// The one language a catalog object holds.
constexpr char kCatalogLanguage[] = "zz";

// Stays empty until SetProgramPath or the first GetProgramPath fills it.
std::filesystem::path g_program;
std::unique_ptr<wxTranslations> g_catalog;
std::filesystem::path g_catalogPath;
std::filesystem::path g_helpFile; // empty: the program's own

bool IsFile(const std::filesystem::path& path)
{
    // With an error code, a path that can't be examined counts as no file instead of throwing.
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// Reads the one file it was made for, whatever language is asked.
class CExactCatalogLoader final : public wxTranslationsLoader {
public:
    explicit CExactCatalogLoader(std::filesystem::path path) : m_path(std::move(path)) {}
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override
    {
        return IsFile(m_path) ? wxMsgCatalog::CreateFromFile(wxString(m_path.native()), domain) : nullptr;
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override
    {
        wxArrayString languages;
        // Matches the language ReadCatalog sets, so the lookup by language succeeds whichever
        // locale the file is for.
        languages.push_back(kCatalogLanguage);
        return languages;
    }

private:
    std::filesystem::path m_path;
};

// A catalog that cannot be read counts as none.
std::unique_ptr<wxTranslations> ReadCatalog(const std::filesystem::path& path)
{
    if (!IsFile(path)) return nullptr;
    // Silences wx's log messages while this is in scope; the caller learns of a failure from the
    // null result.
    wxLogNull quiet;
    auto catalog = std::make_unique<wxTranslations>();
    // The translations object takes ownership of the loader.
    catalog->SetLoader(new CExactCatalogLoader(path));
    catalog->SetLanguage(kCatalogLanguage);
    if (!catalog->AddCatalog(kCatalogDomain)) return nullptr;
    return catalog;
}

const wxString* Lookup(const wxTranslations& catalog, const wxString& text)
{
    const wxString* found = catalog.GetTranslatedString(text, kCatalogDomain);
    // An empty translation counts as none, so TranslateText keeps the English text.
    return found && !found->empty() ? found : nullptr;
}

std::string GetResourceVersion(const wxTranslations& catalog)
{
    const wxString* version = Lookup(catalog, "ResourceVersion");
    return version ? version->utf8_string() : std::string();
}

void UseCatalog(std::unique_ptr<wxTranslations> catalog, std::filesystem::path path)
{
    g_catalog = std::move(catalog);
    g_catalogPath = std::move(path);
    if (!g_catalog) {
        configuiseam::SetLanguageLookup(nullptr);
        return;
    }
    // Captures nothing and reads g_catalog at each call, so it follows the catalog in force. When
    // it returns false, text is left untouched.
    configuiseam::SetLanguageLookup([](const std::string& english, std::string& text) {
        const wxString* found = g_catalog ? Lookup(*g_catalog, wxString::FromUTF8(english)) : nullptr;
        if (found == nullptr) return false;
        text = found->utf8_string();
        return true;
    });
}

// Dialogs are built with their English texts; the catalog in force
// translates them as they open.
class CDialogTranslator : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        if (g_catalog && !dynamic_cast<wxMessageDialogBase*>(dialog) && !dynamic_cast<wxFileDialogBase*>(dialog))
            TranslateWindow(*dialog);
        // wxID_NONE lets the dialog open as usual; another value would become the result of
        // ShowModal without the dialog being shown.
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

void RegisterDialogTranslator()
{
    static CDialogTranslator translator;
    static bool registered = false;
    // Runs at every successful switch to a catalog, but the hook must be registered just once.
    if (!registered) translator.Register();
    registered = true;
}

void TranslateLabels(wxWindow& window)
{
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(&window)) top->SetTitle(TranslateText(top->GetTitle()));
    for (wxWindow* child : window.GetChildren()) {
        if (dynamic_cast<wxAnyButton*>(child) || dynamic_cast<wxCheckBox*>(child) ||
            dynamic_cast<wxRadioButton*>(child) || dynamic_cast<wxStaticText*>(child) ||
            dynamic_cast<wxStaticBox*>(child)) {
            child->SetLabel(TranslateText(child->GetLabel()));
            // Not every control forgets the size it reckoned for the old
            // text, nor grows to the new one before a sizer places it again.
            child->InvalidateBestSize();
            wxSize size = child->GetSize();
            // Grows each dimension separately and shrinks neither: 80x30 with a best size of
            // 120x25 becomes 120x30.
            size.IncTo(child->GetBestSize());
            if (size != child->GetSize()) child->SetSize(size);
        }
        // Child top-level windows are not descended into; a dialog gets its turn in
        // CDialogTranslator::Enter when it opens modally.
        if (!dynamic_cast<wxTopLevelWindow*>(child)) TranslateLabels(*child);
    }
}

} // namespace

void SetProgramPath(const std::filesystem::path& program)
{
    g_program = program;
    g_helpFile.clear();
}

std::filesystem::path GetProgramPath()
{
    if (g_program.empty()) g_program = wxStandardPaths::Get().GetExecutablePath().utf8_string();
    return g_program;
}

std::filesystem::path GetHelpFilePath()
{
    // A program named tool gives tool.html in the same folder.
    if (g_helpFile.empty()) return std::filesystem::path(GetProgramPath()).replace_extension(".html");
    return g_helpFile;
}

void SelectHelpFile(const std::filesystem::path& module)
{
    const std::filesystem::path current = GetHelpFilePath();
    // Keeps the folder and extension of the current help file and changes the stem: for tool_X.mo
    // it tries tool_X.html, then falls back to tool.html, the program's own.
    std::filesystem::path help = current.parent_path() / (module.stem().string() + current.extension().string());
    if (!IsFile(help)) help = current.parent_path() / (GetProgramPath().stem().string() + current.extension().string());
    g_helpFile = help;
}

std::filesystem::path CatalogPath(LCID lcid)
{
    const std::string abbreviation = LocaleAbbreviation(lcid);
    // The empty path fails IsFile, so an unknown locale counts as having no catalog.
    if (abbreviation.empty()) return {};
    const std::filesystem::path program = GetProgramPath();
    return program.parent_path() / (program.stem().string() + "_" + abbreviation + ".mo");
}

bool IsLanguageAvailable(LCID lcid)
{
    if (LocaleAbbreviation(lcid).empty()) return false;
    // Follows the search order of SwitchResourceLanguage but reads nothing: a catalog of the wrong
    // version can still make the switch fail.
    return IsFile(CatalogPath(lcid)) || IsFile(CatalogPath(PrimaryLocale(lcid))) || IsEnglishLocale(lcid);
}

bool SwitchResourceLanguage(LCID requested, LCID& current)
{
    if (requested == current) return true;
    if (g_catalog) {
        UseCatalog(nullptr, {});
        SelectHelpFile(GetProgramPath());
    }
    // From here each failing return leaves the program in English, with no catalog in force and
    // current at 1033.
    current = 1033;
    if (requested == 1033) return true;
    if (LocaleAbbreviation(requested).empty()) return false;

    std::filesystem::path path = CatalogPath(requested);
    std::unique_ptr<wxTranslations> catalog = ReadCatalog(path);
    if (!catalog) {
        // A regional locale without a readable file of its own shares the catalog of its primary
        // locale.
        path = CatalogPath(PrimaryLocale(requested));
        catalog = ReadCatalog(path);
    }
    if (!catalog) {
        // The program's own texts serve every English locale.
        if (!IsEnglishLocale(requested)) return false;
        current = requested;
        return true;
    }
    // The versions must be equal; a newer catalog is refused like an older one.
    if (GetResourceVersion(*catalog) != kResourceVersion) {
        configuiseam::GetConfigUI().MessageBox(configuiseam::FormatConfigString(kResourceTooOld, path.c_str()),
                                               configuiseam::MB_OK);
        return false;
    }
    RegisterDialogTranslator();
    UseCatalog(std::move(catalog), path);
    // Needs the path after UseCatalog, which is why path is copied there and not moved.
    SelectHelpFile(path);
    current = requested;
    return true;
}

std::filesystem::path CurrentCatalogPath()
{
    return g_catalogPath;
}

wxString TranslateText(const wxString& english)
{
    // Empty text is not looked up, because in gettext catalogs the empty key holds the header.
    const wxString* found = g_catalog && !english.empty() ? Lookup(*g_catalog, english) : nullptr;
    return found ? *found : english;
}

void TranslateWindow(wxWindow& window)
{
    // Without a catalog the labels stay as they are, so a window already translated is not turned
    // back to English.
    if (!g_catalog) return;
    TranslateLabels(window);
    // A window laid out for the English labels grows to fit longer ones:
    // a control given less than its text needs makes the toolkit complain.
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(&window); top && top->GetSizer()) {
        wxSize fitting = top->GetSize();
        fitting.IncTo(top->GetBestSize());
        if (fitting != top->GetSize()) top->SetSize(fitting);
        top->Layout();
    }
}

} // namespace configapp
