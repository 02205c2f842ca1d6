/*
 * Builds the folder and template root forms and moves their values between database columns,
 * members and controls. CreateControls makes the controls, ExchangeColumns ties columns to
 * members, and DoDataExchange ties the same members to the controls in either direction.
 * HasTemplates is asked in each of the folder steps that touch templates, so a subclass switches
 * the whole template part off with that one override.
 */
#include "configurator/app/views/forms/CFolderViews.h"

#include <wx/textctrl.h>

#include "configurator/database/COLEDBException.h"

namespace configapp {

namespace {

enum : UINT {
    IDC_SIMULATE = 1083,
    IDC_LOOP_GROUP = 1078,
    IDC_LOOP_NUMBER = 1077,
    IDC_LOOP_NUMBER_LABEL = 1079,
    IDC_DESCRIPTION = 1300,
};
// The position in this list is the stored LoopType: 1071 is 0 and 1076 is 5. The labels in
// CreateControls follow the same order, so reordering one list alone would change what saved rows
// mean.
const std::vector<UINT> kLoopIds = {1071, 1072, 1073, 1074, 1075, 1076};

} // namespace

CFolder1View::CFolder1View(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass)
    : CTemplatedView(parent, document, viewClass)
{
}

void CFolder1View::CreateControls()
{
    AddCheck(IDC_SIMULATE, "&Simulate");
    BeginGroup("Loop &type:", IDC_LOOP_GROUP);
    AddRadios(kLoopIds, {"None", "Controller", "Sequencer", "Analog Indicator", "Discrete Indicator", "Pushbutton"}, 2);
    AddNote("Loop &number:", IDC_LOOP_NUMBER_LABEL);
    AddEdit(IDC_LOOP_NUMBER, "", 0, 60);
    EndGroup();
    if (HasTemplates()) AddTemplateGroup();
}

void CFolder1View::OnInitialUpdate()
{
    CTemplatedView::OnInitialUpdate();
    const bool oem = IsOemEdition();
    for (UINT id : {IDC_LOOP_GROUP, IDC_LOOP_NUMBER_LABEL, IDC_LOOP_NUMBER}) Show(id, oem);
    for (UINT id : kLoopIds) Show(id, oem);
    // Hiding a control does not close the gap it leaves; the sizers have to be run again.
    Layout();
}

void CFolder1View::ExchangeColumns(CDBExchange& dx)
{
    DBX_Text(dx, "Name", m_name);
    DBX_Long(dx, "Simulate", m_simulate);
    DBX_Long(dx, "LoopType", m_loopType);
    DBX_Long(dx, "LoopNumber", m_loopNumber);
    if (HasTemplates()) ExchangeTemplateColumns(dx);
}

void CFolder1View::DoDataExchange(CFormDataExchange& dx)
{
    int loopType = int(m_loopType);
    dx.Text(IDC_FORM_NAME, m_name, 50);
    dx.Check(IDC_SIMULATE, m_simulate);
    dx.Radio(kLoopIds, loopType);
    if (dx.IsSave()) {
        // Radio gives -1 when no button is selected. Throwing here keeps -1 out of m_loopType, and
        // no message is shown for it.
        if (loopType < 0) throw configdb::CUserException();
        m_loopType = loopType;
    }
    dx.Int(IDC_LOOP_NUMBER, m_loopNumber);
    dx.Range(IDC_LOOP_NUMBER, m_loopNumber, 0, 25);
    if (HasTemplates()) ExchangeTemplateData(dx);
}

void CFolder1View::OnControlCommand(int id)
{
    if (HasTemplates()) OnTemplateCommand(id);
}

void CTemplateFolderRootView::CreateControls()
{
    AddEdit(IDC_DESCRIPTION, "&Description:", wxTE_MULTILINE, 320);
}

void CTemplateFolderRootView::ExchangeColumns(CDBExchange& dx)
{
    DBX_Text(dx, "Name", m_name);
    DBX_Text(dx, "Description", m_description);
}

void CTemplateFolderRootView::DoDataExchange(CFormDataExchange& dx)
{
    dx.Text(IDC_FORM_NAME, m_name, 50);
    dx.Text(IDC_DESCRIPTION, m_description, 255);
}

} // namespace configapp
