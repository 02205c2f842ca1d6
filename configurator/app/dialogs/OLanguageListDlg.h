// "Select Language": the known locales, named in English, in the current
// user-interface language or in their own, optionally only those the
// system has installed and only those with a usable translation. OK switches to the chosen language (or, select
// only, just returns it); a locale without translation is refused with
// 40300 and the dialog stays open. A double click acts as OK.
#pragma once

#include <wx/dialog.h>

#include "platform/win/WinTypes.h"

class wxCheckBox;
class wxListBox;
class wxRadioButton;

namespace configapp {

class OLanguageListDlg : public wxDialog {
public:
    enum : int {
        IDD = 24597,
        IDC_LOCALES = 1010,
        IDC_ENGLISH = 1011,
        IDC_LOCALIZED = 1012,
        IDC_NATIVE = 1013,
        IDC_INSTALLED = 1014,
        IDC_AVAILABLE = 1015,
        ID_HELP = 57670, // runs as WxId(ID_HELP)
    };
    enum class ENameType { English, Localized, Native };

    // No help files ship: the help id is not used.
    OLanguageListDlg(wxWindow* parent, LCID current, UINT helpId, bool selectOnly);

    // The language in force now (a refused switch may have left English).
    LCID GetCurrentLocale() const { return m_current; }
    wxListBox& GetList() const { return *m_list; }
    // Empties and fills the list for the name type and flags, the selected
    // locale's entry selected.
    void FillList();

protected:
    // The switch for OK; false keeps the dialog open.
    virtual bool AcceptLocale(LCID chosen);
    // The language switch every OK runs: 40300 when it fails.
    bool SwitchOrRefuse(LCID chosen);

    LCID m_current;

private:
    void OnOk();
    void OnOption();

    LCID m_selected;
    bool m_selectOnly;
    ENameType m_names = ENameType::English;
    bool m_installedOnly = true;
    bool m_availableOnly = true;
    wxListBox* m_list;
    wxRadioButton* m_radios[3];
    wxCheckBox* m_installed;
    wxCheckBox* m_available;
};

// The language list of the main window: with write choice, OK also stores
// the chosen locale as the application's machine-wide "Default Locale ID".
class CLanguageListDlgEx : public OLanguageListDlg {
public:
    CLanguageListDlgEx(wxWindow* parent, LCID current, bool writeChoice, UINT helpId);

protected:
    bool AcceptLocale(LCID chosen) override;

private:
    bool m_writeChoice;
};

} // namespace configapp
