/*
 * Gives a form a template choice, showing the two stored columns m_useSimple and m_useParam as one
 * check box and a pair of radio buttons. ExchangeTemplateData translates between the two, while
 * the enable rules read the controls themselves, so they also hold between a click and the next
 * save. A form calls the add, column, data and command methods from its own matching overrides.
 */
#include "configurator/app/views/forms/CTemplatedView.h"

#include <wx/choice.h>
#include <wx/statbox.h>

#include "configurator/uiseam/ConfigStrings.h"

namespace configapp {

namespace {

enum : UINT {
    IDC_USE_TEMPLATE = 1092,
    IDC_SIMPLE = 1089,
    IDC_PARAM = 1090,
    IDC_SIMPLE_TEMPLATE = 1091,
    IDC_PARAM_TEMPLATE = 1093,
    IDC_ADDRESS_BASE = 1095,
    IDC_ADDRESS_BASE_LABEL = 1096,
};
constexpr UINT IDS_NO_TEMPLATE = 2029;

} // namespace

void CTemplatedView::AddTemplateGroup()
{
    BeginGroup("Templates");
    AddCheck(IDC_USE_TEMPLATE, "Use Template");
    AddRadios({IDC_SIMPLE, IDC_PARAM}, {"Simple Template", "Parameterized Template"}, 2);
    BeginRow();
    AddChoice(IDC_SIMPLE_TEMPLATE, "");
    AddChoice(IDC_PARAM_TEMPLATE, "");
    EndGroup();
    AddNote("Starting Address Base:", IDC_ADDRESS_BASE_LABEL);
    AddEdit(IDC_ADDRESS_BASE, "", 0, 80);
    EndGroup();
}

void CTemplatedView::ExchangeTemplateColumns(CDBExchange& dx)
{
    DBX_Long(dx, "UseTemplateSimple", m_useSimple);
    DBX_Reference(dx, "TemplateIDSimple", Combo(IDC_SIMPLE_TEMPLATE), true);
    DBX_Long(dx, "UseTemplateParam", m_useParam);
    DBX_Reference(dx, "TemplateIDParam", Combo(IDC_PARAM_TEMPLATE), true);
    DBX_Long(dx, "StartingAddressBase", m_addressBase);
}

void CTemplatedView::ExchangeTemplateData(CFormDataExchange& dx)
{
    long use = 0;
    int kind = 0;
    if (!dx.IsSave()) {
        // Columns 0 and 1 give use 1 and kind 1. If both columns are 1, the parameterized kind
        // wins.
        use = (m_useSimple == 1 || m_useParam == 1) ? 1 : 0;
        kind = m_useParam == 1 ? 1 : 0;
    }
    dx.Check(IDC_USE_TEMPLATE, use);
    dx.Radio({IDC_SIMPLE, IDC_PARAM}, kind);
    dx.Int(IDC_ADDRESS_BASE, m_addressBase);
    dx.Range(IDC_ADDRESS_BASE, m_addressBase, 0, 65535);
    if (dx.IsSave()) {
        // Both are cleared first, so at most one is set after a save: use 1 with kind 0 stores 1
        // and 0.
        m_useSimple = 0;
        m_useParam = 0;
        if (use) {
            const bool param = kind == 1;
            (param ? m_useParam : m_useSimple) = 1;
            const UINT comboId = param ? IDC_PARAM_TEMPLATE : IDC_SIMPLE_TEMPLATE;
            wxChoice* combo = Combo(comboId);
            // The first entry counts as no template, so index 0 is refused just like -1 for no
            // selection.
            if (combo == nullptr || combo->GetSelection() <= 0)
                dx.Fail(comboId, configuiseam::LoadConfigString(IDS_NO_TEMPLATE));
        }
    }
    UpdateTemplateControls();
}

void CTemplatedView::UpdateTemplateControls()
{
    const bool on = IsChecked(IDC_USE_TEMPLATE);
    for (UINT id :
         {IDC_SIMPLE, IDC_PARAM, IDC_SIMPLE_TEMPLATE, IDC_PARAM_TEMPLATE, IDC_ADDRESS_BASE_LABEL, IDC_ADDRESS_BASE})
        Enable(id, on);
    // Has to follow the loop, which enables both kinds; this turns the unchosen one off again.
    // With the box unchecked, everything stays disabled.
    if (on) UpdateTemplateKind();
}

void CTemplatedView::UpdateTemplateKind()
{
    const bool simple = IsSelected(IDC_SIMPLE);
    Enable(IDC_SIMPLE_TEMPLATE, simple);
    Enable(IDC_PARAM_TEMPLATE, !simple);
    Enable(IDC_ADDRESS_BASE_LABEL, !simple);
    Enable(IDC_ADDRESS_BASE, !simple);
}

bool CTemplatedView::OnTemplateCommand(int id)
{
    if (id == IDC_USE_TEMPLATE) {
        UpdateTemplateControls();
        return true;
    }
    if (id == IDC_SIMPLE || id == IDC_PARAM) {
        UpdateTemplateKind();
        return true;
    }
    // False tells the caller that the id is not one of the template controls.
    return false;
}

} // namespace configapp
