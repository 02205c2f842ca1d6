/*
 * Manages the one database the document works on: a data source, a session made from it and an ID
 * allocator made from the session. Open checks the file, closes the old database, then upgrades,
 * validates and switches the journal before it tells m_events. Close ends the same chain. New
 * files and copies are written to a temporary that replaces the target once complete, after which
 * Open is run on it. Refusals are shown to the user and return false, while database errors leave
 * as COLEDBException.
 */
#include "configurator/database/CDBConnect.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/CUpgradeDBManager.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "dbformat/template/ConfigDbTemplate.h"
#include "platform/db/CCommand.h"
#include "platform/db/CDatabaseLock.h"
#include "platform/db/CRowset.h"
#include "platform/win/WinFile.h"
#include "platform/win/WinModule.h"
#include "platform/win/WinString.h"

using namespace configuiseam;

namespace configdb {

namespace fs = std::filesystem;

namespace {

std::u16string U16(const std::string& s)
{
    return win::Utf8ToUtf16(s);
}

// The last three characters of a name, which decide its kind.
std::string Extension3(const std::string& path)
{
    return path.size() >= 3 ? path.substr(path.size() - 3) : path;
}

// path with its extension replaced, or added when its name has none.
std::string WithExtension(const std::string& path, const std::string& extension)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // The dot counts only after the last slash: "a.d/conf" with extension "x" becomes
    // "a.d/conf.x", and "a.d/conf.y" becomes "a.d/conf.x" too.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return path.substr(0, dot + 1) + extension;
    return path + "." + extension;
}

std::vector<CFileDialogFilter> Filters(bool withDataLinks)
{
    // String 50350 is also the extension that Open takes for a database, and 50352 the one it
    // takes for a data link.
    std::vector<CFileDialogFilter> filters{{LoadConfigString(50351), LoadConfigString(50350)}};
    if (withDataLinks) filters.push_back({LoadConfigString(50353), LoadConfigString(50352)});
    return filters;
}

// A link is followed: the file it names is replaced, not the link.
std::string FollowLinks(const std::string& name)
{
    std::error_code error;
    // The weak form also resolves a path whose last part does not exist yet, which is the case for
    // a new file. When it fails, the name is used as given.
    const fs::path resolved = fs::weakly_canonical(name, error);
    return error ? name : resolved.string();
}

// A wait for another program's lock shows as the wait cursor.
class CBusyCursor final : public db::IBusyWaitObserver {
public:
    void BusyWaitBegins() override { GetConfigUI().BeginWaitCursor(); }
    void BusyWaitEnds() override { GetConfigUI().EndWaitCursor(); }
};

// Makes a new copy of the database at name through write (which fills the
// locked temporary file it is given and answers false with errorText) and
// renames it over the file unless another program has that open. A link is
// followed. On failure the new copy is gone and the file untouched.
bool WriteReplacement(const std::string& name, const std::function<bool(const std::string&, std::string&)>& write,
                      std::string& errorText)
{
    const std::string path = FollowLinks(name);
    std::string temporary = db::ReplacementPatternFor(path);
    // Lives until the function returns, so it spans both the writing and the replacement.
    db::CDatabaseLock writing;
    if (!writing.CreateLockedTemporary(temporary, 0644)) {
        errorText = std::strerror(errno);
        return false;
    }
    // The replacement is tried only after write succeeded; a failure of either step falls through
    // to the removal below.
    if (write(temporary, errorText) && SUCCEEDED(db::ReplaceDatabaseFile(temporary, path, errorText))) return true;
    // An error of the removal is dropped, so errorText keeps the reason of the failure itself.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
}

} // namespace

bool ReplaceFileWith(const std::string& name, const unsigned char* bytes, size_t size, std::string& errorText)
{
    return WriteReplacement(
        name,
        [&](const std::string& temporary, std::string& error) {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (out) out.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
            // Flushed here because an error found when the stream is destroyed would go unnoticed,
            // and an incomplete file would then replace the good one.
            if (out) out.flush();
            if (!out) error = std::strerror(errno);
            return bool(out);
        },
        errorText);
}

