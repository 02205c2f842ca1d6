/*
 * Builds the station list in two passes that append to the same list: controllers answering the
 * broadcast come first, then the manually entered addresses not yet in it. The broadcast pass gets
 * its entries, already named, from ControllerList; the manual pass reads each name itself through
 * the shared client. Both hand their stations to AppendStation, which decides whether a name is
 * accepted, so the order of the passes decides which of two equal names stays. Each pass starts
 * the sockets and cleans them up itself.
 */
#include "configurator/autoconfig/CStationDiscovery.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "configurator/autoconfig/AutoConfigTexts.h"
#include "configurator/autoconfig/ControllerList.h"
#include "configurator/autoconfig/ModbusTcpFrames.h"
#include "configurator/autoconfig/PlainName.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/ShownText.h"
#include "platform/net/TcpConnection.h"
#include "platform/net/WinSock2.h"

namespace configauto {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // The four-iterator form makes names of different length unequal. The casts matter because
    // tolower is undefined for negative char values, which bytes above 0x7F can be.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool HasAddress(const CStationList& list, const std::string& address)
{
    return std::any_of(list.begin(), list.end(), [&](const CStationInfo& s) { return s.m_ipAddress == address; });
}

} // namespace

std::vector<std::string> SplitAddresses(const std::string& text)
{
    // Empty parts are kept, so "a;;b" gives "a", "" and "b", and an empty text gives one empty
    // part. AddManualStations drops them.
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(';', begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return parts;
        begin = end + 1;
    }
}

void CStationDiscovery::Step(const char* caption)
{
    // An empty callback is allowed; calling it unchecked would throw std::bad_function_call.
    if (m_progress) m_progress(caption);
}

void CStationDiscovery::AppendStation(CStationList& list, CStationInfo station)
{
    // Every controller whose name could not be read stays listed by its
    // address: the command names each one and leaves it out.
    if (station.m_name == kUnknownName) {
        // This return comes before the repeated-name test, since several unread controllers share
        // the same placeholder name.
        list.AddTail(std::move(station));
        return;
    }
    const auto same = std::find_if(list.begin(), list.end(),
                                   [&](const CStationInfo& s) { return EqualNoCase(s.m_name, station.m_name); });
    const std::string refused = texts::kRefusedNameBefore + configdb::ShownText(ShownName(station.m_name)) +
                                texts::kRefusedNameAddress + station.m_ipAddress;
    // The plain-name test comes before the repeated-name one, so a name failing both gets only the
    // invalid-name message.
    if (!IsPlainName(station.m_name)) {
        configuiseam::GetConfigUI().MessageBox(refused + texts::kInvalidNameAfter,
                                               configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION);
        return;
    }
    // The station listed earlier wins: with "FIC1" in the list, a later "fic1" is reported with
    // both addresses and dropped.
    if (same != list.end()) {
        configuiseam::GetConfigUI().MessageBox(refused + texts::kRepeatedNameAfter + same->m_ipAddress +
                                                   texts::kRepeatedNameEnd,
                                               configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION);
        return;
    }
    list.AddTail(std::move(station));
}

BOOL CStationDiscovery::DiscoverStations(CStationList& list)
{
    // The short circuit keeps the manual pass from running after a failed discovery. Stations
    // already appended stay in the list when the manual pass fails.
    return DiscoverLanStations(list) && AddManualStations(list);
}

BOOL CStationDiscovery::DiscoverLanStations(CStationList& list)
{
    Step(texts::kInitializingSockets);
    if (!InitSockets()) {
        configuiseam::ShowError(texts::kCannotInitializeSockets);
        return FALSE;
    }
    Step(texts::kUpdatingList);
    ControllerList controllers;
    const DWORD discovered = controllers.DiscoverControllers(m_client);
    if (discovered != ControllerList::kDiscovered) {
        // Balances the successful InitSockets on the failure path, before the message is shown.
        net::WSACleanup();
        configuiseam::ShowError(texts::kCannotUpdateList);
        return FALSE;
    }
    Step(texts::kRemovingSockets);
    // The sockets can go here because the names were read during DiscoverControllers; the loop
    // below only walks entries in memory.
    net::WSACleanup();
    Step(texts::kPreparingList);
    while (const ControllerEntry* entry = controllers.GetNext())
        AppendStation(list, {entry->name, FormatIPv4(entry->address), entry->unitId, CStationInfo::kModeDiscovered});
    return TRUE;
}

BOOL CStationDiscovery::AddManualStations(CStationList& list)
{
    Step(texts::kAddingManualDevices);
    std::vector<std::string> addresses;
    // Moving out of the parts is fine, as the loop owns the temporary vector. Addresses are
    // compared as text, both with the list and with those collected so far, so a repeated entry is
    // asked once.
    for (std::string& address : SplitAddresses(configdb::GetConfiguratorOptions().m_CorvelloManualIPs))
        if (!address.empty() && !HasAddress(list, address) &&
            std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(std::move(address));
    // With nothing to ask, the sockets are not started at all.
    if (addresses.empty()) return TRUE;
    Step(texts::kInitializingSockets);
    if (!InitSockets()) {
        configuiseam::ShowError(texts::kCannotInitializeSockets);
        return FALSE;
    }
    Step(texts::kGettingNames);
    for (const std::string& address : addresses) {
        // A mistyped address is skipped: it must not become a broadcast.
        DWORD parsed = 0;
        if (!net::CTcpConnection::ParseIPv4(address.c_str(), &parsed)) {
            configuiseam::GetConfigUI().MessageBox(texts::kBadManualAddressBefore +
                                                       configdb::ShownText(ShownName(address)) +
                                                       texts::kBadManualAddressAfter,
                                                   configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION);
            continue;
        }
        std::string name = m_client.ReadControllerName(parsed);
        // Unlike an unnamed controller from the broadcast, a manual address without a name is
        // reported here and does not enter the list.
        if (name.empty())
            configuiseam::GetConfigUI().MessageBox(texts::kNameUnreadBefore + address + texts::kNameUnreadAfter,
                                                   configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION);
        else
            AppendStation(list, {std::move(name), address, 1, CStationInfo::kModeManual});
    }
    Step(texts::kRemovingSockets);
    net::WSACleanup();
    return TRUE;
}

} // namespace configauto
