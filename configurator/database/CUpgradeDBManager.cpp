/*
 * Brings an older database up to the current structure by running a chain of upgrade steps. A step
 * recognises its starting point by provider, stored version and exact column sets; the first step
 * in the manager's list that fits starts the chain, and its named successors follow. Each step
 * records the version it reaches, and the next one is checked against that before it runs. The
 * chain shares one session and one transaction, so a step sees its predecessor's uncommitted work
 * and a failure undoes all of it. Database errors travel as COLEDBException, while a false result
 * stops the upgrade.
 */
#include "configurator/database/CUpgradeDBManager.h"

#include <algorithm>

#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/UpgradeSteps.h"
#include "platform/db/CCommand.h"
#include "platform/db/CRowset.h"
#include "platform/win/WinString.h"

using namespace configuiseam;

namespace configdb {

namespace {

std::u16string U16(const std::string& s)
{
    return win::Utf8ToUtf16(s);
}

// The columns of a table, upper-cased; empty when it does not exist.
std::vector<std::string> UpperColumns(db::CSession& session, const std::string& table)
{
    std::vector<db::CDbColumnInfo> columns;
    HRESULT hr = session.GetColumns(U16(table), columns);
    if (FAILED(hr)) ThrowOleDbError(&session, hr, 50005);
    std::vector<std::string> names;
    for (const auto& c : columns) {
        std::string name = win::Utf16ToUtf8(c.name);
        for (char& ch : name) ch = win::AsciiUpper(ch);
        names.push_back(name);
    }
    return names;
}

} // namespace

// The table counts as present only with exactly these five columns, in any order but with this
// spelling. A DBVersions table of another shape is treated like a missing one: ReadDatabaseVersion
// then answers 0.0 and WriteVersion replaces it.
bool HasVersionTable(db::CSession& session)
{
    std::vector<db::CDbColumnInfo> columns;
    HRESULT hr = session.GetColumns(u"DBVersions", columns);
    if (FAILED(hr)) ThrowOleDbError(&session, hr, 50402);
    if (columns.size() != 5) return false;
    for (const char16_t* name : {u"DatabaseID", u"MajorVerNumber", u"MinorVerNumber", u"Description", u"InfoOnly"}) {
        bool found = false;
        for (const auto& c : columns) found = found || c.name == name;
        if (!found) return false;
    }
    return true;
}

// Finds the highest version among the tag's rows not marked InfoOnly. Without a version table the
// answer is true with 0.0; with a table but no such row it is false, also with 0.0.
bool ReadDatabaseVersion(db::CSession& session, const char* tag, int& major, int& minor)
{
    major = minor = 0;
    if (!HasVersionTable(session)) return true;
    db::CCommand command(session);
    command.SetCommandText(u" SELECT DatabaseID, MajorVerNumber, MinorVerNumber, Description FROM DBVersions WHERE "
                           u"(DatabaseID = ?) AND (InfoOnly = 0) ");
    command.SetParameters({db::CDbValue::Text(U16(tag))});
    std::unique_ptr<db::CRowset> rowset;
    HRESULT hr = command.Execute(rowset);
    if (FAILED(hr) || !rowset) ThrowOleDbError(&command, FAILED(hr) ? hr : E_FAIL, 50402);
    bool any = false;
    while ((hr = rowset->MoveNext()) == S_OK) {
        // Column ordinals start at 1, so 2 and 3 are the major and minor numbers of the SELECT
        // above.
        db::CDbValue a, b;
        if (FAILED(rowset->GetValue(2, a)) || FAILED(rowset->GetValue(3, b)))
            ThrowOleDbError(rowset.get(), E_FAIL, 50402);
        const int rowMajor = int(a.GetInteger()), rowMinor = int(b.GetInteger());
        // The minor number decides only between equal majors: of 1.9 and 2.0 the second wins, and
        // of 2.0 and 2.1 the second again.
        if (!any || rowMajor > major || (rowMajor == major && rowMinor > minor)) {
            major = rowMajor;
            minor = rowMinor;
        }
        any = true;
    }
    // The loop ends on any result but S_OK; this tells a failed fetch from the plain end of the
    // rows.
    if (FAILED(hr)) ThrowOleDbError(rowset.get(), hr, 50402);
    return any;
}

// Runs a statement whose rows are not wanted. The parameters fill the question marks in order, and
// a failure throws, so callers need no result check.
void ExecuteSql(db::CSession& session, const std::u16string& statement, std::vector<db::CDbValue> parameters)
{
    db::CCommand command(session);
    command.SetCommandText(statement);
    command.SetParameters(std::move(parameters));
    HRESULT hr = command.Execute(nullptr);
    if (FAILED(hr)) ThrowOleDbError(&command, hr, 50413);
}

// ---- CUpgradeDBBase ----

CUpgradeDBBase::CUpgradeDBBase(std::string name, std::string successor, CUpgradeDBManager& manager)
    : m_manager(manager), m_name(std::move(name)),
      m_successor(successor == "NULL" ? std::string() : std::move(successor))
{
}

std::vector<UpgradeProviderEntry> CUpgradeDBBase::GetProviders() const
{
    return {{1, "Velmora.SQLite.1"}};
}

// Tests run from cheap to costly: provider, version, then the columns of each table in the step's
// schema. providerId is reset at the start and may be set even when the answer is false, so it
// means something only after true.
bool CUpgradeDBBase::IsApplicable(db::CSession& session, int& providerId)
{
    // The provider's name stands where the provider's file name was.
    const std::string provider = win::Utf16ToUtf8(db::CDataSource::GetProviderName());
    const auto providers = GetProviders();
    // An empty provider list accepts every provider; providerId then stays -1.
    bool matched = providers.empty();
    providerId = -1;
    for (const auto& entry : providers) {
        if (win::EqualNoCase(provider, entry.providerName)) {
            providerId = entry.id;
            matched = true;
            break;
        }
    }
    if (!matched) return false;
    const DBVersionInfo version = GetSourceVersion();
    int major = 0, minor = 0;
    // The version must match exactly, not merely be old enough. A database without a version table
    // reads as 0.0, so only a step whose source version is 0.0 can take it.
    if (!ReadDatabaseVersion(session, version.tag, major, minor) || major != version.major || minor != version.minor)
        return false;
    for (const UpgradeTableSchema& table : GetSchema()) {
        const std::vector<std::string> columns = UpperColumns(session, table.table);
        // Equal counts plus every expected name found make the two sets equal, whatever the order
        // or case: A, B, C matches c, a, b, but a fourth column fails. The test for empty also
        // rejects a missing table when the schema lists no columns for it.
        if (columns.empty() || columns.size() != table.columns.size()) return false;
        for (std::string name : table.columns) {
            for (char& ch : name) ch = win::AsciiUpper(ch);
            if (std::find(columns.begin(), columns.end(), name) == columns.end()) return false;
        }
    }
    return true;
}

std::string CUpgradeDBBase::GetDescription() const
{
    return std::string("Upgraded by ") + kProductName + " version " + kProductVersion;
}

// Adds the reached version as the live row and turns the source version's row into history. Going
// from 2.1 to 3.0, say, leaves 2.1 with InfoOnly = 1 and 3.0 with 0, so ReadDatabaseVersion sees
// only 3.0. Both rows can stand side by side because the version is part of the primary key.
bool CUpgradeDBBase::WriteVersion(db::CSession& session, const DBVersionInfo& version, const std::string& description)
{
    try {
        if (!HasVersionTable(session)) {
            // A table of this name with other columns may exist, and CREATE TABLE would fail on
            // it.
            ExecuteSql(session, u"DROP TABLE IF EXISTS DBVersions");
            ExecuteSql(
                session,
                u"CREATE TABLE DBVersions (DatabaseID TEXT NOT NULL COLLATE NOCASE CHECK (length(DatabaseID) <= 50), "
                u"MajorVerNumber INTEGER NOT NULL, MinorVerNumber INTEGER NOT NULL, "
                u"Description TEXT COLLATE NOCASE CHECK (length(Description) <= 255), "
                u"InfoOnly INTEGER NOT NULL DEFAULT 0, "
                u"CONSTRAINT PrimaryKey PRIMARY KEY (DatabaseID, MajorVerNumber, MinorVerNumber)) STRICT, WITHOUT "
                u"ROWID");
        }
    } catch (COLEDBException& e) {
        // The exception is caught by reference and rethrown as it is, so the caller gets the
        // original error with this one added.
        e.AddError(50411);
        throw;
    }
    // The description is cut to 255 bytes so that the insert passes the column's length check.
    try {
        // The texts travel as parameters: a quote in the product name is
        // just a character.
        ExecuteSql(session,
                   u"INSERT INTO DBVersions (DatabaseID, MajorVerNumber, MinorVerNumber, Description, InfoOnly) "
                   u"VALUES ( ?, ?, ?, ?, 0 )",
                   {db::CDbValue::Text(U16(version.tag)), db::CDbValue::Integer(version.major),
                    db::CDbValue::Integer(version.minor), db::CDbValue::Text(U16(description.substr(0, 255)))});
        // When the source had no version row, as with a database read as 0.0, this update matches
        // nothing, which is not an error.
        const DBVersionInfo source = GetSourceVersion();
        ExecuteSql(session,
                   u"UPDATE DBVersions SET InfoOnly = 1 WHERE (DatabaseID = ?) AND (MajorVerNumber = ?) AND "
                   u"(MinorVerNumber = ?) ",
                   {db::CDbValue::Text(U16(source.tag)), db::CDbValue::Integer(source.major),
                    db::CDbValue::Integer(source.minor)});
    } catch (COLEDBException& e) {
        e.AddError(50412);
        throw;
    }
    return true;
}

// Changes the structure first and records the version after it. The version written is the one the
// successor expects as its source, which is what lets the successor's IsApplicable succeed; the
// last step of a chain writes the manager's current version and tag instead.
bool CUpgradeDBBase::Run(db::CSession& session, int providerId)
{
    if (!Upgrade(session, providerId)) return false;
    DBVersionInfo reached;
    if (CUpgradeDBBase* successor = GetSuccessor()) {
        reached = successor->GetSourceVersion();
    } else {
        m_manager.GetCurrentVersion(reached.major, reached.minor);
        reached.tag = m_manager.GetDatabaseTag();
    }
    return WriteVersion(session, reached, GetDescription());
}

// Null ends the chain. It comes from an empty name, which the constructor also makes of "NULL",
// and from a name that no step in the manager's list has.
CUpgradeDBBase* CUpgradeDBBase::GetSuccessor() const
{
    return m_successor.empty() ? nullptr : m_manager.FindStep(m_successor);
}

// ---- CUpgradeDBManager ----

CUpgradeDBManager::~CUpgradeDBManager() = default;

// The list order is the search order of FindApplicableStep, so it decides when more than one step
// would fit. Calling this again frees the earlier steps, and pointers to them must not be kept.
void CUpgradeDBManager::CreateSteps()
{
    m_major = 2;
    m_minor = 1;
    m_tag = kDatabaseTag;
    m_steps.clear();
    m_steps.push_back(std::make_unique<CDBUpgradeFrom3aTo31>(*this));
    m_steps.push_back(std::make_unique<CDBUpgradeFrom3To31>(*this));
    m_steps.push_back(std::make_unique<CDBUpgradeFrom21To3>(*this));
    m_steps.push_back(std::make_unique<CDBUpgradeFrom2To3>(*this));
    m_steps.push_back(std::make_unique<CDBUpgradeFrom1To2>(*this));
    m_steps.push_back(std::make_unique<CDBUpgradeFrom0To2>(*this));
}

CUpgradeDBBase* CUpgradeDBManager::FindStep(const std::string& name) const
{
    for (const auto& step : m_steps)
        if (step && step->GetName() == name) return step.get();
    return nullptr;
}

// Each candidate queries the database, hence the wait cursor. providerId belongs to the returned
// step and has no meaning when the result is null.
CUpgradeDBBase* CUpgradeDBManager::FindApplicableStep(db::CSession& session, int& providerId)
{
    CWaitCursor wait;
    for (const auto& step : m_steps)
        if (step && step->IsApplicable(session, providerId)) return step.get();
    return nullptr;
}

// Only looks, and changes nothing. False means that no step fits; it does not tell a current
// database from one of an unknown structure.
bool CUpgradeDBManager::CanUpgrade(db::CDataSource& source)
{
    std::unique_ptr<db::CSession> session;
    HRESULT hr = source.CreateSession(session);
    if (FAILED(hr)) ThrowOleDbError(&source, hr, 50002);
    int providerId = -1;
    return FindApplicableStep(*session, providerId) != nullptr;
}

bool CUpgradeDBManager::ConfirmUpgrade(const std::string& dataSourceName)
{
    return GetConfigUI().ConfirmUpgrade(FormatConfigString(50415, dataSourceName.c_str()));
}

void CUpgradeDBManager::ReportUpgraded(const std::string& dataSourceName)
{
    GetConfigUI().MessageBox(FormatConfigString(50410, dataSourceName.c_str()), MB_OK | MB_ICONINFORMATION);
}

// Runs the given step, which the caller has already found applicable, and then its successors.
// compact gathers whether any step that ran asks for compaction. On false the caller must abort
// the transaction, since earlier steps may have written already.
bool CUpgradeDBManager::RunChain(db::CSession& session, CUpgradeDBBase* step, int providerId, bool& compact)
{
    if (!step->Run(session, providerId)) return false;
    compact = compact || step->Compacts();
    for (CUpgradeDBBase* next = step->GetSuccessor(); next; next = next->GetSuccessor()) {
        // Checks that the previous step really left the structure and version this one starts
        // from, and sets providerId anew for it.
        if (!next->IsApplicable(session, providerId)) {
            ShowError(LoadConfigString(50413));
            return false;
        }
        if (!next->Run(session, providerId)) return false;
        compact = compact || next->Compacts();
    }
    return true;
}

// True means upgraded or nothing to upgrade, and only the first case is reported to the user.
// False means the user declined or the chain stopped; failures of the session or transaction
// throw.
bool CUpgradeDBManager::Upgrade(const std::string& dataSourceName, db::CDataSource& source)
{
    CUpgradeDBBase* first = nullptr;
    int providerId = -1;
    {
        // This session lives only for the search, so none is held open while the user is asked.
        std::unique_ptr<db::CSession> session;
        HRESULT hr = source.CreateSession(session);
        if (FAILED(hr)) ThrowOleDbError(&source, hr, 50002);
        first = FindApplicableStep(*session, providerId);
    }
    if (first == nullptr) return true;
    if (!ConfirmUpgrade(dataSourceName)) return false;

    CWaitCursor wait;
    // Set by the chain but used only after the block below, when the transaction is committed and
    // its session closed.
    bool compact = false;
    {
        std::unique_ptr<db::CSession> session;
        HRESULT hr = source.CreateSession(session);
        if (FAILED(hr)) ThrowOleDbError(&source, hr, 50002);
        // Every step in one transaction: a failure leaves the file as it was.
        hr = session->StartTransaction();
        if (FAILED(hr)) ThrowOleDbError(session.get(), hr, 50413);
        bool done = false;
        try {
            done = RunChain(*session, first, providerId, compact);
        } catch (...) {
            session->Abort();
            throw;
        }
        if (!done) {
            session->Abort();
            return false;
        }
        hr = session->Commit();
        if (FAILED(hr)) {
            // Built before Abort, so that it takes the session's error from the failed commit and
            // not from the rollback.
            COLEDBException e(session.get(), hr);
            session->Abort();
            e.AddError(50413);
            throw e;
        }
    }
    // The structure is upgraded and committed; compaction only gives the
    // freed space back, and a failure of it leaves the database as it is.
    if (compact && FAILED(source.Compact())) {
        // Only the first error record is shown, and the upgrade still counts as done: the success
        // message and true follow.
        std::string detail;
        if (!source.GetErrorRecords().empty()) detail = win::Utf16ToUtf8(source.GetErrorRecords().front().description);
        ShowError(LoadConfigString(50413) + detail);
    }
    ReportUpgraded(dataSourceName);
    return true;
}

} // namespace configdb
