// The document of the OEM edition: the standard document with the Auto
// Config options, the progress of the Auto Config and import phases, the
// fixed rows and station devices it writes through the item operations,
// the item generators (writing their data items through the fast insert),
// and the OEM CSV file of the station list. Address-space names are plain
// names. Made by CreateCorvelloConfiguratorDoc for the OEM edition.
// User-interface thread only.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/autoconfig/AutoConfigClient.h"
#include "configurator/autoconfig/CItemGenerators.h"
#include "configurator/autoconfig/COemRowWriter.h"
#include "configurator/autoconfig/IAutoConfigDialogs.h"
#include "configurator/autoconfig/CStationList.h"

namespace configauto {

// Commands of the OEM edition.
enum : UINT {
    ID_EDIT_AUTO_CONFIG = 32828,
    ID_FILE_CORVELLO_EXPORT_CSV = 32831,
    ID_FILE_CORVELLO_REEXPORT_CSV = 32832,
    ID_FILE_CORVELLO_IMPORT_CSV = 32833,
    ID_FILE_CORVELLO_REIMPORT_CSV = 32834,
};

// The Auto Config options, copies of the configurator's "Options".
struct CAutoConfigOptions {
    bool autoconfigNew = false;
    bool autoExportCsv = true;
    std::string csvFileName;
    bool selectDevices = true;
    std::string deviceIPAddresses;
    std::string manualIPs;
};

// The times of the station read; tests shorten them.
struct CStationReadSettings {
    // Each of the pauses before connecting, adding and reading.
    std::chrono::milliseconds pause{1000};
    // How long items the server has not accepted yet are asked again, and
    // the pause between two attempts.
    std::chrono::milliseconds retryBound{20000};
    std::chrono::milliseconds retryPause{1000};
    // The longest wait for one call of the server.
    std::chrono::milliseconds serverWait{30000};
};

class CCorvelloConfiguratorDoc : public configdoc::CVelmoraConfiguratorDoc, public CItemGenerators {
public:
    using CTagItem = configdb::CTagItem;
    using CTagLevel = configdb::CTagLevel;

    // Copies the options from the configurator's "Options" section...
    CCorvelloConfiguratorDoc();
    // ... and writes them back into it.
    ~CCorvelloConfiguratorDoc() override;

    CAutoConfigOptions& GetAutoConfigOptions() { return m_options; }

    // ---- Overrides of the standard document ----
    // An address-space name is valid when it is a plain name.
    bool IsValidName(CTagItem* item) override;
    bool GetDAServerIdent(configdoc::SERVER_IDENT& ident) override;
    // The per-table CSV commands have no handler in this edition.
    bool IsCsvCommandEnabled(UINT commandId) override { return false; }
    void OnCsvCommand(UINT commandId) override {}
    // The five commands of the edition: enabled while a database is open.
    bool IsOemCommandEnabled(UINT commandId) { return IsConnected(); }

    // ---- Progress of the phases ----
    void BeginProgress(LONG total, UINT captionId);
    void EndProgress();
    // One step of weight; the caption's "%s", "%s" and "%d" take the
    // current device name, the current loop text and the number.
    void AddAutoConfigProgress(LONG weight, const char* caption, LONG number);
    static LONG GetDiscoveryWeight(const CStationList&) { return 8; }
    static LONG GetServerReadWeight(const CStationList& list, bool deleteFirst);
    static LONG GetGenerationWeight(const CStationList& list);

    // ---- The fixed rows and the fast insert ----
    // Prepares the fast insert on the open database; COLEDBException 2018.
    void OpenItemRowsets();
    void CloseItemRowsets();
    void AddOemConversions();
    void AddOemConversion(CTagLevel* root, const std::string& name, double lowIR, double highIR, double lowEU,
                          double highEU);
    void AddOemAlarmDefinition();
    void AddOemDeviceParameters();
    // The device of a station (one of its name is replaced); null when it
    // could not be stored.
    CTagLevel* AddDeviceRecord(CTagLevel* root, const std::string& name, const std::string& address, WORD unit);
    // The device with its "AutoConfig" folder and the folder's items.
    CTagLevel* AddOemDevice(CTagLevel* root, const std::string& name, const std::string& address, WORD unit);
    CTagLevel* GetAddressSpaceRoot();
    CTagLevel* GetConversionsRoot();
    CTagLevel* GetDeviceParametersRoot();
    CTagLevel* GetAlarmDefinitionsRoot();

