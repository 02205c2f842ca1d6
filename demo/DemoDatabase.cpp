/*
 * Builds a configuration database from the embedded template, fills it through the configurator's
 * document layer and can record it as the active one. The template bytes go to a temporary sibling
 * file, which is opened as a document, populated, closed and only then given its final name. Rows
 * are inserted in dependency order: the signal first, because the Wave item stores its ID, then
 * the device, which is the parent of the items. Errors travel up as null or false, and the public
 * functions return them as text.
 */
#include "demo/DemoDatabase.h"

#include <filesystem>
#include <fstream>

#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/database/RegistryOptions.h"
#include "dbformat/template/ConfigDbTemplate.h"
#include "platform/com/oleaut/ComVariant.h"

namespace demo {

namespace {

constexpr UINT kDeviceType = 201;
constexpr UINT kDataItemType = 203;
constexpr UINT kSimulationSignalType = 40504;

// The name is borrowed, not copied; the string literals passed here outlive the call.
struct CColumn {
    const char* name;
    CComVariant value;
};

// The document's root level of a table, loaded.
configdb::CTagLevel* RootLevel(configdoc::COPCDocument& doc, const char* table)
{
    // Two loads are needed: the root's children, to find the table by name, then the found level's
    // own children. A missing table and a failed load both give null, which Insert accepts as a
    // parent and passes on as its own failure.
    configdb::CRootLevel* root = doc.GetRootLevel();
    if (root == nullptr || !doc.LoadLevelChildren(root)) return nullptr;
    for (const auto& level : root->GetLevels())
        if (level->GetTable()->GetOwnName() == table) {
            configdb::CTagLevel* found = level->AsLevel();
            return found && doc.LoadLevelChildren(found) ? found : nullptr;
        }
    return nullptr;
}

// Inserts and saves a row under parent as the configurator's editor does
// (IDs and change sequences stamped by the database layer); null on failure.
configdb::CTagItem* Insert(configdoc::COPCDocument& doc, configdb::CTagItem* parent, UINT type,
                           std::initializer_list<CColumn> columns)
{
    configdb::CTagItem* item = parent ? doc.InsertItem(parent, type) : nullptr;
    if (item == nullptr) return nullptr;
    for (const CColumn& column : columns)
        if (!doc.SetItemValue(item, column.name, column.value, true)) {
            // A refused column abandons the edit, so a partly filled row never reaches SaveItem.
            doc.CancelItemEdit(item);
            return nullptr;
        }
    return doc.SaveItem(item) ? item : nullptr;
}

// Fills the open document; false with the document's error on a failure.
bool Populate(configdoc::COPCDocument& doc, unsigned port)
{
    configdb::CTagItem* signal = Insert(doc, RootLevel(doc, "SimulationSignalsRoot"), kSimulationSignalType,
                                        {{"Name", CComVariant("Wave")},
                                         {"Type", CComVariant(4)},
                                         {"Position", CComVariant(50.0)},
                                         {"Amplitude", CComVariant(50.0)},
                                         {"Period", CComVariant(10.0)}});
    LONG signalId = 0;
    // The ID is read after Insert has saved the row, since the database layer stamps it; the Wave
    // item below refers to the signal by this number.
    if (signal == nullptr || !signal->GetID(signalId)) return false;
    configdb::CTagItem* device = Insert(doc, RootLevel(doc, "AddressSpaceRoot"), kDeviceType,
                                        {{"Name", CComVariant("Demo")},
                                         {"IPAddress", CComVariant("127.0.0.1")},
                                         {"TCPPort", CComVariant(LONG(port))},
                                         {"SuspendPeriod", CComVariant(1000)}});
    if (device == nullptr) return false;
    // Counter: holding register 1 (UINT); Level: holding register 2 (INT);
    // Pump: coil 1 (BOOL); Wave: the simulated sine (REAL).
    const bool no = false, yes = true;
    // The && chain inserts the items in this order and stops at the first null. Wave sets no
    // location or address, as its value comes from the signal named by signalId.
    return Insert(doc, device, kDataItemType,
                  {{"Name", CComVariant("Counter")},
                   {"LocationType", CComVariant(4)},
                   {"StartingAddress", CComVariant(1)},
                   {"ModbusType", CComVariant(7)},
                   {"UseConversion", CComVariant(no)}}) &&
           Insert(doc, device, kDataItemType,
                  {{"Name", CComVariant("Level")},
                   {"LocationType", CComVariant(4)},
                   {"StartingAddress", CComVariant(2)},
                   {"ModbusType", CComVariant(3)},
                   {"UseConversion", CComVariant(no)},
                   {"EUUnits", CComVariant("%")}}) &&
           Insert(doc, device, kDataItemType,
                  {{"Name", CComVariant("Pump")},
                   {"LocationType", CComVariant(0)},
                   {"StartingAddress", CComVariant(1)},
                   {"ModbusType", CComVariant(1)},
                   {"UseConversion", CComVariant(no)}}) &&
           Insert(doc, device, kDataItemType,
                  {{"Name", CComVariant("Wave")},
                   {"Simulate", CComVariant(yes)},
                   {"SimulationSignal", CComVariant(signalId)},
                   {"ModbusType", CComVariant(10)},
                   {"UseConversion", CComVariant(no)}});
}

} // namespace

std::vector<std::u16string> DemoItemIds()
{
    // Each ID is the device name, a dot and the item name given in Populate: "Demo" and "Wave"
    // make "Demo.Wave". A rename there has to be repeated here, or the client asks for an item
    // that does not exist.
    return {u"Demo.Counter", u"Demo.Level", u"Demo.Pump", u"Demo.Wave"};
}

std::string MakeDemoDatabase(const std::string& path, unsigned port)
{
    configdb::SetRegistryCompanyKey("Veltrix");
    std::error_code error;
    // This check is what protects an existing file, because the rename at the end replaces its
    // target on POSIX systems.
    if (std::filesystem::exists(path, error)) return "'" + path + "' exists already";
    // Built beside the target (same extension) and renamed once complete.
    const std::filesystem::path target(path);
    // For "data/a.db" this gives "data/new-a.db". Staying in the same directory keeps the rename
    // within one file system; across two it would fail.
    const std::string building = (target.parent_path() / ("new-" + target.filename().string())).string();
    {
        auto bytes = dbformat::TemplateDatabase();
        std::ofstream out(building, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Flushing brings out write errors, such as a full disk, while they can still be reported.
        // A failed open or write also ends here, as the stream stays in its failed state. The
        // enclosing block closes the file before the document opens it.
        if (!out.flush()) return "cannot write '" + building + "'";
    }
    std::string failure;
    {
        configdoc::CVelmoraConfiguratorDoc doc;
        if (!doc.OnOpenDocument(building))
            failure = "cannot open '" + building + "': " + doc.GetLastErrorText();
        else if (!Populate(doc, port))
            failure = "cannot fill '" + building + "': " + doc.GetLastErrorText();
        // Reached on failure too, and after the error text has been copied, so the file is closed
        // before it is renamed or removed.
        doc.CloseDatabase();
    }
    if (failure.empty()) std::filesystem::rename(building, path, error);
    if (failure.empty() && error) failure = "cannot rename to '" + path + "': " + error.message();
    // Covers a failed open, fill or rename. The removal's own result is ignored, so the caller
    // gets the first cause.
    if (!failure.empty()) std::filesystem::remove(building, error);
    return failure;
}

std::string MakeActive(const std::string& path)
{
    configdb::SetRegistryCompanyKey("Veltrix");
    configdb::SetServerProfileName(configdb::kServerProfileName);
    configdb::CServerConfigurationOpt& active = configdb::GetServerConfiguration();
    // Stored as an absolute path because the runtime is another process, whose working directory
    // may differ.
    active.m_strFileName = std::filesystem::absolute(path).string();
    active.m_strDataLinkName.clear();
    return active.Save() ? std::string() : "cannot write the runtime's active database setting";
}

} // namespace demo
