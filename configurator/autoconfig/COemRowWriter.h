// The fast insert of generated data items: one prepared statement per table
// and set of defaulted columns, bound and run per row, no item of the tree
// made. The rows go to the session's open transaction (the document's
// batch). Texts are cut at 50 characters, never inside one. Owned by the
// OEM document; user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

namespace db {
class CPreparedCommand;
class CSession;
} // namespace db

namespace configauto {

class COemRowWriter {
public:
    enum : LONG { kNoID = -1 };
    static constexpr size_t kTextCharacters = 50;

    // One row of DataItemsRoot or DataItems; the columns not named here get
    // their fixed values (Monitor on, flags off, the optional texts NULL)
    // or, for VectorNumElements and BitCount, the table's defaults.
    struct CRow {
        LONG id = 0;
        LONG parentId = 0;
        LONG sequence = 0;
        std::string_view name;
        std::string_view description;   // empty: NULL
        std::string_view messagePrefix; // empty: NULL (the column refuses an empty text)
        LONG locationType = 0;
        LONG startingAddress = 0; // the low 16 bits are stored
        LONG modbusType = 0;
        LONG dataLength = 0; // the low 16 bits are stored
        bool useConversion = false;
        LONG conversion = kNoID; // kNoID: the table's default
        bool generateAlarms = false;
        LONG digitalAlarm = kNoID; // kNoID: NULL
    };

    COemRowWriter();
    ~COemRowWriter();
    COemRowWriter(const COemRowWriter&) = delete;
    COemRowWriter& operator=(const COemRowWriter&) = delete;

    // Prepares the inserts of both tables; a COLEDBException (2018 with the
    // table's name) when one can't be, and nothing stays open.
    void Open(db::CSession& session);
    void Close();
    bool IsOpen() const;
    // Inserts into "DataItemsRoot" or "DataItems"; a COLEDBException (2019
    // with the name and table) when the row is refused.
    void Insert(const std::string& table, const CRow& row);

    // The text cut to at most characters UTF-8 characters.
    static std::string_view CutText(std::string_view text, size_t characters);

private:
    struct CTableInserts;
    CTableInserts* FindTable(const std::string& table);

    std::unique_ptr<CTableInserts> m_root;
    std::unique_ptr<CTableInserts> m_folders;
};

} // namespace configauto