    // ---- The Auto Config command ----
    // The fast insert around AutoConfigure, then the tree reloaded.
    void OnAutoConfig();
    // Options dialog, active database, phase 1, the optional selection,
    // phases 2 and 3 and the optional export. Does nothing without dialogs.
    void AutoConfigure();
    // The dialogs the command shows; null: none (the command does nothing).
    void SetAutoConfigDialogs(IAutoConfigDialogs* dialogs) { m_dialogs = dialogs; }
    // Where phase 1 and the "Select Devices" dialog look for controllers.
    void SetDiscoverySettings(const CDiscoverySettings& settings) { m_discovery = settings; }

    // ---- Phases 2 and 3 ----
    // Phase 2: the station devices, then the loop types and tags of every
    // station read through the running server, taken by item ID. FALSE
    // after its message when the server can't be used; a station whose
    // loop items are missing is reported and gets no loops.
    BOOL ReadStationConfiguration(CStationList& list);
    // Adds the "AutoConfig" items of every station's device to the client's
    // group, asking again for those not accepted until all are or the retry
    // bound passes, and reads them.
    BOOL ReadLoopConfiguration(AutoConfigClient& client, const CStationList& list,
                               std::unordered_map<std::string, CComVariant>& values);
    void SetStationReadSettings(const CStationReadSettings& settings) { m_readSettings = settings; }
    void CreateStationDevices(bool deleteFirst, const CStationList& list);
    void DeleteAllDevices();
    // Loop folders and station data of every station; always TRUE.
    BOOL GenerateStations(const CStationList& list);

    // ---- The OEM CSV file ----
    void OnExportCsv();
    void OnReexportCsv();
    void OnImportCsv();
    void OnReimportCsv();
    // Writes every device as one record beside the file and renames it over
    // the file; FALSE (after a message) when a text can't be written in the
    // format or writing failed, and the file is then as it was.
    BOOL WriteOemCsvFile(const std::string& path);
    void ImportStations(const std::string& path);
    BOOL ReadOemCsvFile(const std::string& path, CStationList& list);
    // The records of the text; a record with a name that can't name a
    // device is skipped, its message added to the refused. Always TRUE.
    static BOOL ParseOemCsvRecords(const std::string& text, CStationList& list, std::vector<std::string>& refused);
    BOOL GenerateImportedStations(const CStationList& list);
    static LONG GetImportReadWeight(const CStationList&) { return 2; }
    static LONG GetImportWeight(const CStationList& list)
    {
        return LONG(list.GetCount()) + 2 + GetGenerationWeight(list);
    }

    // ---- What the item generators write through ----
    Parent AddFolder(Parent parent, const std::string& name) override;
    Parent AddLoopFolder(Parent parent, const std::string& name, LONG loopType, LONG loopNumber) override;
    void AddGeneratorProgress(const char* caption, LONG number) override { AddAutoConfigProgress(1, caption, number); }
    void BeginGenerator(Parent folder, LONG count) override;
    void EndGenerator() override;
    // The fast insert of one row; its failure is reported and swallowed.
    void AddGeneratedItem(Parent parent, const CGeneratedRow& row) override;

private:
    // Runs one phase inside its progress; a Cancel counts as failure.
    template <class Phase> bool RunPhase(LONG total, UINT captionId, Phase phase);
    // Inserts and saves a folder, a loop folder when loop (type, number) is
    // given; null when it could not be stored.
    CTagItem* StoreFolder(CTagItem* parent, const std::string& name, const std::pair<LONG, LONG>* loop);
    // The first child of the root level whose display name is name.
    CTagLevel* FindRootChild(const std::string& name);
    // Finds the fixed row by name under root, or inserts it; null when
    // neither works.
    CTagItem* FindOrInsert(CTagLevel* root, UINT typeId, const std::string& name);
    LONG LookupID(const std::string& table, std::string_view name);
    // One record of the OEM CSV file for the device; false when one of its
    // texts holds a "," or line end.
    bool BuildOemCsvRecord(CTagLevel* device, int position, std::string& record);

    CAutoConfigOptions m_options;
    CStationReadSettings m_readSettings;
    IAutoConfigDialogs* m_dialogs = nullptr;
    CDiscoverySettings m_discovery;
    std::unique_ptr<configuiseam::IProgressDialog> m_progress;
    LONG m_progressTotal = 0;
    std::string m_currentDevice;
    std::string m_currentLoop;
    COemRowWriter m_writer;
    std::vector<std::unique_ptr<configdb::CTransactionOb>> m_generators;
    std::vector<std::pair<std::string, LONG>> m_ids; // conversions and alarms found by name
};

// The document of the OEM edition.
std::unique_ptr<configdoc::COPCDocument> CreateCorvelloConfiguratorDoc();

} // namespace configauto
