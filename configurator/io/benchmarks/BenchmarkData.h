// What the file-exchange benchmarks share: fresh copies of the template
// database, the export of one device with many data items, and SQLite's own
// time for inserting a table's rows into an empty copy.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "dbformat/template/ConfigDbTemplate.h"
#include "configurator/io/CXmlExport.h"
#include "platform/win/WinString.h"

namespace configiobench {

// A fresh copy of the template database at path (its journal files gone).
inline void WriteTemplateCopy(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    auto bytes = dbformat::TemplateDatabase();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A new database at database with one device (ID 1) and items data items
// under it, each naming the template's conversion, exported to file.
inline bool MakeExport(const std::string& database, const std::string& file, int items)
{
    WriteTemplateCopy(database);
    configdoc::CVelmoraConfiguratorDoc doc;
    if (!doc.OnOpenDocument(database)) return false;
    if (doc.GetDatabase().GetSession()->ExecuteScript(
            u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (1, 1, 'D', 1);"
            u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            win::Utf8ToUtf16(std::to_string(items)) +
            u") INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, Description, EUUnits, Conversion) "
            u"SELECT i, 1, 'Item' || i, i, 'Description of ' || i, 'mm', 1 FROM n;") != S_OK)
        return false;
    return SUCCEEDED(configio::CXmlExport(doc, configio::CXmlStamp::Make({})).ExportXmlData(file));
}

// Seconds SQLite takes to insert the data items under devices of source
// into target, a new template copy with a device of ID 1 that takes them
// all: one prepared INSERT, every column bound, in one transaction. -1 with
// error on failure; count receives the rows.
inline double InsertDataItemsWithSqlite(const std::string& source, const std::string& target, size_t& count,
                                        std::string& error)
{
    sqlite3* from = nullptr;
    sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
    std::vector<std::vector<sqlite3_value*>> rows;
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(from, "SELECT * FROM DataItemsRoot ORDER BY ID", -1, &read, nullptr);
    while (read && sqlite3_step(read) == SQLITE_ROW) {
        std::vector<sqlite3_value*> row;
        for (int c = 0; c < sqlite3_column_count(read); ++c)
            row.push_back(sqlite3_value_dup(sqlite3_column_value(read, c)));
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(read);
    sqlite3_close(from);
    count = rows.size();

    WriteTemplateCopy(target);
    sqlite3* db = nullptr;
    sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (1, 1, 'D', 1)", nullptr, nullptr,
                 nullptr);
    std::string sql = "INSERT INTO DataItemsRoot VALUES (?";
    for (size_t c = 1; !rows.empty() && c < rows[0].size(); ++c) sql += ", ?";
    sql += ")";
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr);
    double seconds = -1;
    const auto start = std::chrono::steady_clock::now();
    bool ok = !rows.empty() && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const auto& row : rows) {
        if (!ok) break;
        for (size_t c = 0; c < row.size(); ++c) sqlite3_bind_value(insert, int(c + 1), row[c]);
        // The device of this copy has ID 1.
        sqlite3_bind_int(insert, 2, 1);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok)
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    else
        error = rows.empty() ? "no rows" : sqlite3_errmsg(db);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    for (auto& row : rows)
        for (auto* v : row) sqlite3_value_free(v);
    return seconds;
}

} // namespace configiobench
