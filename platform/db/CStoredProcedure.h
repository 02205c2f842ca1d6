// Stored procedures kept in the database itself (the table kProceduresTable):
// storing one, and running "EXECUTE name arguments". The call is parsed
// strictly: the name must be a stored procedure, the arguments are literals
// (integers, decimals, 'texts' with '' for a quote, NULL) separated by commas,
// one per parameter, and they are bound as parameters of the stored
// statement. Used only inside platform/db.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/CDbValue.h"
#include "platform/db/CSqliteConnection.h"
#include "platform/win/WinTypes.h"

namespace db {

class CStoredProcedure {
public:
    // Whether the text is a call ("EXECUTE" and a blank at its start).
    static bool IsCall(std::string_view text);

    static HRESULT Create(CSqliteConnection& connection, const std::string& name, const std::string& parameterNames,
                          const std::string& statement, std::string& error);

    // Parses the call, finds the procedure and prepares its statement with the
    // arguments bound; statementText receives the stored statement. On
    // failure error says why and nativeError holds SQLite's code (or 0).
    static HRESULT PrepareCall(CSqliteConnection& connection, std::string_view call, sqlite::CSqliteStatement& stmt,
                               std::string& statementText, std::string& error, int& nativeError);
};

} // namespace db