// Compares the files behind the names, so a link or a relative path is recognized. A name that
// does not exist yet gives false, as does an error.
bool IsSameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

CDBConnect::CDBConnect()
{
    // Static, so the registered pointer stays valid after this connection is gone, and further
    // connections register the same object.
    static CBusyCursor busyCursor;
    db::SetBusyWaitObserver(&busyCursor);
    if (CUpgradeDBManager* manager = m_tables.GetUpgradeManager()) manager->CreateSteps();
}

// Releases in the reverse order of creation: the allocator was made from the session, the session
// from the data source. OnDatabaseClosed is not raised here.
CDBConnect::~CDBConnect()
{
    m_ids.reset();
    m_session.reset();
    m_source.reset();
}

std::string CDBConnect::GetModulePath() const
{
    char buffer[4096];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A result as large as the buffer means the path was cut, so it is treated like a failure and
    // gives an empty string.
    if (n == 0 || n >= sizeof buffer) return {};
    return std::string(buffer, n);
}

// The module's own name without its directory, with the database extension: "/opt/bin/app" and
// extension "x" give "app.x". Empty when the module path is unknown.
std::string CDBConnect::GetDefaultNewFileName() const
{
    const std::string module = GetModulePath();
    const size_t slash = module.find_last_of('/');
    if (slash == std::string::npos) return {};
    return WithExtension(module.substr(slash + 1), LoadConfigString(50350));
}

// The template is looked for next to the module, under the same name with kTemplateExtension. An
// empty result makes CopyTemplateDatabase report it as not found.
std::string CDBConnect::GetTemplatePath() const
{
    const std::string module = GetModulePath();
    return module.empty() ? std::string() : WithExtension(module, kTemplateExtension);
}

bool CDBConnect::CanWrite(const std::string& path)
{
    // A file that is missing or marked read-only is refused by its attributes before the database
    // layer is asked.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY) &&
           db::CanWriteInPlace(path);
}

// The allocator is bound to the current session, so m_session must exist, and a new session needs
// a new allocator.
std::unique_ptr<CIDsBase> CDBConnect::CreateIDAllocator()
{
    return std::make_unique<COPCIDs>(*m_session);
}

void CDBConnect::GetCurrentVersion(int& major, int& minor) const
{
    // Stays 0.0 without an upgrade manager. GetDatabaseVersion gives 0.0 in that case too, so the
    // version comparisons hold.
    major = minor = 0;
    if (const CUpgradeDBManager* manager = const_cast<CTablesDef&>(m_tables).GetUpgradeManager())
        manager->GetCurrentVersion(major, minor);
}

bool CDBConnect::GetDataSourceName(std::string& name) const
{
    // For a data link the answer is the link file, not the database it leads to; SaveAs and the
    // error texts depend on this difference.
    if (m_byDataLink) {
        name = m_dataLinkFile;
        return true;
    }
    if (!m_source || !m_source->IsOpen()) return false;
    name = win::Utf16ToUtf8(m_source->GetDataSourcePath());
    return true;
}

void CDBConnect::ShowConnectError(UINT messageId, const char* s1, const char* s2)
{
    std::string name;
    GetDataSourceName(name);
    // Puts a line naming the database in front of the message; the name stays empty when nothing
    // is open.
    ShowError(FormatConfigString(50408, name.c_str()) + FormatConfigString(messageId, s1, s2));
}

