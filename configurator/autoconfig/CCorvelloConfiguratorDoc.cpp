/*
 * Turns a list of stations into database rows: fixed conversion, alarm and parameter rows, one
 * device per station, and loop folders below it. Fixed rows, devices and folders go through the
 * document's item operations under an edit guard, while generated data items go straight to the
 * row writer and pass the item tree by. So OpenItemRowsets has to run before any generator, and
 * CreateStationDevices before GenerateStations, which looks the devices up by name. The current
 * device and loop names are shared state that the progress captions read, so they are set before
 * the step that shows them.
 */
#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"

#include "configurator/autoconfig/PlainName.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/ValueTypes.h"

namespace configauto {

using namespace configdb;
using namespace configuiseam;

namespace {

DEFINE_GUID(kOemDAServerClsid, 0xE5959453, 0x2AA3, 0x11D5, 0xB0, 0xEB, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

// Row types handed to InsertItem and FindChildTable; the parent and the type together decide which
// table a new row goes into.
constexpr UINT kDeviceType = 201;
constexpr UINT kDataItemType = 203;
constexpr UINT kDeviceParametersType = 207;
constexpr UINT kDigitalAlarmType = 40500;
constexpr UINT kFolderType = 40502;
constexpr UINT kConversionType = 40503;

// AddOemDeviceParameters stores its row under this name and AddDeviceRecord writes it into a
// device's "Parameters", so both have to use the same text.
constexpr char kParameterSet[] = "Corvello";

// The caption with "%s", "%s" and "%d" filled in that order; "%%" is one
// "%". The caption is a text of the generators, never a user's.
std::string FillCaption(const char* caption, const std::string& device, const std::string& loop, LONG number)
{
    std::string text;
    int strings = 0;
    for (const char* p = caption; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            // The first "%s" takes the device and any later one the loop: "Device %s%s" with "D1"
            // and an empty loop gives "Device D1".
            text += strings++ == 0 ? device : loop;
            ++p;
        } else if (p[0] == '%' && p[1] == 'd') {
            text += std::to_string(number);
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            text += '%';
            ++p;
        } else {
            // A "%" before any other character is copied as it stands. At the end of the caption
            // p[1] is the terminating zero, which matches no pair, so a last "%" is copied too.
            text += *p;
        }
    }
    return text;
}

// Takes the variant by value, so the coercion changes a copy and not the caller's value. What
// can't become a LONG yields kNoID instead of an error.
LONG VariantToLong(CComVariant value)
{
    return TryCoerceVariant(value, VT_I4) ? value.lVal : COemRowWriter::kNoID;
}

} // namespace

std::unique_ptr<configdoc::COPCDocument> CreateCorvelloConfiguratorDoc()
{
    return std::make_unique<CCorvelloConfiguratorDoc>();
}

CCorvelloConfiguratorDoc::CCorvelloConfiguratorDoc()
{
    const CConfiguratorOptions& options = GetConfiguratorOptions();
    m_options.autoconfigNew = options.m_CorvelloAutoconfigNew != 0;
    m_options.autoExportCsv = options.m_CorvelloAutoExportCsv != 0;
    m_options.csvFileName = options.m_CorvelloCsvFileName;
    m_options.selectDevices = options.m_CorvelloSelectDevices != 0;
    m_options.deviceIPAddresses = options.m_CorvelloDeviceIPAddresses;
    m_options.manualIPs = options.m_CorvelloManualIPs;
}

// Writes back the whole set of copies, so a change made to these options elsewhere while the
// document was open is overwritten here.
CCorvelloConfiguratorDoc::~CCorvelloConfiguratorDoc()
{
    CConfiguratorOptions& options = GetConfiguratorOptions();
    options.m_CorvelloAutoconfigNew = m_options.autoconfigNew ? 1 : 0;
    options.m_CorvelloAutoExportCsv = m_options.autoExportCsv ? 1 : 0;
    options.m_CorvelloCsvFileName = m_options.csvFileName;
    options.m_CorvelloSelectDevices = m_options.selectDevices ? 1 : 0;
    options.m_CorvelloDeviceIPAddresses = m_options.deviceIPAddresses;
    options.m_CorvelloManualIPs = m_options.manualIPs;
    // The open generator scopes end while the document is still whole.
    while (!m_generators.empty()) m_generators.pop_back();
    // Covers a document that is destroyed without a call of CloseItemRowsets, and comes after the
    // generator scopes have ended.
    m_writer.Close();
}

// The plain-name rule holds just below the address-space root; names in other branches, such as
// conversions, keep the check of the base document.
bool CCorvelloConfiguratorDoc::IsValidName(CTagItem* item)
{
    if (IsInTableBranch(item, "AddressSpaceRoot")) {
        std::string name;
        GetItemName(item, name, false);
        return IsPlainName(name);
    }
    return COPCDocument::IsValidName(item);
}

bool CCorvelloConfiguratorDoc::GetDAServerIdent(configdoc::SERVER_IDENT& ident)
{
    ident.clsid = kOemDAServerClsid;
    ident.progId = "CorvelloEthernetDA";
    return true;
}

// ---- Progress ----

void CCorvelloConfiguratorDoc::BeginProgress(LONG total, UINT captionId)
{
    PROGRESS_DLG_PARAMS params;
    params.range = total;
    params.captionId = captionId;
    params.animationId = 24630;
    params.operationKind = 0;
    params.showDelayMs = 0;
    params.minimumDisplayMs = 200;
    params.templateId = 24604;
    m_progress = GetConfigUI().CreateProgressDialog();
    m_progress->SetParams(params);
    // The sum of weights starts again with each dialog. The total given here should match the
    // weights of the steps that follow, or the bar stops short or fills too early.
    m_progressTotal = 0;
}

// Does nothing when no dialog is open, so a second call has no effect.
void CCorvelloConfiguratorDoc::EndProgress()
{
    if (m_progress) m_progress->Finish();
    m_progress.reset();
}

// Usable without a dialog: the weight is still summed, and just the display is left out.
void CCorvelloConfiguratorDoc::AddAutoConfigProgress(LONG weight, const char* caption, LONG number)
{
    m_progressTotal += weight;
    if (m_progress) m_progress->Step(weight, FillCaption(caption, m_currentDevice, m_currentLoop, number));
}

// Eight steps per station, nine fixed ones and one for the deletion that CreateStationDevices
// reports: 3 stations with deletion give 8 * 3 + 9 + 1 = 34. A step added to that phase has to be
// added here as well.
LONG CCorvelloConfiguratorDoc::GetServerReadWeight(const CStationList& list, bool deleteFirst)
{
    return 8 * LONG(list.GetCount()) + 9 + (deleteFirst ? 1 : 0);
}

LONG CCorvelloConfiguratorDoc::GetGenerationWeight(const CStationList& list)
{
    LONG total = 0;
    for (const CStationInfo& station : list) {
        total += kStationWeight;
        // Slots count from 1 because the index is the loop number; GenerateStations walks them the
        // same way.
        for (size_t loop = 1; loop < CStationInfo::kLoopSlots; ++loop) total += GetLoopWeight(station.m_loopType[loop]);
    }
    return total;
}

// ---- Roots ----

CCorvelloConfiguratorDoc::CTagLevel* CCorvelloConfiguratorDoc::GetAddressSpaceRoot()
{
    CRootLevel* root = GetRootLevel();
    if (root == nullptr) return nullptr;
    LoadLevelChildren(root);
    const CDataAccessBase* table = GetTablesDef().GetAddressSpaceRoot();
    // Matches by table and not by display name, so unlike the roots found by FindRootChild this
    // one doesn't depend on a text.
    for (const auto& child : root->GetLevels())
        if (child->GetTable() == table) return child->AsLevel();
    return nullptr;
}

// Compares exactly, including case, and the first match wins. Without a root level or an open
// database the result is null, which FindOrInsert accepts and passes on.
CCorvelloConfiguratorDoc::CTagLevel* CCorvelloConfiguratorDoc::FindRootChild(const std::string& name)
{
    CRootLevel* root = GetRootLevel();
    if (root == nullptr || !IsConnected()) return nullptr;
    LoadLevelChildren(root);
    for (const auto& child : root->GetLevels()) {
        std::string childName;
        if (GetItemName(child.get(), childName, false) && childName == name) return child->AsLevel();
    }
    return nullptr;
}

CCorvelloConfiguratorDoc::CTagLevel* CCorvelloConfiguratorDoc::GetConversionsRoot()
{
    // The text loaded here has to equal the name shown in the tree; if the two differ the root
    // isn't found and no conversions are written.
    return FindRootChild(LoadConfigString(40505));
}

CCorvelloConfiguratorDoc::CTagLevel* CCorvelloConfiguratorDoc::GetDeviceParametersRoot()
{
    return FindRootChild(LoadConfigString(480));
}

CCorvelloConfiguratorDoc::CTagLevel* CCorvelloConfiguratorDoc::GetAlarmDefinitionsRoot()
{
    return FindRootChild(LoadConfigString(40507));
}

// ---- Fixed rows ----

CCorvelloConfiguratorDoc::CTagItem* CCorvelloConfiguratorDoc::FindOrInsert(CTagLevel* root, UINT typeId,
                                                                           const std::string& name)
{
    if (root == nullptr) return nullptr;
    const CDataAccessBase* table = FindChildTable(root, typeId);
    if (table == nullptr) return nullptr;
    // Either way the caller gets an item in edit state and has to put it under a CItemEditGuard
    // and save it. An existing row that can't be edited gives null rather than a second row of the
    // same name.
    if (CTagItem* item = FindChildItem(root, table->GetOwnName(), name)) return BeginEditItem(item) ? item : nullptr;
    return InsertItem(root, typeId, true, nullptr, nullptr);
}

// A row that already has this name is overwritten, so running it again restores these values. For
// "Corvello2" the range 128 to 3968 is stored beside 0 to 38.4.
void CCorvelloConfiguratorDoc::AddOemConversion(CTagLevel* root, const std::string& name, double lowIR, double highIR,
                                                double lowEU, double highEU)
{
    CTagItem* item = FindOrInsert(root, kConversionType, name);
    if (item == nullptr) return;
    CItemEditGuard guard(item, *this);
    SetItemValue(item, "Name", CComVariant(name.c_str()), false);
    SetItemValue(item, "LowIR", CComVariant(lowIR), false);
    SetItemValue(item, "HighIR", CComVariant(highIR), false);
    SetItemValue(item, "LowEU", CComVariant(lowEU), false);
    SetItemValue(item, "HighEU", CComVariant(highEU), false);
    SetItemValue(item, "Clamping", CComVariant(LONG(1)), true);
    SaveItem(item, nullptr, true);
}

// Generated rows refer to conversions by name through LookupID, so a name changed here has to
// change in the generators too. A null root makes each call below return without writing.
void CCorvelloConfiguratorDoc::AddOemConversions()
{
    AddAutoConfigProgress(1, "Adding conversions...", 0);
    CTagLevel* root = GetConversionsRoot();
    AddOemConversion(root, "Corvello2", 128, 3968, 0, 38.4);
    AddOemConversion(root, "Corvello3", 128, 3968, -100, 100);
    AddOemConversion(root, "Corvello4", 128, 3968, 0, 3840);
    AddOemConversion(root, "Corvello8", 8420, 12287, 1, 39.67);
    AddOemConversion(root, "Corvello9", 128, 3968, 0, 100);
    AddOemConversion(root, "Corvello10", 0, 1000, 0, 100);
}

void CCorvelloConfiguratorDoc::AddOemDeviceParameters()
{
    // Pairs of column name and value, written in one loop; a further limit needs just another pair
    // whose name is a column of the table.
    static constexpr std::pair<const char*, LONG> kLimits[] = {
        {"ForceMultipleCoils_MaxCoils", 48},     {"LoadMultipleRegisters_MaxRegisters", 60},
        {"ReadCoilStatus_MaxCoils", 48},         {"ReadHoldingRegisters_MaxRegisters", 60},
        {"ReadInputRegisters_MaxRegisters", 60}, {"ReadInputStatus_MaxInputs", 48},
    };
    AddAutoConfigProgress(1, "Adding device parameters...", 0);
    CTagItem* item = FindOrInsert(GetDeviceParametersRoot(), kDeviceParametersType, kParameterSet);
    if (item == nullptr) return;
    CItemEditGuard guard(item, *this);
    SetItemValue(item, "Name", CComVariant(kParameterSet), false);
    for (const auto& [column, value] : kLimits) SetItemValue(item, column, CComVariant(value), false);
    SaveItem(item, nullptr, true);
}

// Takes no progress step, unlike the conversions and the device parameters, so the phase weights
// must not count one for it.
void CCorvelloConfiguratorDoc::AddOemAlarmDefinition()
{
    CTagItem* item = FindOrInsert(GetAlarmDefinitionsRoot(), kDigitalAlarmType, "Corvello");
    if (item == nullptr) return;
    CItemEditGuard guard(item, *this);
    SetItemValue(item, "Name", CComVariant("Corvello"), false);
    SetItemValue(item, "UpdateRate", CComVariant(LONG(2000)), false);
    SaveItem(item, nullptr, true);
}

CCorvelloConfiguratorDoc::CTagLevel* CCorvelloConfiguratorDoc::AddDeviceRecord(CTagLevel* root, const std::string& name,
                                                                               const std::string& address, WORD unit)
{
    // The step is counted before anything can fail, so the bar keeps pace with the station count
    // even when a device isn't stored.
    AddAutoConfigProgress(1, "Device %s\nAdding...", 0);
    if (root == nullptr) return nullptr;
    if (CTagLevel* existing = FindChildLevel(root, "Devices", name)) DeleteItem(existing, nullptr, true);
    CTagItem* device = InsertItem(root, kDeviceType, true, nullptr, nullptr);
    if (device == nullptr) return nullptr;
    // Kept outside the block because, once the guard has ended, the pointer itself can't tell
    // whether the item still exists.
    bool saved = false;
    {
        CItemEditGuard guard(device, *this);
        SetItemValue(device, "Name", CComVariant(name.c_str()), false);
        SetItemValue(device, "IPAddress", CComVariant(address.c_str()), false);
        SetItemValue(device, "Address", CComVariant(LONG(unit)), false);
        SetItemValue(device, "Parameters", CComVariant(kParameterSet), false);
        // The last argument marks the value as already in stored form, so it isn't looked up as a
        // caption.
        SetItemValue(device, "Type", CComVariant(LONG(0)), true);
        SetItemValue(device, "ReadTimeout", CComVariant(LONG(10000)), false);
        SetItemValue(device, "WriteTimeout", CComVariant(LONG(10000)), false);
        SetItemValue(device, "SuspendPeriod", CComVariant(LONG(5000)), false);
        saved = SaveItem(device, nullptr, true);
    }
    // A device whose save failed is gone with its guard.
    return saved ? device->AsLevel() : nullptr;
}

CCorvelloConfiguratorDoc::CTagLevel* CCorvelloConfiguratorDoc::AddOemDevice(CTagLevel* root, const std::string& name,
                                                                            const std::string& address, WORD unit)
{
    CTagLevel* device = AddDeviceRecord(root, name, address, unit);
    if (device == nullptr) return nullptr;
    // Without the folder the device is still returned, just without its items; a failed folder
    // doesn't cost the station its device.
    if (auto* folder = static_cast<CTagItem*>(AddFolder(device, "AutoConfig"))) {
        AddLoopTypeItems(folder);
        try {
            // The generated items were written past the item tree, so the folder's level is loaded
            // from the database afterwards. A failure is reported and the device kept.
            if (CTagLevel* level = folder->AsLevel()) level->EnsureLoaded();
        } catch (const COLEDBException& e) {
            ReportError(folder, e);
        }
    }
    return device;
}

// ---- Folders and generated rows ----

CItemGenerators::Parent CCorvelloConfiguratorDoc::AddFolder(Parent parent, const std::string& name)
{
    return StoreFolder(static_cast<CTagItem*>(parent), name, nullptr);
}

// The pair lives just for the call; StoreFolder reads it and doesn't keep the pointer. A null
// pointer there means a plain folder without loop columns.
CItemGenerators::Parent CCorvelloConfiguratorDoc::AddLoopFolder(Parent parent, const std::string& name, LONG loopType,
                                                                LONG loopNumber)
{
    const std::pair<LONG, LONG> loop{loopType, loopNumber};
    return StoreFolder(static_cast<CTagItem*>(parent), name, &loop);
}

CCorvelloConfiguratorDoc::CTagItem* CCorvelloConfiguratorDoc::StoreFolder(CTagItem* parent, const std::string& name,
                                                                          const std::pair<LONG, LONG>* loop)
{
    CTagItem* folder = InsertItem(parent, kFolderType, true, nullptr, nullptr);
    if (folder == nullptr) return nullptr;
    bool saved = false;
    {
        CItemEditGuard guard(folder, *this);
        SetItemValue(folder, "Name", CComVariant(name.c_str()), false);
        if (loop) {
            // The type as stored: no conversion from a caption applies.
            SetItemValue(folder, "LoopType", CComVariant(loop->first), true);
            SetItemValue(folder, "LoopNumber", CComVariant(loop->second), false);
        }
        saved = SaveItem(folder, nullptr, true);
    }
    // A folder whose save failed is gone with its guard.
    return saved ? folder : nullptr;
}

// Opens a transaction scope on a stack, so generators can nest, and each call needs its
// EndGenerator. The scope is pushed before the IDs are reserved and stays when that fails, so the
// pairing holds either way.
void CCorvelloConfiguratorDoc::BeginGenerator(Parent folder, LONG count)
{
    m_generators.push_back(std::make_unique<CTransactionOb>(this, TRANSACTION_GENERATE, true));
    try {
        m_generators.back()->ReserveIDs(static_cast<CTagItem*>(folder), kDataItemType, count);
    } catch (const COLEDBException& e) {
        // The rows then draw their IDs one by one.
        ReportError(nullptr, e);
    }
}

void CCorvelloConfiguratorDoc::EndGenerator()
{
    if (!m_generators.empty()) m_generators.pop_back();
}

void CCorvelloConfiguratorDoc::OpenItemRowsets()
{
    // The remembered IDs may come from a database opened earlier, so they are dropped before the
    // writer is bound to the current session.
    m_ids.clear();
    db::CSession* session = IsConnected() ? GetDatabase().GetSession() : nullptr;
    if (session == nullptr) ThrowOleDbError(nullptr, E_FAIL, 2018, "DataItemsRoot");
    m_writer.Open(*session);
}

void CCorvelloConfiguratorDoc::CloseItemRowsets()
{
    m_writer.Close();
}

// The cache is keyed by name alone and not by table, so a conversion and an alarm definition must
// have different names, as "Corvello2" and "Corvello" do. A failed lookup isn't remembered, so a
// row added later is still found.
LONG CCorvelloConfiguratorDoc::LookupID(const std::string& table, std::string_view name)
{
    for (const auto& [known, id] : m_ids)
        if (known == name) return id;
    CTagItem* item = FindItem(table, CComVariant(std::string(name).c_str()), false);
    if (item == nullptr) return COemRowWriter::kNoID;
    CComVariant id;
    if (!GetItemValueByName(item, "ID", id, true)) return COemRowWriter::kNoID;
    const LONG value = VariantToLong(id);
    if (value != COemRowWriter::kNoID) m_ids.emplace_back(std::string(name), value);
    return value;
}

// Errors are caught per row, so one row that fails is reported and the generator goes on with the
// next.
void CCorvelloConfiguratorDoc::AddGeneratedItem(Parent parentHandle, const CGeneratedRow& request)
{
    auto* parent = static_cast<CTagItem*>(parentHandle);
    const std::string name = ReplaceLoopNumber(request.namePattern, request.loopNumber);
    try {
        const CDataAccessBase* table = parent ? FindChildTable(parent, kDataItemType) : nullptr;
        if (table == nullptr) ThrowOleDbError(nullptr, E_UNEXPECTED, 2019, name.c_str(), "DataItems");
        COemRowWriter::CRow row;
        row.id = VariantToLong(GetDatabase().GetNextID(table->GetTableName()));
        row.parentId = GetItemLong(parent, "ID", true);
        // The change sequence of the table: the batch's end writes the "$"
        // value past it, so the running server reads the row next time.
        row.sequence = GetModifiedSequences().GetNextValue(table->GetSequenceName());
        row.name = name;
        row.description = request.description;
        row.messagePrefix = request.messagePrefix;
        row.locationType = request.locationType;
        row.startingAddress = request.startingAddress;
        row.modbusType = request.modbusType;
        row.dataLength = request.dataLength;
        // An empty name means no conversion, and then no lookup is made; the alarm below follows
        // the same rule.
        row.useConversion = !request.conversion.empty();
        if (row.useConversion) row.conversion = LookupID("Conversions", request.conversion);
        row.generateAlarms = !request.alarm.empty();
        if (row.generateAlarms) row.digitalAlarm = LookupID("DigitalAlarmDefinitions", request.alarm);
        m_writer.Insert(table->GetTableName(), row);
        // Inside a batch the sequences are written at its end. Outside one nothing would do that
        // later, so they are written after each row.
        if (!IsInBatch()) GetModifiedSequences().WriteAll();
    } catch (const COLEDBException& e) {
        ReportError(nullptr, e);
    }
}

// ---- Phases 2 and 3 ----

void CCorvelloConfiguratorDoc::DeleteAllDevices()
{
    if (CTagLevel* root = GetAddressSpaceRoot()) {
        LoadLevelChildren(root);
        // Deleting changes the list of children, so the pointers are copied first and the deletion
        // runs over the copy.
        std::vector<CTagItem*> devices;
        for (const auto& child : root->GetLevels()) devices.push_back(child.get());
        for (CTagItem* device : devices) DeleteItem(device, nullptr, true);
    }
    OnGlobalRefresh();
}

void CCorvelloConfiguratorDoc::CreateStationDevices(bool deleteFirst, const CStationList& list)
{
    if (deleteFirst) {
        AddAutoConfigProgress(1, "Deleting all devices...", 0);
        DeleteAllDevices();
    }
    // Fetched after the deletion and not before, because DeleteAllDevices ends with a global
    // refresh and an older pointer might not outlast it.
    CTagLevel* root = GetAddressSpaceRoot();
    if (root == nullptr) return;
    LoadLevelChildren(root);
    for (const CStationInfo& station : list) {
        m_currentDevice = station.m_name;
        // Emptied so that a caption with a second "%s" doesn't show a loop left from an earlier
        // phase.
        m_currentLoop.clear();
        AddOemDevice(root, station.m_name, station.m_ipAddress, station.m_unitId);
    }
}

BOOL CCorvelloConfiguratorDoc::GenerateStations(const CStationList& list)
{
    // The conversions and the alarm definition come first because the loop items look up their IDs
    // by name; written later, they would not be found.
    AddOemConversions();
    AddOemAlarmDefinition();
    CTransactionOb transaction(this, TRANSACTION_GENERATE, true);
    CTagLevel* root = GetAddressSpaceRoot();
    for (const CStationInfo& station : list) {
        m_currentDevice = station.m_name;
        CTagLevel* device = root ? FindChildLevel(root, "Devices", station.m_name) : nullptr;
        // A station whose device could not be made gets nothing.
        if (device == nullptr) continue;
        // Reserved before the loops are added, so that their folders can draw from the block.
        // Unlike in BeginGenerator, a COLEDBException isn't caught here and ends the generation.
        transaction.ReserveIDs(device, kFolderType, 25);
        for (size_t loop = 1; loop < CStationInfo::kLoopSlots; ++loop) {
            // An empty tag means the station has no such loop, whatever its type says. The slot
            // index becomes the loop number, so a gap is kept: tags in slots 1 and 3 give loops 1
            // and 3.
            if (station.m_loopTag[loop].empty()) continue;
            m_currentLoop = station.m_loopTag[loop];
            AddLoop(device, station.m_loopTag[loop], LONG(loop), station.m_loopType[loop]);
        }
        // The station data belongs to no loop, so its captions must not carry the name of the last
        // one.
        m_currentLoop.clear();
        AddStationData(device);
    }
    return TRUE;
}

} // namespace configauto
