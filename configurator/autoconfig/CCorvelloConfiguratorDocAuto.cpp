// The Auto Config command: its options dialog, the active database and the
// three phases, with the station selection between the first two.
#include <algorithm>

#include "configurator/autoconfig/AutoConfigTexts.h"
#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/autoconfig/CStationDiscovery.h"
#include "configurator/autoconfig/ControllerList.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"

namespace configauto {

using namespace configdb;
using namespace configuiseam;

namespace {

constexpr UINT kPhase1Caption = 2005;
constexpr UINT kPhase2Caption = 2006;
constexpr UINT kPhase3Caption = 2007;
constexpr char kNoneSelected[] = "No Corvellos selected for auto configuration.";

std::string JoinAddresses(const std::vector<std::string>& addresses)
{
    std::string text;
    for (const std::string& address : addresses) text += (text.empty() ? "" : ";") + address;
    return text;
}

// A controller that answered the discovery but not the name read has no
// name the server could address its items by: configuring it would fail
// the item read for every station. It is named once by its address and
// left out before any device is written.
void LeaveOutUnnamedStations(CStationList& list)
{
    for (const CStationInfo& station : list)
        if (station.m_name == kUnknownName)
            GetConfigUI().MessageBox(texts::kNameUnreadBefore + station.m_ipAddress + texts::kNameUnreadAfter,
                                     MB_OK | MB_ICONEXCLAMATION);
    list.RemoveIf([](const CStationInfo& station) { return station.m_name == kUnknownName; });
}

} // namespace

template <class Phase> bool CCorvelloConfiguratorDoc::RunPhase(LONG total, UINT captionId, Phase phase)
{
    BeginProgress(total, captionId);
    bool done = false;
    try {
        done = phase();
    } catch (const CUserException&) {
        done = false;
    }
    EndProgress();
    return done;
}

void CCorvelloConfiguratorDoc::OnAutoConfig()
{
    OpenItemRowsets();
    AutoConfigure();
    CloseItemRowsets();
    OnGlobalRefresh();
}

void CCorvelloConfiguratorDoc::AutoConfigure()
{
    if (m_dialogs == nullptr) return;
    m_dialogs->CloseMonitorView();
    CAutoConfigDlgData data{m_options.csvFileName, m_options.autoExportCsv, m_options.autoconfigNew,
                            m_options.selectDevices};
    if (!m_dialogs->RunAutoConfigDialog(data)) return;
    m_options.csvFileName = data.fileName;
    m_options.autoExportCsv = data.autoExport;
    m_options.autoconfigNew = data.deleteFirst;
    m_options.selectDevices = data.selectDevices;
    if (!MakeActive()) return;

    CStationList list;
    // Phase 1 reads the manual addresses from the configurator's options.
    GetConfiguratorOptions().m_CorvelloManualIPs = m_options.manualIPs;
    const bool discovered = RunPhase(GetDiscoveryWeight(list), kPhase1Caption, [&] {
        CStationDiscovery discovery(
            m_discovery, [this](const std::string& caption) { AddAutoConfigProgress(1, caption.c_str(), 0); });
        return discovery.DiscoverStations(list) != FALSE;
    });
    if (!discovered) return;

    if (m_options.selectDevices) {
        std::vector<std::string> checked = SplitAddresses(m_options.deviceIPAddresses);
        if (!m_dialogs->RunSelectDevicesDialog(list, checked, m_discovery)) return;
        m_options.deviceIPAddresses = JoinAddresses(checked);
        std::vector<std::string> manual;
        for (const CStationInfo& station : list)
            if (station.m_mode == CStationInfo::kModeManual) manual.push_back(station.m_ipAddress);
        m_options.manualIPs = JoinAddresses(manual);
        list.RemoveIf([&](const CStationInfo& station) {
            return std::find(checked.begin(), checked.end(), station.m_ipAddress) == checked.end();
        });
    }
    LeaveOutUnnamedStations(list);
    if (list.IsEmpty()) {
        GetConfigUI().MessageBox(kNoneSelected, MB_OK | MB_ICONEXCLAMATION);
        return;
    }

    if (!RunPhase(GetServerReadWeight(list, m_options.autoconfigNew), kPhase2Caption,
                  [&] { return ReadStationConfiguration(list) != FALSE; }))
        return;
    if (!RunPhase(GetGenerationWeight(list), kPhase3Caption, [&] { return GenerateStations(list) != FALSE; })) return;
    if (m_options.autoExportCsv) OnReexportCsv();
}

} // namespace configauto