// Returns false when the user was told why or declined, and throws when the data source, session
// or journal switch fails. The checks up to the call of Close leave the current database open.
bool CDBConnect::Open(const std::string& path)
{
    m_readOnly = false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ShowError(FormatInsertions("%1 was not found.", path.c_str()));
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        ShowError(FormatInsertions("%1 could not be accessed.", path.c_str()));
        return false;
    }
    const std::string extension = Extension3(path);
    const bool isDatabase = win::EqualNoCase(extension, LoadConfigString(50350));
    const bool isDataLink = win::EqualNoCase(extension, LoadConfigString(50352));
    if (!isDatabase && !isDataLink) {
        ShowError(FormatConfigString(50003, path.c_str()));
        return false;
    }

    // The read-only offer comes before anything is closed: "No" keeps the
    // database that is open.
    db::DbAccess access = db::DbAccess::ReadWrite;
    // The offer is made for a database file only; a data link goes on to be opened for reading and
    // writing.
    if (isDatabase && !CanWrite(path)) {
        if (GetConfigUI().MessageBox(FormatConfigString(50029, path.c_str()), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
            return false;
        access = db::DbAccess::Read;
    }
    Close();
    // Set after Close, which resets the flag.
    m_readOnly = access == db::DbAccess::Read;
    auto source = std::make_unique<db::CDataSource>();
    HRESULT hr = S_OK;
    if (isDataLink) {
        hr = source->OpenDataLink(U16(path), db::DbAccess::ReadWrite, db::JournalSwitch::WhenAccepted);
        if (SUCCEEDED(hr)) {
            m_dataLinkFile = path;
            m_byDataLink = true;
        }
    } else {
        hr = source->Open(U16(path), access, db::JournalSwitch::WhenAccepted);
        m_dataLinkFile.clear();
        m_byDataLink = false;
    }
    if (FAILED(hr)) {
        m_readOnly = false;
        // These two codes mean that the provider is not registered, which gets its own message;
        // other failures are thrown with the provider's error records.
        if (hr == REGDB_E_CLASSNOTREG || hr == CO_E_CLASSSTRING) {
            ShowError(isDataLink
                          ? FormatConfigString(50026, path.c_str())
                          : FormatConfigString(50025, win::Utf16ToUtf8(db::CDataSource::GetProviderName()).c_str()));
            return false;
        }
        ThrowOleDbError(source.get(), hr, 50002, path.c_str());
    }
    // Handed over only once it is open, so a failure above leaves the connection closed.
    m_source = std::move(source);
    if (!OpenSession(path)) return false;
    // A read-only database can't be upgraded, so one of an older version goes on to ValidateSchema
    // and is refused there with the version message.
    if (!m_readOnly && !UpgradeIfNeeded()) {
        Close();
        return false;
    }
    if (!ValidateAndCreateAllocator()) {
        Close();
        return false;
    }
    // Only a database that passed every check is written to: until here a
    // refused or declined file keeps every byte.
    if (!m_readOnly && FAILED(hr = m_source->SwitchToWriteAheadLog())) {
        // The exception is built before Close because it takes its details from the data source
        // that Close destroys.
        COLEDBException e(m_source.get(), hr);
        Close();
        e.AddError(50002, path.c_str());
        throw e;
    }
    // Raised last, so that listeners get a session whose version, schema and ID table have passed
    // the checks.
    if (m_events) m_events->OnDatabaseOpened(*m_session);
    return true;
}

// Used for a first opening and again after an upgrade or an attach. The synchronous setting is not
// stored in the file, so it is given to each new session.
bool CDBConnect::OpenSession(const std::string& name)
{
    HRESULT hr = m_source->CreateSession(m_session);
    if (FAILED(hr)) ThrowOleDbError(m_source.get(), hr, 50002, name.c_str());
    // An edit is committed without waiting for the disk: with the write-ahead
    // log a crash or power loss may lose the last edits, never the database.
    if (!m_session->IsReadOnly()) m_session->Execute(u"PRAGMA synchronous = NORMAL");
    return true;
}

bool CDBConnect::UpgradeIfNeeded()
{
    CUpgradeDBManager* manager = m_tables.GetUpgradeManager();
    if (manager == nullptr) return true;
    std::string name;
    GetDataSourceName(name);
    int major = 0, minor = 0, currentMajor = 0, currentMinor = 0;
    GetCurrentVersion(currentMajor, currentMinor);
    // Any difference leads to the upgrade manager, as does a version that can't be read: with 2.5
    // as the current version, both 2.3 and 2.7 go there.
    if (GetDatabaseVersion(major, minor) && major == currentMajor && minor == currentMinor) return true;
    // The manager works on the data source itself, so the session is given up first and opened
    // anew after a successful upgrade.
    m_session.reset();
    if (!manager->Upgrade(name, *m_source)) return false;
    return OpenSession(name);
}

bool CDBConnect::GetDatabaseVersion(int& major, int& minor)
{
    major = minor = 0;
    CUpgradeDBManager* manager = m_tables.GetUpgradeManager();
    // Without an upgrade manager there is no version to read, and 0.0 counts as a successful
    // answer.
    return manager == nullptr || ReadDatabaseVersion(*m_session, manager->GetDatabaseTag(), major, minor);
}

bool CDBConnect::ValidateSchema()
{
    int major = 0, minor = 0, currentMajor = 0, currentMinor = 0;
    GetCurrentVersion(currentMajor, currentMinor);
    // 0.0 is refused only when there is an upgrade manager; without one it is the normal value on
    // both sides.
    if (!GetDatabaseVersion(major, minor) || (major == 0 && minor == 0 && m_tables.GetUpgradeManager())) {
        ShowConnectError(50405);
        return false;
    }
    if (major != currentMajor || minor != currentMinor) {
        // The major number decides first: against a current 2.9, 3.1 and 2.10 are newer and 1.12
        // is older.
        const bool newer = major > currentMajor || (major == currentMajor && minor > currentMinor);
        ShowConnectError(newer ? 50406 : 50407);
        return false;
    }
    // ResetSchemaInfo goes before ValidateSchema, here and in CheckDataSource, so that the check
    // starts afresh for this database.
    m_tables.ResetSchemaInfo();
    std::vector<std::string> columns, tables;
    if (m_tables.ValidateSchema(*m_session, columns, tables)) return true;
    auto join = [](const std::vector<std::string>& names) {
        std::string text;
        for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
        return text;
    };
    std::string name;
    GetDataSourceName(name);
    std::string text = FormatConfigString(50028, name.c_str());
    // Column problems take precedence and are shown with the first table's name; otherwise the
    // tables are listed, as in "A, B".
    if (!columns.empty())
        text += FormatConfigString(50400, tables.empty() ? "" : tables.front().c_str(), join(columns).c_str());
    else
        text += FormatConfigString(50401, join(tables).c_str());
    ShowError(text);
    return false;
}

bool CDBConnect::ValidateAndCreateAllocator()
{
    try {
        if (!ValidateSchema()) return false;
        m_ids.reset();
        m_ids = CreateIDAllocator();
        // A null allocator is accepted as valid; otherwise its table must pass as well.
        return m_ids == nullptr || m_ids->ValidateTable(false);
    } catch (COLEDBException& e) {
        std::string name;
        // The name is fetched before Close, as it comes from the open data source. The exception
        // then goes on to the caller with the connection already closed.
        GetDataSourceName(name);
        e.AddError(50002, name.c_str());
        Close();
        throw;
    }
}

// May be called at any time, also twice: the event depends on a session being there, so a second
// call raises none.
void CDBConnect::Close()
{
    m_readOnly = false;
    if (m_session) {
        // Told while the session still exists, so listeners can finish their work on it.
        if (m_events) m_events->OnDatabaseClosed();
        m_session.reset();
    }
    // The allocator works on the session: it goes with it.
    m_ids.reset();
    m_source.reset();
}

// Tests a file without keeping it open. Results: 1 usable, 2 upgradable, 0 a version, schema or ID
// table that does not fit, -1 already connected or failed to open or read, -2 no such file, -3
// another extension.
int CDBConnect::CheckDataSource(const std::string& path)
{
    // A probe never touches a database that is open.
    if (IsConnected()) return -1;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return -2;
    const std::string extension = Extension3(path);
    const bool isDatabase = win::EqualNoCase(extension, LoadConfigString(50350));
    if (!isDatabase && !win::EqualNoCase(extension, LoadConfigString(50352))) return -3;

    // The probe borrows the members, because the version and schema checks work on m_session. They
    // are released again at the end on each path.
    m_source = std::make_unique<db::CDataSource>();
    HRESULT hr = isDatabase
                     ? m_source->Open(U16(path), db::DbAccess::Read)
                     : m_source->OpenDataLink(U16(path), db::DbAccess::ReadWrite, db::JournalSwitch::WhenAccepted);
    // Stands when the source or the session can't be opened.
    int result = -1;
    if (SUCCEEDED(hr) && SUCCEEDED(m_source->CreateSession(m_session))) {
        try {
            int major = 0, minor = 0, currentMajor = 0, currentMinor = 0;
            GetCurrentVersion(currentMajor, currentMinor);
            if (GetDatabaseVersion(major, minor) && major == currentMajor && minor == currentMinor) {
                m_tables.ResetSchemaInfo();
                std::vector<std::string> columns, tables;
                if (!m_tables.ValidateSchema(*m_session, columns, tables)) {
                    result = 0;
                } else {
                    m_ids = CreateIDAllocator();
                    result = m_ids == nullptr ? -1 : (m_ids->ValidateTable(true) ? 1 : 0);
                }
            } else {
                CUpgradeDBManager* manager = m_tables.GetUpgradeManager();
                // Reached when the version differs or can't be read; the manager is asked whether
                // it could upgrade, and nothing is upgraded here.
                result = manager && manager->CanUpgrade(*m_source) ? 2 : 0;
            }
        } catch (const COLEDBException&) {
            result = -1;
        }
    }
    // No event is raised for this release, since the probe never announced an opening.
    m_ids.reset();
    m_session.reset();
    m_source.reset();
    m_readOnly = false;
    return result;
}

bool CDBConnect::PromptOpenFileName(std::string& path)
{
    return GetConfigUI().OpenFileDialog(path, Filters(true));
}

int CDBConnect::PromptSaveFileName(std::string& path, const std::string& title)
{
    const std::string extension = LoadConfigString(50350);
    for (;;) {
        if (!GetConfigUI().SaveFileDialog(path, title, extension, Filters(false))) return IDCANCEL;
        const size_t slash = path.find_last_of('/');
        const size_t dot = path.find_last_of('.');
        // A dot inside a directory name is no extension: "v1.2/plant" still gets one added.
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
            path += "." + extension;
            return IDOK;
        }
        if (win::EqualNoCase(path.substr(dot + 1), extension)) return IDOK;
        // Yes shows the dialog again with the rejected path as its start; No reports the path and
        // counts as a cancel.
        if (GetConfigUI().MessageBox(FormatConfigString(50009, path.c_str()), MB_YESNO | MB_ICONQUESTION) == IDYES)
            continue;
        ShowError(FormatConfigString(50001, path.c_str()));
        return IDCANCEL;
    }
}

