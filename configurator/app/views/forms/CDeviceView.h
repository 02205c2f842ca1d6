// The form of a device: its connection, type, timeouts, merge limits and
// templates.
#pragma once

#include "configurator/app/views/forms/CTemplatedView.h"

namespace configapp {

// Holds one device's values between its database columns and its controls. The overrides plug the
// form into the steps of CTemplatedView, while the two extra methods serve the parameters combo
// and a changed IP address.
class CDeviceView : public CTemplatedView {
public:
    CDeviceView(wxWindow* parent, configdoc::COPCDocument& document);

protected:
    void CreateControls() override;
    void ExchangeColumns(CDBExchange& dx) override;
    void DoDataExchange(CFormDataExchange& dx) override;
    void AfterDataLoaded() override;
    void OnControlCommand(int id) override;
    void UpdateParametersCombo();
    void OnIPAddressChanged();

private:
    std::string m_name, m_ipAddress;
    long m_type = 0, m_address = 0, m_port = 0, m_readTimeout = 0, m_writeTimeout = 0, m_mergeBits = 0;
    long m_mergeWords = 0, m_simulate = 0, m_delay = 0, m_timeoutsToSuspend = 0;
    // Unsigned, so it binds to CFormDataExchange::UInt and the unsigned Range, not to Int.
    unsigned long m_suspendPeriod = 0;
};

} // namespace configapp
