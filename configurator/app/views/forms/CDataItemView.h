// The form of a data item, and of a data item of the second template kind
// (which edits its starting address as an offset from its folder's base).
#pragma once

#include "configurator/app/views/forms/CTagView.h"

namespace configapp {

class CDataItemView : public CTagView {
public:
    CDataItemView(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass = "CDataItemView");

    // The eight texts that the additional-properties dialog edits.
    struct CAdditionalTexts {
        std::string euUnits, closeLabel, openLabel, defDisplay, bmpFile, soundFile, htmlFile, aviFile;
    };

protected:
    void CreateControls() override;
    void ExchangeColumns(CDBExchange& dx) override;
    void DoDataExchange(CFormDataExchange& dx) override;
    void AfterDataLoaded() override;
    void OnControlCommand(int id) override;
    // The address column and its range.
    virtual const char* AddressColumn() const { return "StartingAddress"; }
    virtual const char* AddressLabel() const { return "Starting address:"; }
    virtual long AddressMinimum() const { return 1; }
    virtual long AddressMaximum() const { return 65536; }

    void UpdateBitFieldState();
    void UpdateBitControls();
    void OnLocationTypeChanged();
    void UpdateManualValue();
    void OnModbusTypeChanged();
    void UpdateConversionCombo();
    void UpdateVectorControls();
    void UpdateGenerateAlarms();
    void UpdateAlarmControls();
    void OnAdditionalProperties();

private:
    std::string m_name, m_description, m_manualValue, m_messagePrefix;
    long m_simulate = 0, m_locationType = 0, m_modbusType = 0, m_dataLength = 0, m_vector = 0, m_elements = 0;
    long m_manual = 0, m_address = 0, m_bitField = 0, m_bitNumber = 0, m_bitCount = 0, m_useConversion = 0;
    long m_generateAlarms = 0;
    CAdditionalTexts m_additional;
};

class CTemplate2DataItemView : public CDataItemView {
public:
    CTemplate2DataItemView(wxWindow* parent, configdoc::COPCDocument& document)
        : CDataItemView(parent, document, "CTemplate2DataItemView")
    {
    }

protected:
    const char* AddressColumn() const override { return "StartingAddressOffset"; }
    const char* AddressLabel() const override { return "Starting address offset:"; }
    long AddressMinimum() const override { return 0; }
    long AddressMaximum() const override { return 65530; }
};

} // namespace configapp
