// Around the database as a whole: the connection properties and the room a
// compaction needs.
#include "configurator/document/COPCDocument.h"

#include <cstdio>

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/db/CDataSource.h"
#include "platform/db/DataSourceProperties.h"
#include "platform/win/WinFile.h"
#include "platform/win/WinString.h"

namespace configdoc {

// Fills the dialog data from the open data source and shows it. Without a connection there is
// nothing to describe, and the call does nothing.
void COPCDocument::OnDBProperties()
{
    const db::CDataSource* source = IsConnected() ? GetDatabase().GetDataSource() : nullptr;
    if (source == nullptr) return;
    configuiseam::CConnectionProperties dialog;
    GetDatabase().GetDataSourceName(dialog.fileName);
    dialog.provider = win::Utf16ToUtf8(db::CDataSource::GetProviderName()) + ", " +
                      win::Utf16ToUtf8(db::CDataSource::GetProviderVersion());
    dialog.properties = db::GetDataSourceProperties(*source);
    configuiseam::GetConfigUI().ShowConnectionProperties(dialog);
}

bool COPCDocument::GetVolumeFreeBytes(const std::string& folder, double& freeBytes)
{
    return GetFreeDiskSpace(folder.c_str(), freeBytes) != FALSE;
}

// May clear backup: the caller must use the changed value afterwards. For a file of 100 MB a
// backup asks for 110 MB of free space. With 105 MB free the user is asked whether to go on
// without one, and a yes passes. With 90 MB free the same yes still ends in the error below.
bool COPCDocument::HasRoomToCompact(const std::string& path, bool& backup)
{
    const size_t slash = path.find_last_of('/');
    // "a.db" gives ".", "/a.db" gives "/" and "/x/a.db" gives "/x". Without the special case for
    // position 0 the root folder would become an empty name.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    double freeBytes = 0;
    UINT reason = 0;
    const double size = double(GetFileSizeByName(path.c_str()));
    // If the free space can't be read, no question is asked and the reason goes straight to the
    // error message.
    if (!GetVolumeFreeBytes(folder, freeBytes))
        reason = 50010;
    else if (backup && size * 1.1 > freeBytes) {
        if (configuiseam::GetConfigUI().MessageBox(configuiseam::LoadConfigString(50080),
                                                   configuiseam::MB_YESNO | configuiseam::MB_ICONEXCLAMATION |
                                                       configuiseam::MB_DEFBUTTON2) != configuiseam::IDYES)
            return false;
        backup = false;
    }
    if (reason == 0 && size > freeBytes) // as large as the free space passes
        reason = 50075;
    if (reason == 0) return true;
    configuiseam::ShowError(configuiseam::FormatConfigString(50076, path.c_str()) + "\n" +
                            configuiseam::LoadConfigString(reason));
    return false;
}

std::string COPCDocument::MakeBackupFileName(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // A dot counts only after the last slash: "/x/cfg.db" becomes "/x/cfg.~db", while "/x.y/cfg"
    // has no extension and becomes "/x.y/cfg.~db".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? name.substr(0, dot) : name) + ".~db";
}

bool COPCDocument::RunCompaction(db::CDataSource& source, const std::string& path, bool backup,
                                 db::CCompactResult& result)
{
    const HRESULT hr = source.Compact(backup ? win::Utf8ToUtf16(MakeBackupFileName(path)) : std::u16string(), &result);
    if (SUCCEEDED(hr)) return true;
    // A failed backup gets its own message with the provider's last description, or a general text
    // if there is none. Other failures go through ReportError.
    if (result.backupFailed) {
        const auto& records = source.GetErrorRecords();
        configuiseam::ShowError(
            configuiseam::FormatConfigString(50081, path.c_str()) + "\n" +
            (records.empty() ? configuiseam::LoadConfigString(50010) : win::Utf16ToUtf8(records.back().description)));
    } else {
        ReportError(nullptr, COLEDBException(&source, hr));
    }
    return false;
}

bool COPCDocument::CompactDatabaseFile(const std::string& path, bool backup, db::CCompactResult* result)
{
    db::CCompactResult ignored;
    db::CDataSource source;
    // Opened as it is: a file that can't be compacted keeps every byte.
    const HRESULT hr = source.Open(win::Utf8ToUtf16(path), db::DbAccess::ReadWrite, db::JournalSwitch::WhenAccepted);
    if (FAILED(hr)) {
        ReportError(nullptr, COLEDBException(&source, hr));
        return false;
    }
    // The order matters: HasRoomToCompact may clear backup, and RunCompaction reads it only after
    // that. A caller that wants no figures can pass a null result.
    return HasRoomToCompact(path, backup) && RunCompaction(source, path, backup, result ? *result : ignored);
}

// Mode 0 compacts the connected database, mode 1 a file named in the dialog. False covers a
// cancelled dialog as well as a failure.
bool COPCDocument::OnCompactRepair()
{
    configdb::CSettingsOpt& settings = configdb::GetSettingsOptions();
    configuiseam::CCompactRepairData data;
    data.mode = settings.m_CompactingMode == 1 ? 1 : 0;
    data.file = settings.m_CompactDatabase;
    data.userName = settings.m_CompactDatabaseUserName;
    data.blankPassword = settings.m_CompactDatabaseUseBlankPwd != 0;
    data.backup = settings.m_CompactOriginalDB != 0;
    data.connectedUsable = IsConnected() && !IsReadOnly();
    // Without a writable connection only the file mode is possible, whatever the settings held.
    if (!data.connectedUsable) data.mode = 1;
    if (!configuiseam::GetConfigUI().RunCompactRepair(data)) return false;
    // The password is never stored.
    settings.m_CompactingMode = data.mode;
    settings.m_CompactDatabase = data.file;
    settings.m_CompactDatabaseUserName = data.userName;
    settings.m_CompactDatabaseUseBlankPwd = data.blankPassword;
    settings.m_CompactOriginalDB = data.backup;

    db::CCompactResult result;
    std::string path;
    bool done = false;
    if (data.mode == 0 && data.connectedUsable) {
        // Pending edits are settled before the open database is compacted; if that fails, nothing
        // is compacted.
        if (!SaveModified()) return false;
        path = win::Utf16ToUtf8(GetDatabase().GetDataSource()->GetDataSourcePath());
        configuiseam::CWaitCursor wait;
        done = CompactOpenDatabase(data.backup, &result);
    } else if (data.mode == 1) {
        path = data.file;
        configuiseam::CWaitCursor wait;
        done = CompactDatabaseFile(path, data.backup, &result);
    }
    if (!done) return false;
    char before[32], after[32];
    // Sizes are shown in units of 1024 bytes without decimals: 1536000 bytes appear as 1500.
    std::snprintf(before, sizeof before, "%.0f", double(result.sizeBefore) / 1024);
    std::snprintf(after, sizeof after, "%.0f", double(result.sizeAfter) / 1024);
    configuiseam::GetConfigUI().MessageBox(configuiseam::FormatConfigString(50079, path.c_str(), before, after),
                                           configuiseam::MB_OK | configuiseam::MB_ICONINFORMATION);
    return true;
}

} // namespace configdoc
