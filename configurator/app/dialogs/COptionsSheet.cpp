/*
 * Wraps the general page in a modal property sheet and moves settings in and out of it. DoModal
 * loads the page, and on OK wxWidgets calls TransferDataFromWindow, which stores the checked input
 * in m_values for DoModal to copy out.
 */
#include "configurator/app/dialogs/COptionsSheet.h"

#include <wx/bookctrl.h>
#include <wx/sizer.h>

#include "configurator/uiseam/ConfigStrings.h"

namespace configapp {
namespace {

constexpr UINT IDS_OPTIONS = 2004;

} // namespace

COptionsSheet::COptionsSheet(wxWindow* parent)
{
    // The base is created in two steps; the book control that parents the page exists only after
    // Create.
    Create(parent, wxID_ANY, wxString::FromUTF8(configuiseam::LoadConfigString(IDS_OPTIONS)));
    m_general = new CGeneralPage(GetBookCtrl());
    GetBookCtrl()->AddPage(m_general, "General ");
    CreateButtons(wxOK | wxCANCEL);
    LayoutDialog();
}

bool COptionsSheet::TransferDataFromWindow()
{
    // Returning false keeps the sheet open for a correction.
    return m_general->GetValues(m_values) && wxPropertySheetDialog::TransferDataFromWindow();
}

int COptionsSheet::DoModal(configdb::CSettingsOpt& settings)
{
    // The order must match the fields of Values; swapped integers would still compile.
    m_general->SetValues({settings.m_AutoApplyChanges, settings.m_EnableHoverSelection, settings.m_SaveRegSettings,
                          settings.m_HoverTime, settings.m_UpdateRate});
    const int result = ShowModal();
    if (result == wxID_OK) {
        const CGeneralPage::Values& values = m_values;
        settings.m_AutoApplyChanges = values.autoApply;
        settings.m_EnableHoverSelection = values.enableHover;
        settings.m_SaveRegSettings = values.saveRegional;
        settings.m_HoverTime = values.hoverTime;
        settings.m_UpdateRate = values.updateRate;
    }
    return result;
}

} // namespace configapp
