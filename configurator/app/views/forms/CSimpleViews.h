// The forms of device parameter sets, simulation signals and conversions.
#pragma once

#include "configurator/app/views/forms/CTagView.h"

namespace configapp {

// Declares three item forms that fill in the steps of CTagView, each keeping its values in members
// between the database columns and the controls. The device parameters form is plain, while the
// other two also refresh which fields are enabled after loading and when a radio button is
// clicked.
class CDeviceParametersView : public CTagView {
public:
    CDeviceParametersView(wxWindow* parent, configdoc::COPCDocument& document)
        : CTagView(parent, document, "CDeviceParametersView")
    {
    }

protected:
    void CreateControls() override;
    void ExchangeColumns(CDBExchange& dx) override;
    void DoDataExchange(CFormDataExchange& dx) override;

private:
    std::string m_name;
    long m_writeCoils = 0, m_writeRegisters = 0, m_readCoils = 0, m_readHolding = 0, m_readInputRegisters = 0;
    long m_readInputs = 0, m_wordSwap = 0, m_swapBits = 0;
};

// Shows the period in milliseconds and the phase in degrees; stores
// seconds and radians.
class CSignalView : public CTagView {
public:
    CSignalView(wxWindow* parent, configdoc::COPCDocument& document) : CTagView(parent, document, "CSignalView") {}

protected:
    void CreateControls() override;
    void ExchangeColumns(CDBExchange& dx) override;
    void DoDataExchange(CFormDataExchange& dx) override;
    // Selecting a radio button from code raises no event, so OnControlCommand does not run during
    // loading and the fields must be matched to the loaded type here.
    void AfterDataLoaded() override { UpdateSignalControls(); }
    void OnControlCommand(int id) override;
    void UpdateSignalControls();

private:
    std::string m_name;
    // m_type is the index of the selected button, 0 for Read count to 7 for Step.
    long m_type = 0, m_steps = 0;
    double m_position = 0, m_amplitude = 0, m_period = 0, m_phase = 0, m_ratio = 0;
};

class CConversionView : public CTagView {
public:
    CConversionView(wxWindow* parent, configdoc::COPCDocument& document) : CTagView(parent, document, "CConversionView")
    {
    }

protected:
    void CreateControls() override;
    void ExchangeColumns(CDBExchange& dx) override;
    void DoDataExchange(CFormDataExchange& dx) override;
    void AfterDataLoaded() override { UpdateConversionControls(); }
    void OnControlCommand(int id) override;
    void UpdateConversionControls();

private:
    std::string m_name;
    // Both are button indexes from 0 to 2. They are long because the column exchange and
    // IndexRadio take long variables.
    long m_type = 0, m_clamping = 0;
    double m_lowEU = 0, m_highEU = 0, m_lowIR = 0, m_highIR = 0, m_lowClamp = 0, m_highClamp = 0;
};

} // namespace configapp
