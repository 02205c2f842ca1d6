// The OEM CSV file: one record per device with its loop folders, read back
// into a station list whose devices are then generated again.
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "configurator/autoconfig/AutoConfigTexts.h"
#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/autoconfig/PlainName.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/ShownText.h"
#include "configurator/database/ValueTypes.h"

namespace configauto {

using namespace configdb;
using namespace configuiseam;

namespace {

constexpr char kRecordStart[] = "Tesca.CorvelloVelmoraDA";

const std::vector<CFileDialogFilter>& CsvFilters()
{
    static const std::vector<CFileDialogFilter> filters{{"CSV Files (.csv)", "csv"}};
    return filters;
}

// The format has no quoting: a "," or line end would shift the fields.
bool FitsField(const std::string& text)
{
    return text.find_first_of(",\r\n") == std::string::npos;
}

// The next field of the record; without a "," left the field is empty and
// the rest stays.
std::string TakeField(std::string_view& rest)
{
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return std::string();
    std::string field(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
    return field;
}

// A loop type as a decimal number; anything else counts as 0.
LONG ParseLoopType(const std::string& field)
{
    const long value = std::strtol(field.c_str(), nullptr, 10);
    return value < 0 || value > 0x7FFFFFFF ? 0 : LONG(value);
}

} // namespace

void CCorvelloConfiguratorDoc::OnExportCsv()
{
    std::string path;
    if (!GetConfigUI().SaveFileDialog(path, "Export Corvello CSV file", "csv", CsvFilters())) return;
    m_options.csvFileName = path;
    WriteOemCsvFile(path);
}

void CCorvelloConfiguratorDoc::OnReexportCsv()
{
    if (m_options.csvFileName.empty())
        OnExportCsv();
    else
        WriteOemCsvFile(m_options.csvFileName);
}

void CCorvelloConfiguratorDoc::OnImportCsv()
{
    std::string path;
    if (!GetConfigUI().OpenFileDialog(path, CsvFilters())) return;
    m_options.csvFileName = path;
    OnReimportCsv();
}

void CCorvelloConfiguratorDoc::OnReimportCsv()
{
    if (m_options.csvFileName.empty()) {
        OnImportCsv();
        return;
    }
    // A file that fails on many rows shows its errors once, at the end.
    CGatheredErrors gathered(*this);
    try {
        OpenItemRowsets();
    } catch (const COLEDBException& e) {
        ReportError(nullptr, e);
        return;
    }
    try {
        ImportStations(m_options.csvFileName);
    } catch (const COLEDBException& e) {
        // What was written stays; the insert statements end all the same.
        ReportError(nullptr, e);
    }
    CloseItemRowsets();
    OnGlobalRefresh();
}

bool CCorvelloConfiguratorDoc::BuildOemCsvRecord(CTagLevel* device, int position, std::string& record)
{
    std::string name;
    GetItemName(device, name, false);
    CComVariant addressValue;
    GetItemValueByName(device, "IPAddress", addressValue, false);
    const std::string address =
        addressValue.vt == VT_EMPTY || addressValue.vt == VT_NULL ? std::string() : VariantText(addressValue);
    std::array<LONG, CStationInfo::kLoopSlots> types{};
    std::array<std::string, CStationInfo::kLoopSlots> names{};
    LoadLevelChildren(device);
    for (const auto& child : device->GetLevels()) {
        // A folder without a loop number in 1 to 25 fills no loop.
        const LONG loop = GetItemLong(child.get(), "LoopNumber", false);
        if (loop < 1 || loop >= LONG(CStationInfo::kLoopSlots)) continue;
        GetItemName(child.get(), names[size_t(loop)], false);
        types[size_t(loop)] = GetItemLong(child.get(), "LoopType", true);
    }
    if (!FitsField(name) || !FitsField(address)) return false;
    for (const std::string& loopName : names)
        if (!FitsField(loopName)) return false;

    record = std::string(kRecordStart) + "," + name + "," + std::to_string(position / 32 + 1) + "," +
             std::to_string(position % 32 + 1);
    for (size_t loop = 1; loop < CStationInfo::kLoopSlots; ++loop)
        record += "," + std::to_string(types[loop]) + "," + names[loop];
    record += "," + address + "\r";
    return true;
}

BOOL CCorvelloConfiguratorDoc::WriteOemCsvFile(const std::string& path)
{
    // Every record is built before the file is touched, so a refused one
    // leaves the file as it was.
    std::string text;
    if (CTagLevel* root = GetAddressSpaceRoot()) {
        LoadLevelChildren(root);
        int position = 0;
        for (const auto& child : root->GetLevels()) {
            std::string record;
            if (!BuildOemCsvRecord(child->AsLevel(), position++, record)) {
                std::string name;
                GetItemName(child.get(), name, false);
                ShowError("Device '" + name +
                          "' can't be written to the Corvello CSV file: its name, a loop folder's name or its IP "
                          "address holds a comma or a line end.");
                return FALSE;
            }
            text += record;
        }
    }
    // The folder proposed by default does not exist on a fresh account: it
    // is made. A folder the user chose is taken as it is.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (path == DefaultCorvelloCsvFileName()) std::filesystem::create_directories(folder, error);
    // Written beside the file and renamed over it, so that a failure leaves
    // the old file whole.
    const std::string partial = path + ".new";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
        if (!folder.empty() && !std::filesystem::is_directory(folder, error))
            ShowError("Failed to create Corvello CSV file.\nThe folder '" + ShownText(folder.string()) +
                      "' does not exist.");
        else
            ShowError("Failed to create Corvello CSV file.");
        return FALSE;
    }
    out.write(text.data(), std::streamsize(text.size()));
    out.close();
    if (out.fail()) {
        std::filesystem::remove(partial, error);
        ShowError("File exception while writing Corvello CSV.");
        return FALSE;
    }
    std::filesystem::rename(partial, path, error);
    if (error) {
        std::filesystem::remove(partial, error);
        ShowError("Failed to create Corvello CSV file.");
        return FALSE;
    }
    return TRUE;
}

void CCorvelloConfiguratorDoc::ImportStations(const std::string& path)
{
    CStationList list;
    CTransactionOb transaction(this, TRANSACTION_STATION_IMPORT, true);
    BeginProgress(GetImportReadWeight(list), 2016);
    BOOL read = FALSE;
    try {
        read = ReadOemCsvFile(path, list);
    } catch (const CUserException&) {
        read = FALSE;
    }
    EndProgress();
    if (!read) return;
    if (list.IsEmpty()) {
        ShowError("No devices in the imported file.");
        return;
    }
    BeginProgress(GetImportWeight(list), 2017);
    try {
        GenerateImportedStations(list);
    } catch (const CUserException&) {
        // Cancelled: what was generated stays.
    }
    EndProgress();
}

BOOL CCorvelloConfiguratorDoc::ReadOemCsvFile(const std::string& path, CStationList& list)
{
    AddAutoConfigProgress(1, "Opening file...", 0);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ShowError("Failed to open Corvello CSV file for reading.");
        return FALSE;
    }
    AddAutoConfigProgress(1, "Reading file...", 0);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        ShowError("File exception while reading Corvello CSV.");
        return FALSE;
    }
    std::vector<std::string> refused;
    const BOOL parsed = ParseOemCsvRecords(text.str(), list, refused);
    // Many refused records ask the user once.
    CGatheredErrors gathered(*this);
    for (const std::string& message : refused) ShowCommandError(message);
    return parsed;
}

