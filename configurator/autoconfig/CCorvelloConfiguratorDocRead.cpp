// Phase 2 of Auto Config: the loop tables of the stations, read through the
// running DA server from the "AutoConfig" items of their devices.
#include <thread>

#include "configurator/autoconfig/AutoConfigTexts.h"
#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/autoconfig/ItemGeneratorTables.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/ValueTypes.h"

namespace configauto {

using namespace configdb;
using namespace configuiseam;

namespace {

using CValues = std::unordered_map<std::string, CComVariant>;

constexpr char kAutoConfigFolder[] = "AutoConfig";

void Pause(std::chrono::milliseconds time)
{
    if (time.count() > 0) std::this_thread::sleep_for(time);
}

// The loop types and tags of the station from the values of its items,
// found by item ID. An empty value (read with an error or without good
// quality) gives type 0 and no tag; one that does not convert keeps what
// the station had. False, and no loops, when a loop item was not read.
bool TakeLoopValues(CStationInfo& station, const CValues& values)
{
    const std::string prefix = station.m_name + "." + kAutoConfigFolder + ".";
    std::vector<std::pair<const CComVariant*, const CComVariant*>> loops;
    for (int loop = 1; loop < int(CStationInfo::kLoopSlots); ++loop) {
        auto type = values.find(prefix + Format("L%02dT", loop));
        auto tag = values.find(prefix + Format("L%02dTAG", loop));
        if (type == values.end() || tag == values.end()) {
            station.m_loopType.fill(0);
            station.m_loopTag.fill({});
            return false;
        }
        loops.emplace_back(&type->second, &tag->second);
    }
    for (size_t loop = 1; loop < CStationInfo::kLoopSlots; ++loop) {
        CComVariant type = *loops[loop - 1].first;
        CComVariant tag = *loops[loop - 1].second;
        if (type.vt == VT_EMPTY)
            station.m_loopType[loop] = 0;
        else if (TryCoerceVariant(type, VT_I4))
            station.m_loopType[loop] = type.lVal;
        if (tag.vt == VT_EMPTY)
            station.m_loopTag[loop].clear();
        else if (TryCoerceVariant(tag, VT_BSTR))
            station.m_loopTag[loop] = VariantText(tag);
    }
    return true;
}

} // namespace

BOOL CCorvelloConfiguratorDoc::ReadStationConfiguration(CStationList& list)
{
    AddOemDeviceParameters();
    CreateStationDevices(m_options.autoconfigNew, list);
    AddAutoConfigProgress(1, texts::kPreparingToConnect, 0);
    Pause(m_readSettings.pause);
    AddAutoConfigProgress(1, texts::kConnecting, 0);

    CAutoConfigClientOptions options;
    options.wait = m_readSettings.serverWait;
    options.updateRateMs = DWORD(GetProfileInt("Settings", "UpdateRate", 500));
    AutoConfigClient client(options);
    configdoc::SERVER_IDENT server;
    if (!GetDAServerIdent(server) || !client.Connect(server)) {
        ShowError(texts::kCannotConnect);
        return FALSE;
    }
    CValues values;
    const BOOL read = ReadLoopConfiguration(client, list, values);
    AddAutoConfigProgress(1, texts::kDisconnecting, 0);
    client.Disconnect();
    if (!read) return FALSE;

    for (CStationInfo& station : list) {
        m_currentDevice = station.m_name;
        AddAutoConfigProgress(1, texts::kPreparingLoops, 0);
        if (!TakeLoopValues(station, values))
            GetConfigUI().MessageBox(texts::kMissingItemsBefore + station.m_name + texts::kMissingItemsAfter,
                                     MB_OK | MB_ICONEXCLAMATION);
    }
    return TRUE;
}

BOOL CCorvelloConfiguratorDoc::ReadLoopConfiguration(AutoConfigClient& client, const CStationList& list,
                                                     CValues& values)
{
    AddAutoConfigProgress(1, texts::kAssemblingItemIds, 0);
    std::vector<std::string> itemIds;
    if (CTagLevel* root = GetAddressSpaceRoot()) {
        LoadLevelChildren(root);
        for (const CStationInfo& station : list) {
            CTagLevel* device = FindChildLevel(root, "Devices", station.m_name);
            if (device == nullptr) continue;
            LoadLevelChildren(device);
            for (const auto& child : device->GetLevels()) {
                CTagLevel* folder = child->AsLevel();
                std::string name;
                if (folder == nullptr || !GetItemName(folder, name, false) || name != kAutoConfigFolder) continue;
                LoadLevelChildren(folder);
                for (const auto& item : folder->GetItems()) {
                    if (GetItemName(item.get(), name, false))
                        itemIds.push_back(station.m_name + "." + kAutoConfigFolder + "." + name);
                }
                break;
            }
        }
    }

    AddAutoConfigProgress(1, texts::kPreparingToAdd, 0);
    Pause(m_readSettings.pause);
    AddAutoConfigProgress(1, texts::kAddingItems, 0);
    // The server reads new devices of its active database only at its next
    // check of the configuration: ask again for what it did not accept yet.
    bool added = client.AddItems(itemIds);
    const auto bound = std::chrono::steady_clock::now() + m_readSettings.retryBound;
    while (!added && !client.IsLost() && std::chrono::steady_clock::now() < bound) {
        AddAutoConfigProgress(0, texts::kWaitingForItems, 0);
        Pause(std::min<std::chrono::milliseconds>(
            m_readSettings.retryPause,
            std::chrono::duration_cast<std::chrono::milliseconds>(bound - std::chrono::steady_clock::now())));
        added = client.AddItems(itemIds);
    }
    if (!added) {
        ShowError(texts::kCannotAddItems);
        return FALSE;
    }

    AddAutoConfigProgress(1, texts::kPreparingToRead, 0);
    Pause(m_readSettings.pause);
    AddAutoConfigProgress(1, texts::kReadingItems, 0);
    if (!itemIds.empty() && !client.ReadItems(values)) {
        ShowError(texts::kCannotReadItems);
        return FALSE;
    }
    return TRUE;
}

} // namespace configauto
