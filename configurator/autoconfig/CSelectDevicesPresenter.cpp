/*
 * Keeps the rows of a station selection in step with the station list and the checked addresses.
 * Changed ticks stay in the rows until CollectChecked copies them to the addresses; FillList goes
 * the other way and rebuilds the rows from both. Add, Remove and Ok therefore collect first, and
 * Add and Remove refill after a change to the list. A refused step is told in a message box and
 * leaves the list as it was.
 */
#include "configurator/autoconfig/CSelectDevicesPresenter.h"

#include <algorithm>

#include "configurator/autoconfig/AutoConfigTexts.h"
#include "configurator/autoconfig/ControllerList.h"
#include "configurator/uiseam/IConfigUI.h"
#include "platform/net/TcpConnection.h"

namespace configauto {

namespace {

void Tell(const std::string& text)
{
    configuiseam::GetConfigUI().MessageBox(text, configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION);
}

bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace

CSelectDevicesPresenter::CSelectDevicesPresenter(CStationList& list, std::vector<std::string>& checked,
                                                 CDiscoverySettings settings)
    : m_list(list), m_checked(checked), m_settings(settings)
{
    FillList();
}

void CSelectDevicesPresenter::SetChecked(std::size_t row, bool checked)
{
    if (row < m_rows.size()) m_rows[row].checked = checked;
}

// Ticks are restored by address, so ticks not yet collected are lost, and stations with the same
// address get the same tick. The selection is dropped because its row number may now mean another
// station.
void CSelectDevicesPresenter::FillList()
{
    m_rows.clear();
    m_selected.reset();
    for (const CStationInfo& station : m_list)
        m_rows.push_back({station.m_name, station.m_ipAddress, std::to_string(station.m_unitId),
                          station.m_mode == CStationInfo::kModeManual ? "Entered" : "Discovered",
                          Contains(m_checked, station.m_ipAddress)});
}

void CSelectDevicesPresenter::CollectChecked()
{
    m_checked.clear();
    for (const CSelectDevicesRow& row : m_rows)
        if (row.checked) m_checked.push_back(row.ipAddress);
}

void CSelectDevicesPresenter::Add(const AskAddress& askAddress)
{
    CollectChecked();
    std::string address;
    if (!askAddress(address)) return;
    auto listed = [&](auto field) {
        return std::any_of(m_list.begin(), m_list.end(), [&](const CStationInfo& s) { return field(s); });
    };
    if (listed([&](const CStationInfo& s) { return s.m_ipAddress == address; })) {
        Tell(texts::kAddressListedBefore + address + texts::kAddressListedAfter);
        return;
    }
    // A text that is no address gets no network access.
    DWORD parsed = 0;
    // The read blocks the caller for up to its time-outs. A text that is no address and a failed
    // read both give an empty name, and so the same message.
    const std::string name = net::CTcpConnection::ParseIPv4(address.c_str(), &parsed)
                                 ? CModbusTcpClient(m_settings).ReadControllerName(parsed)
                                 : std::string();
    if (name.empty()) {
        Tell(texts::kNameFailedBefore + address + texts::kNameFailedAfter);
        return;
    }
    if (listed([&](const CStationInfo& s) { return s.m_name == name; })) {
        Tell(texts::kNameListedBefore + name + texts::kNameListedAfter);
        return;
    }
    m_list.AddTail(CStationInfo(name, address, 1, CStationInfo::kModeManual));
    // Makes the new row appear ticked after the refill.
    m_checked.push_back(address);
    FillList();
}

void CSelectDevicesPresenter::Remove()
{
    CollectChecked();
    if (!m_selected || *m_selected >= m_rows.size()) return;
    const CSelectDevicesRow row = m_rows[*m_selected];
    const WORD unit = WORD(std::atoi(row.unitId.c_str()));
    // Rows hold only copied values, so the station is found again by name, unit and address.
    auto found = std::find_if(m_list.begin(), m_list.end(), [&](const CStationInfo& s) {
        return s.m_name == row.name && s.m_unitId == unit && s.m_ipAddress == row.ipAddress;
    });
    if (found == m_list.end()) return;
    if (found->m_mode != CStationInfo::kModeManual) {
        Tell(texts::kNotEnteredBefore + row.name + texts::kNotEnteredAfter);
        return;
    }
    // Compared by identity, so that another station with equal fields doesn't match.
    const CStationInfo* removed = &*found;
    m_list.RemoveIf([&](const CStationInfo& s) { return &s == removed; });
    FillList();
}

// The checked addresses are updated even when the answer is false. Names are compared among ticked
// stations only: two stations called A are refused when both are ticked, and accepted when one is.
bool CSelectDevicesPresenter::Ok()
{
    CollectChecked();
    std::vector<std::string> names;
    for (const CStationInfo& station : m_list) {
        if (!Contains(m_checked, station.m_ipAddress)) continue;
        // Controllers without a readable name are left out by address later.
        if (station.m_name != kUnknownName && Contains(names, station.m_name)) {
            Tell(texts::kSelectedTwiceBefore + station.m_name + texts::kSelectedTwiceAfter);
            return false;
        }
        names.push_back(station.m_name);
    }
    return true;
}

} // namespace configauto