bool CDBConnect::CopyTemplateDatabase(const std::string& newPath)
{
    std::string error;
    // The common beginning of the failure messages below; the particular reason is appended to it.
    const std::string head = FormatConfigString(50358, newPath.c_str());
    // The built-in template is the normal source; the option switches to the file next to the
    // module.
    if (!GetMachineOptions().m_ForceUseMDBTemplateFile) {
        auto bytes = dbformat::TemplateDatabase();
        if (ReplaceFileWith(newPath, bytes.data(), bytes.size(), error)) return true;
        ShowError(head + error);
        return false;
    }
    const std::string templatePath = GetTemplatePath();
    std::error_code exists;
    // The form with an error code turns a failed lookup into false where the other form would
    // throw.
    if (templatePath.empty() || !fs::is_regular_file(templatePath, exists)) {
        ShowError(head + FormatConfigString(50027, templatePath.c_str()));
        return false;
    }
    std::ifstream in(templatePath, std::ios::binary);
    // Read into memory completely before the target is touched.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        ShowError(head + std::strerror(errno));
        return false;
    }
    if (ReplaceFileWith(newPath, bytes.data(), bytes.size(), error)) return true;
    ShowError(head + error);
    return false;
}

// If the chosen file is another one, the open database stays open until the template copy has
// succeeded, so a failed copy does not cost the user the current document.
bool CDBConnect::CreateNew()
{
    std::string path = GetDefaultNewFileName();
    if (PromptSaveFileName(path, LoadConfigString(50203)) != IDOK) return false;
    // The open database is closed before its file is replaced, under
    // whatever name it was chosen (a relative path, a link, a data link).
    if (IsConnected() && IsSameFile(win::Utf16ToUtf8(m_source->GetDataSourcePath()), path)) Close();
    if (!CopyTemplateDatabase(path)) return false;
    Close();
    return Open(path);
}

