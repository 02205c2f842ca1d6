// Exporting every table of the database into one text file.
#include "configurator/document/COPCDocument.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"

namespace configdoc {

using namespace configdb;
using namespace configuiseam;

namespace {

// Each database table once: the clones of the nested folder levels share
// their master's table. The root tables (read-only: the virtual root and the
// one-row tops of the trees) are not exported.
bool IsExportedTable(const CDataAccessBase& table)
{
    return !table.IsClone() && !table.IsReadOnly();
}

} // namespace

std::string COPCDocument::GetExportFileName() const
{
    const std::string& title = GetTitle();
    const size_t dot = title.rfind('.');
    return (dot == std::string::npos ? title : title.substr(0, dot)) + ".txt";
}

void COPCDocument::OnExportAll()
{
    db::CSession* session = GetDatabase().GetSession();
    if (session == nullptr || m_exporter == nullptr) return;
    LONG total = 0;
    {
        CWaitCursor wait;
        for (CDataAccessBase* table : GetTablesDef().GetTableList())
            if (IsExportedTable(*table))
                if (const LONG rows = table->GetRowCount(*session); rows > 0) total += rows;
    }
    std::string path = GetExportFileName();
    if (!m_exporter->ChooseFile(path)) return;
    // Written beside the chosen file and put in its place at the end: a file
    // the user chose to replace survives a failed or cancelled export.
    const std::string temporary = path + ".exporting";
    std::unique_ptr<IProgressDialog> progress = GetConfigUI().CreateProgressDialog();
    GetProgressParams(4, *progress, total);
    std::string fileError;
    try {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) fileError = std::strerror(errno);
        for (CDataAccessBase* table : GetTablesDef().GetTableList()) {
            if (!fileError.empty()) break;
            if (!IsExportedTable(*table)) continue;
            m_exporter->ExportTable(*table, *session, out, *progress);
            if (!out) fileError = std::strerror(errno);
        }
        if (fileError.empty()) {
            out.close();
            if (!out) fileError = std::strerror(errno);
        }
        if (fileError.empty()) {
            std::error_code rc;
            std::filesystem::rename(temporary, path, rc);
            if (rc) fileError = rc.message();
        }
    } catch (const COLEDBException& e) {
        ReportError(nullptr, e);
        fileError.clear();
    } catch (const CUserException&) {
        fileError.clear();
    } catch (const std::exception& e) { // a file or content error of the exporter
        fileError = e.what();
    }
    progress->Finish();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored); // gone already when the export completed
    if (!fileError.empty()) ShowError(LoadConfigString(50317) + fileError);
}

} // namespace configdoc
