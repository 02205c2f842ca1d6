// Around the database as a whole: the connection properties and the room a
// compaction needs.
#include "configurator/app/document/COPCDocument.h"
#include "configurator/database/ConfigStrings.h"
#include "configurator/database/IConfigUI.h"
#include "platform/db/CDataSource.h"
#include "platform/db/DataSourceProperties.h"
#include "platform/win/WinFile.h"
#include "platform/win/WinString.h"

namespace configdoc {

void COPCDocument::OnDBProperties()
{
    // The source is asked for only while connected; without a connection or a source the command
    // ends quietly, with no dialog.
    const db::CDataSource* source = IsConnected() ? GetDatabase().GetDataSource() : nullptr;
    if (source == nullptr) return;
    configdb::CConnectionProperties dialog;
    GetDatabase().GetDataSourceName(dialog.fileName);
    dialog.provider = win::Utf16ToUtf8(db::CDataSource::GetProviderName()) + ", " +
                      win::Utf16ToUtf8(db::CDataSource::GetProviderVersion());
    dialog.properties = db::GetDataSourceProperties(*source);
    configdb::GetConfigUI().ShowConnectionProperties(dialog);
}

// Virtual, so that a test document can report a free space of its own. False means the space could
// not be found out, and freeBytes is then not to be used.
bool COPCDocument::GetVolumeFreeBytes(const std::string& folder, double& freeBytes)
{
    return GetFreeDiskSpace(folder.c_str(), freeBytes) != FALSE;
}

bool COPCDocument::HasRoomToCompact(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // "/data/a.mdb" gives "/data"; "/a.mdb" keeps its slash and gives "/", since an empty folder
    // would name nothing; a bare "a.mdb" gives ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    double freeBytes = 0;
    UINT reason = 0;
    // The order matters: the size is compared only once freeBytes has been filled. A file of 100
    // bytes passes with 100 free and fails with 99.
    if (!GetVolumeFreeBytes(folder, freeBytes))
        reason = 50010;
    else if (double(GetFileSizeByName(path.c_str())) > freeBytes)   // as large as the free space passes
        reason = 50075;
    // Zero stands for no objection. Otherwise the user sees message 50076 with the path and the
    // reason on the line below.
    if (reason == 0) return true;
    configdb::ShowError(configdb::FormatConfigString(50076, path.c_str()) + "\n" + configdb::LoadConfigString(reason));
    return false;
}

} // namespace configdoc