bool CDBConnect::BrowseAndOpen(std::string& path)
{
    // path is cleared on a cancel but keeps the chosen name when the opening fails, so the caller
    // can tell the two apart.
    if (!PromptOpenFileName(path)) {
        path.clear();
        return false;
    }
    Close();
    return Open(path);
}

bool CDBConnect::SaveAs()
{
    std::string current;
    // A data link is refused because its name is that of the link file, which is not a database
    // that could be copied.
    if (!IsConnected() || m_byDataLink || !GetDataSourceName(current)) return false;
    return SaveAsCopy(current, current);
}

// The current database stays open until the copy is complete; on success the connection moves on
// to the new file.
bool CDBConnect::SaveAsCopy(const std::string& currentName, const std::string& proposedName)
{
    std::string path = proposedName;
    if (PromptSaveFileName(path, "") != IDOK) return false;
    // Equal names are caught by the text comparison even when the file system can't compare the
    // files.
    if (path == currentName || IsSameFile(path, currentName)) {
        ShowError(FormatConfigString(50008, path.c_str()));
        return false;
    }
    // The copy is made by the database itself from one consistent snapshot,
    // committed pages of the write-ahead log included.
    std::string error;
    const bool copied = WriteReplacement(
        path,
        [this](const std::string& temporary, std::string& copyError) {
            // VACUUM INTO accepts an existing target only while it is empty, so nothing may be
            // written to the temporary before this. The name goes in as a parameter and needs no
            // quoting.
            if (SUCCEEDED(m_session->Execute(u"VACUUM INTO ?", {db::CDbValue::Text(U16(temporary))}))) return true;
            const auto& records = m_session->GetErrorRecords();
            copyError = records.empty() ? "" : win::Utf16ToUtf8(records.front().description);
            return false;
        },
        error);
    if (!copied) {
        ShowError(FormatConfigString(50359, path.c_str()) + error);
        return false;
    }
    Close();
    return Open(path);
}

