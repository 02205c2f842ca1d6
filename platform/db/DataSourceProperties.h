// The initialisation properties of an open data source as a connection's
// properties dialog lists them: names and texts, sorted by name.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace db {

class CDataSource;

// "Data Link File" (empty unless opened through one), "Data Source",
// "Journal Mode" (left out when it can't be read), "Mode" (1 read, 3 read
// and write), "Provider Name", "Provider Version", "SQLite Version". Empty
// for a closed data source.
std::vector<std::pair<std::string, std::string>> GetDataSourceProperties(const CDataSource& source);

} // namespace db
