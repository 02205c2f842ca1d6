// What the device and folder forms share: the "Templates" group, which
// shows the two flags UseTemplateSimple and UseTemplateParam as one check
// box and a choice of kind, with a template combo box per kind and the
// starting address base.
#pragma once

#include "configurator/app/views/forms/CTagView.h"

namespace configapp {

class CTemplatedView : public CTagView {
public:
    using CTagView::CTagView;

protected:
    void AddTemplateGroup();
    void ExchangeTemplateColumns(CDBExchange& dx);
    // Before the framework's exchange on load, after it on save (2029
    // when the chosen kind has no template).
    void ExchangeTemplateData(CFormDataExchange& dx);
    void UpdateTemplateControls();
    void UpdateTemplateKind();
    // Handles the template controls' clicks; false for another control.
    bool OnTemplateCommand(int id);

private:
    long m_useSimple = 0, m_useParam = 0, m_addressBase = 0;
};

} // namespace configapp
