// The column exchange of the item forms: moves a form's member variables to
// and from the columns of one item, named by column name, and fills the
// combo boxes of reference columns with the rows of the referenced table.
// A save only sets the item's pending values; the document stores them.
// Failures are shown here and end the exchange with CUserException.
// User-interface thread only.
#pragma once

#include <string>
#include <utility>

#include "configurator/document/COPCDocument.h"

class wxChoice;

namespace configapp {

class CDBExchange {
public:
    // item null: the document's current item.
    CDBExchange(configdoc::COPCDocument& document, configdb::CTagItem* item, bool save, bool fillLists);
    virtual ~CDBExchange() = default;

    bool IsSave() const { return m_save; }
    bool IsFillLists() const { return m_fillLists; }
    configdoc::COPCDocument& GetDocument() const { return m_document; }
    configdb::CTagItem* GetItem() const { return m_item; }

    // False when the item's table has no such column (out untouched).
    bool GetValue(const std::string& column, CComVariant& out, bool raw);
    // False for no such column or a value the item does not take.
    bool SetValue(const std::string& column, const VARIANT& value, bool raw);
    std::string GetTableName() const;
    // Empties the combo box and fills it from the column's referenced table;
    // false (combo box untouched) when the column names none.
    bool FillCombo(const std::string& column, wxChoice& combo, bool notAssigned);

private:
    void FillComboFromTable(const configdb::DAB_COLUMN_INFO& column, wxChoice& combo, bool notAssigned);

    configdoc::COPCDocument& m_document;
    configdb::CTagItem* m_item;
    bool m_save;
    bool m_fillLists;
};

// One function per member type; nothing happens in the list pass.
void DBX_Long(CDBExchange& dx, const std::string& column, long& value, bool raw = true);
void DBX_DWord(CDBExchange& dx, const std::string& column, unsigned long& value, bool raw = true);
void DBX_Text(CDBExchange& dx, const std::string& column, std::string& value, bool raw = true);
void DBX_Double(CDBExchange& dx, const std::string& column, double& value, bool raw = true);
// A reference column shown in a sorted combo box whose entries carry the
// referenced rows' keys (0: "<Not Assigned>").
void DBX_Reference(CDBExchange& dx, const std::string& column, wxChoice* combo, bool notAssigned);

// Selects the first entry that begins with text, case ignored; -1 when none.
int SelectEntryByPrefix(wxChoice& combo, const std::string& text);

// Radio groups whose stored values differ from their button indexes.
using CRadioPair = std::pair<int, int>; // index, value
// CUserException when no pair has the index.
void RadioValueFromIndex(int index, long& value, const CRadioPair* pairs, size_t count);
// -1 when no pair has the value.
void RadioIndexFromValue(int& index, long value, const CRadioPair* pairs, size_t count);

} // namespace configapp
