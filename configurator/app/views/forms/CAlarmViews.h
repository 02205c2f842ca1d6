// The forms of limit and digital alarm definitions. The update rate shows
// in milliseconds (stored in seconds); the digital alarm's value shows as
// "False (0)" or "True (1)".
#pragma once

#include <array>

#include "configurator/app/views/forms/CTagView.h"

namespace configapp {

class CLimitAlarmView : public CTagView {
public:
    CLimitAlarmView(wxWindow* parent, configdoc::COPCDocument& document) : CTagView(parent, document, "CLimitAlarmView")
    {
    }

protected:
    void CreateControls() override;
    void ExchangeColumns(CDBExchange& dx) override;
    void DoDataExchange(CFormDataExchange& dx) override;
    void AfterDataLoaded() override;
    void OnControlCommand(int id) override;
    // Row 0 HiHi, 1 Hi, 2 Lo, 3 LoLo.
    void UpdateRow(size_t row);
    void UpdateReturnToNormal();

private:
    struct CRow {
        long enable = 0, severity = 0, ack = 0;
        double value = 0;
        std::string message;
    };
    std::string m_name, m_returnMessage;
    unsigned long m_updateRate = 0;
    double m_deadBand = 0;
    long m_returnToNormal = 0;
    std::array<CRow, 4> m_rows;
};

class CDigitalAlarmView : public CTagView {
public:
    CDigitalAlarmView(wxWindow* parent, configdoc::COPCDocument& document)
        : CTagView(parent, document, "CDigitalAlarmView")
    {
    }

protected:
    void CreateControls() override;
    void ExchangeColumns(CDBExchange& dx) override;
    void DoDataExchange(CFormDataExchange& dx) override;
    void AfterDataLoaded() override;
    void OnControlCommand(int id) override;
    void UpdateAlarmControls();
    void UpdateReturnToNormal();

private:
    std::string m_name, m_value, m_message, m_returnMessage;
    unsigned long m_updateRate = 0, m_severity = 0;
    long m_enable = 0, m_ack = 0, m_returnToNormal = 0;
};

} // namespace configapp
