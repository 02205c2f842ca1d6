// Naming the edited database as the runtime's active database.
#include "configurator/document/COPCDocument.h"

#include <filesystem>

#include "configurator/database/CDBConnect.h"

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"

namespace configdoc {

using namespace configdb;
using namespace configuiseam;

bool COPCDocument::SetAsActiveDatabase()
{
    CServerConfigurationOpt& active = GetServerConfiguration();
    // The runtime runs in another folder: a relative name is stored whole.
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(GetPathName(), error);
    const std::string path = error ? GetPathName() : whole.lexically_normal().string();
    if (GetDatabase().IsOpenedByDataLink()) {
        active.m_strFileName.clear();
        active.m_strDataLinkName = path;
    } else {
        active.m_strDataLinkName.clear();
        active.m_strFileName = path;
    }
    return active.Save();
}

bool COPCDocument::IsActiveDatabase()
{
    // The runtime takes the data link when one is set, else the file.
    const CServerConfigurationOpt& active = GetServerConfiguration();
    const bool activeIsLink = !active.m_strDataLinkName.empty();
    const std::string& path = activeIsLink ? active.m_strDataLinkName : active.m_strFileName;
    // The same file may be named by another path (relative, through a link).
    return activeIsLink == GetDatabase().IsOpenedByDataLink() && !path.empty() &&
           (path == GetPathName() || IsSameFile(path, GetPathName()));
}

bool COPCDocument::MakeActive()
{
    if (!IsConnected()) return false;
    // Another configurator may have changed the pair since it was read.
    CServerConfigurationOpt& active = GetServerConfiguration();
    active.Load();
    if (IsActiveDatabase()) return true;
    const std::string& current = active.m_strDataLinkName.empty() ? active.m_strFileName : active.m_strDataLinkName;
    const std::string question = current.empty() ? FormatConfigString(50212, GetPathName().c_str())
                                                 : FormatConfigString(50213, current.c_str(), GetPathName().c_str());
    if (GetConfigUI().MessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
    const CServerConfigurationOpt before = active;
    if (SetAsActiveDatabase()) return true;
    active = before;
    ShowError(LoadConfigString(50246));
    return false;
}

} // namespace configdoc
