/*
 * Lets the user pick a locale from a filtered list and switches the program's texts to it. The
 * option controls feed OnOption, which copies their state into members and has FillList rebuild
 * the rows; each row carries its locale id as client data. OnOk reads that id back and, unless the
 * dialog only selects, passes it through the virtual AcceptLocale, whose false keeps the dialog
 * open. Both versions of AcceptLocale switch first and store afterwards, so a refused language is
 * not written.
 */
#include "configurator/app/dialogs/OLanguageListDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/utils.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/common/LanguageResources.h"
#include "configurator/app/common/LocaleTable.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"

namespace configapp {
namespace {

constexpr UINT kNotAvailable = 40300;

// "Language - Country" in the names of the type; "<No entry>" when the
// locale has neither.
wxString FormatLocaleName(const LocaleInfo& locale, OLanguageListDlg::ENameType names)
{
    wxString language, country;
    switch (names) {
    case OLanguageListDlg::ENameType::English:
        language = locale.language;
        country = locale.country;
        break;
    case OLanguageListDlg::ENameType::Localized:
        language = TranslateText(locale.language);
        country = TranslateText(locale.country);
        break;
    case OLanguageListDlg::ENameType::Native:
        language = wxString::FromUTF8(locale.nativeLanguage);
        country = wxString::FromUTF8(locale.nativeCountry);
        break;
    }
    // One empty part is not enough for the placeholder: a language without a country still gives
    // the language followed by " - ".
    if (language.empty() && country.empty()) return "<No entry>";
    return language + " - " + country;
}

} // namespace

OLanguageListDlg::OLanguageListDlg(wxWindow* parent, LCID current, UINT /*helpId*/, bool selectOnly)
    : wxDialog(parent, IDD, "Select Language"), m_current(current), m_selected(current), m_selectOnly(selectOnly)
{
    // The list sorts itself, so rows do not stand in the order they were added, and a locale must
    // be found through its client data, not its row number.
    m_list = new wxListBox(this, IDC_LOCALES, wxDefaultPosition, wxSize(280, 220), 0, nullptr, wxLB_SINGLE | wxLB_SORT);
    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "List");
    // wxRB_GROUP starts the group; the two buttons after it join because they lack the flag, so
    // one of the three is on at a time.
    m_radios[0] =
        new wxRadioButton(group->GetStaticBox(), IDC_ENGLISH, "English", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_radios[1] = new wxRadioButton(group->GetStaticBox(), IDC_LOCALIZED, "Localized");
    m_radios[2] = new wxRadioButton(group->GetStaticBox(), IDC_NATIVE, "Native");
    for (auto* radio : m_radios) group->Add(radio, 0, wxALL, 3);
    m_installed = new wxCheckBox(this, IDC_INSTALLED, "Installed Locales Only");
    // One caption, so that a click on any of its words ticks the box.
    m_available = new wxCheckBox(this, IDC_AVAILABLE, "Available Language Translations Only");

    auto* buttons = new wxBoxSizer(wxVERTICAL);
    buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxEXPAND | wxBOTTOM, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxEXPAND | wxBOTTOM, 5);
    auto* help = new wxButton(this, WxId(ID_HELP), "&Help");
    help->Disable(); // no help files ship
    buttons->Add(help, 0, wxEXPAND);

    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(m_list, 1, wxEXPAND | wxBOTTOM, 5);
    left->Add(group, 0, wxEXPAND | wxBOTTOM, 5);
    left->Add(m_installed, 0, wxBOTTOM, 5);
    left->Add(m_available);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(left, 1, wxEXPAND | wxALL, 10);
    top->Add(buttons, 0, wxTOP | wxRIGHT, 10);
    SetSizerAndFit(top);

    // These starting values match the defaults of m_names, m_installedOnly and m_availableOnly,
    // which the first FillList uses. SetValue sends no event, so OnOption does not run here; a
    // change to one side needs the same change on the other.
    m_radios[0]->SetValue(true);
    m_installed->SetValue(true);
    m_available->SetValue(true);
    for (int id : {int(IDC_ENGLISH), int(IDC_LOCALIZED), int(IDC_NATIVE)})
        Bind(
            wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnOption(); }, id);
    for (int id : {int(IDC_INSTALLED), int(IDC_AVAILABLE)})
        Bind(
            wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnOption(); }, id);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
    m_list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { OnOk(); });
    FillList();
    CentreOnParent();
}