BOOL CCorvelloConfiguratorDoc::ParseOemCsvRecords(const std::string& text, CStationList& list,
                                                  std::vector<std::string>& refused)
{
    size_t start = 0;
    while (start < text.size()) {
        // A record ends at a carriage return, a line feed or both.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string_view rest(text.data() + start, end - start);
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (rest.empty()) continue;

        TakeField(rest);
        CStationInfo station;
        station.m_name = TakeField(rest);
        TakeField(rest);
        TakeField(rest);
        for (size_t loop = 1; loop < CStationInfo::kLoopSlots; ++loop) {
            station.m_loopType[loop] = ParseLoopType(TakeField(rest));
            station.m_loopTag[loop] = TakeField(rest);
        }
        station.m_ipAddress = std::string(rest);
        station.m_unitId = 1;
        station.m_mode = CStationInfo::kModeDiscovered;
        if (!IsPlainName(station.m_name)) {
            refused.push_back(std::string(texts::kRefusedNameBefore) + ShownText(ShownName(station.m_name)) +
                              texts::kInvalidNameAfter);
            continue;
        }
        list.AddTail(std::move(station));
    }
    return TRUE;
}

BOOL CCorvelloConfiguratorDoc::GenerateImportedStations(const CStationList& list)
{
    AddOemDeviceParameters();
    CreateStationDevices(true, list);
    return GenerateStations(list);
}

} // namespace configauto