std::unique_ptr<db::CDataSource> CDBConnect::DetachDataSource()
{
    // Moved out first, because Close would destroy the source if it were still in m_source. The
    // caller owns it from here on, and the connection is left closed.
    auto source = std::move(m_source);
    const bool byDataLink = m_byDataLink;
    Close();
    m_byDataLink = byDataLink;
    return source;
}

// Takes over an already open source. Unlike Open it neither upgrades nor switches the journal, so
// a database of another version is refused. On false the source has been released; name serves
// error texts only.
bool CDBConnect::AttachDataSource(std::unique_ptr<db::CDataSource> source, const std::string& name)
{
    Close();
    m_source = std::move(source);
    if (!m_source || !m_source->IsOpen()) ThrowOleDbError(m_source.get(), E_FAIL, 50002, name.c_str());
    OpenSession(name);
    if (!ValidateAndCreateAllocator()) {
        Close();
        return false;
    }
    if (m_events) m_events->OnDatabaseOpened(*m_session);
    return true;
}

void CDBConnect::ReserveIDs(const std::string& sequence, LONG count)
{
    if (m_ids) m_ids->ReserveIDs(sequence, count);
}

void CDBConnect::DropReservedIDs()
{
    // Reservations live in the allocator, so they are dropped by making a new one on the same
    // session. With no database open nothing happens.
    if (m_ids) m_ids = CreateIDAllocator();
}

CComVariant CDBConnect::GetNextID(const std::string& sequence)
{
    // Unlike the two methods above, asking for an ID without an allocator is an error, since there
    // is no value to return.
    if (!m_ids) ThrowOleDbError(nullptr, E_UNEXPECTED, 50015, sequence.c_str());
    return m_ids->GetNextID(sequence);
}

} // namespace configdb