void OLanguageListDlg::OnOption()
{
    m_names = m_radios[2]->GetValue()   ? ENameType::Native
              : m_radios[1]->GetValue() ? ENameType::Localized
                                        : ENameType::English;
    m_installedOnly = m_installed->GetValue();
    m_availableOnly = m_available->GetValue();
    FillList();
}

void OLanguageListDlg::FillList()
{
    wxBusyCursor wait;
    m_list->Clear();
    // Supported: every locale of the table; installed: those the system has.
    for (const LocaleInfo& locale : KnownLocales()) {
        // The two filters add up: with both on, a locale needs to be installed and to have a
        // translation.
        if (m_installedOnly && !IsLocaleInstalled(locale)) continue;
        if (m_availableOnly && !IsLanguageAvailable(locale.lcid)) continue;
        const int index = m_list->Append(FormatLocaleName(locale, m_names));
        // The pointer holds the number itself, not an address: nothing is allocated, and nothing
        // must be freed or dereferenced. OnOk casts it back the same way. The index has to be the
        // one Append returned, since sorting decides the place.
        m_list->SetClientData(index, reinterpret_cast<void*>(uintptr_t(locale.lcid)));
    }
    // m_selected changes in OnOk, not when a row is clicked. A refill therefore returns to the
    // locale the dialog was opened with, and if the filters leave that one out, no row is
    // selected.
    if (const LocaleInfo* selected = FindLocale(m_selected)) {
        const wxString text = FormatLocaleName(*selected, m_names);
        for (unsigned i = 0; i < m_list->GetCount(); ++i)
            if (m_list->GetString(i).StartsWith(text)) {
                m_list->SetSelection(int(i));
                break;
            }
    }
}

void OLanguageListDlg::OnOk()
{
    const int index = m_list->GetSelection();
    // Without a selection OK does nothing and the dialog stays open.
    if (index == wxNOT_FOUND) return;
    const auto chosen = LCID(reinterpret_cast<uintptr_t>(m_list->GetClientData(unsigned(index))));
    if (m_selectOnly) {
        m_selected = chosen;
        EndModal(wxID_OK);
        return;
    }
    // The virtual call decides whether the choice takes effect; m_selected is left as it was on a
    // refusal.
    if (!AcceptLocale(chosen)) return;
    m_selected = chosen;
    EndModal(wxID_OK);
}

bool OLanguageListDlg::SwitchOrRefuse(LCID chosen)
{
    // m_current goes in as the language in force and may come back changed even when the switch
    // fails, which is why callers ask GetCurrentLocale after the dialog instead of trusting its
    // result.
    if (SwitchResourceLanguage(chosen, m_current)) return true;
    configuiseam::GetConfigUI().MessageBox(configuiseam::LoadConfigString(kNotAvailable), configuiseam::MB_OK);
    return false;
}

bool OLanguageListDlg::AcceptLocale(LCID chosen)
{
    if (!SwitchOrRefuse(chosen)) return false;
    // The machine-wide language, which the start-up picture follows.
    const std::string profile = configdb::GetProfileName();
    // The profile name is shared state: it is exchanged for this one write and put back
    // afterwards, or later settings would go under the wrong name.
    configdb::SetProfileName(kLocaleProfileName);
    configdb::WriteMachineProfileInt(kLocaleSection, kLocaleValueName, int(chosen));
    configdb::SetProfileName(profile);
    return true;
}

// Passes false for select only, so that OK reaches AcceptLocale below.
CLanguageListDlgEx::CLanguageListDlgEx(wxWindow* parent, LCID current, bool writeChoice, UINT helpId)
    : OLanguageListDlg(parent, current, helpId, false), m_writeChoice(writeChoice)
{
}

bool CLanguageListDlgEx::AcceptLocale(LCID chosen)
{
    if (!SwitchOrRefuse(chosen)) return false;
    // Unlike the base class, this writes under the profile name in force and only if asked to.
    // Without writeChoice the language still changes, but is not stored.
    if (m_writeChoice) configdb::WriteMachineProfileInt(kLocaleSection, kLocaleValueName, int(chosen));
    return true;
}

} // namespace configapp
