/*
 * Gathers the properties from two places: paths, mode and provider texts come from the open data
 * source, the journal mode from a connection of its own, opened here on the same path just to ask
 * for it. That connection may fail without failing the call. The list is then sorted as a whole.
 */
#include "platform/db/DataSourceProperties.h"

#include <algorithm>

#include "platform/db/CDataSource.h"
#include "platform/db/CSqliteConnection.h"
#include "platform/win/WinString.h"

namespace db {
namespace {

constexpr int kModeRead = 1;
constexpr int kModeReadWrite = 3;

// The journal mode as SQLite reports it; empty when the file can't be read.
std::string ReadJournalMode(const std::string& path)
{
    // Declared before the statement and so destroyed after it; SQLite wants statements finalised
    // before their connection closes.
    CSqliteConnection connection;
    if (connection.Open(path, true) != SQLITE_OK) return {};
    sqlite::CSqliteStatement stmt;
    if (stmt.Prepare(connection.Handle(), "PRAGMA journal_mode") != SQLITE_OK ||
        sqlite3_step(stmt.Handle()) != SQLITE_ROW)
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.Handle(), 0));
    return text ? text : "";
}

} // namespace

std::vector<std::pair<std::string, std::string>> GetDataSourceProperties(const CDataSource& source)
{
    if (!source.IsOpen()) return {};
    const std::string path = win::Utf16ToUtf8(source.GetDataSourcePath());
    std::vector<std::pair<std::string, std::string>> properties = {
        {"Data Link File", win::Utf16ToUtf8(source.GetDataLinkPath())},
        {"Data Source", path},
        {"Mode", std::to_string(source.IsReadOnly() ? kModeRead : kModeReadWrite)},
        {"Provider Name", win::Utf16ToUtf8(CDataSource::GetProviderName())},
        {"Provider Version", win::Utf16ToUtf8(CDataSource::GetProviderVersion())},
        {"SQLite Version", sqlite3_libversion()},
    };
    if (std::string mode = ReadJournalMode(path); !mode.empty()) properties.emplace_back("Journal Mode", mode);
    // Sorted after the append, since "Journal Mode" belongs between "Data Source" and "Mode".
    std::sort(properties.begin(), properties.end());
    return properties;
}

} // namespace db
