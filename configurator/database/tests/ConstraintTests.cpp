/*
 * Checks that the database itself refuses bad data, whichever program writes it. The first test
 * goes through the expected format table by table and builds a row for each value it tries; the
 * others write chosen rows to check unique names and the reading of Yes/No values. All of them
 * work on a new template database from ConfigDbTest, and Run keeps the last error for the failure
 * messages.
 */
#include "configurator/database/tests/ConfigDbTestSupport.h"
#include "configurator/database/tests/ExpectedFormat.h"

using namespace configdbtest;
using db::CDbValue;

namespace {

class ConfigDbConstraints : public ConfigDbTest {};

std::u16string Utf16(const std::string& s)
{
    return win::Utf8ToUtf16(s);
}

// Keys get unique values from the row builder; they are not tried alone.
bool IsKey(const ExpectedTable& table, const ExpectedColumn& column)
{
    // DeletedObjects has Sequence as a key too, whereas a Sequence column in another table is
    // tried like any column.
    return column.name == "ID" || (std::string(table.name) == "DeletedObjects" && column.name == "Sequence");
}

} // namespace

// Every column of every table is tried with values its type, size and
// required flag refuse and accept. Relationships are deferred to the end of
// the transaction, which is rolled back, so that each row stands alone.
TEST_F(ConfigDbConstraints, EveryColumnRefusesWhatItsTypeAndSizeRefuse)
{
    ASSERT_EQ(m_session->StartTransaction(), S_OK);
    // SQLite drops this setting at the end of a transaction, so it has to come after
    // StartTransaction; set before, it would be gone when the first row is written.
    ASSERT_EQ(Run(u"PRAGMA defer_foreign_keys = ON"), S_OK);
    // One counter serves the whole test. Accepted rows stay until the rollback, and fresh values
    // keep them from colliding with later rows in a unique index.
    int key = 1000;
    for (const ExpectedTable& table : ExpectedTables()) {
        for (const ExpectedColumn& column : table.columns) {
            SCOPED_TRACE(std::string(table.name) + "." + column.name);
            // A row of the column's value and of fresh values for the other
            // columns that have no default and refuse NULL.
            auto insert = [&](const CDbValue& value) {
                // The column under test comes first in the names, the markers and the values; the
                // three grow together so that each marker meets its value.
                std::u16string names = Utf16(column.name), markers = u"?";
                std::vector<CDbValue> values = {value};
                for (const ExpectedColumn& other : table.columns) {
                    // ID and Name are filled in even where they are not required or have a
                    // default. The number suits numeric columns; a required Yes/No column takes
                    // just -1 or 0, so it needs a default to stay out of this list.
                    bool needed = (other.required && !other.dflt) || other.name == "ID" || other.name == "Name";
                    if (other.name == column.name || !needed || (IsKey(table, other) && other.name != "ID")) continue;
                    names += u", " + Utf16(other.name);
                    markers += u", ?";
                    ++key;
                    // Texts become "k1001", "k1002" and so on.
                    values.push_back(other.type == Jet::Text ? CDbValue::Text(u"k" + Utf16(std::to_string(key)))
                                                             : CDbValue::Integer(key));
                }
                return Run(u"INSERT INTO " + Utf16(table.name) + u" (" + names + u") VALUES (" + markers + u")",
                           values);
            };
            if (IsKey(table, column)) continue;
            EXPECT_EQ(insert(CDbValue::Null()), column.required ? DB_E_INTEGRITYVIOLATION : S_OK) << m_lastError;
            switch (column.type) {
            case Jet::Text:
                EXPECT_EQ(insert(CDbValue::Text(std::u16string(size_t(column.size), u'\u00e9'))), S_OK) << m_lastError;
                EXPECT_EQ(insert(CDbValue::Text(std::u16string(size_t(column.size) + 1, u'x'))),
                          DB_E_INTEGRITYVIOLATION);
                EXPECT_EQ(insert(CDbValue::Text(u"")), column.emptyAllowed ? S_OK : DB_E_INTEGRITYVIOLATION)
                    << m_lastError;
                break;
            case Jet::Bool:
                // Yes is stored as -1. The number 1, which is TRUE in the configurator's own
                // coercion, is refused here.
                EXPECT_EQ(insert(CDbValue::Integer(-1)), S_OK) << m_lastError;
                EXPECT_EQ(insert(CDbValue::Integer(0)), S_OK) << m_lastError;
                EXPECT_EQ(insert(CDbValue::Integer(1)), DB_E_INTEGRITYVIOLATION);
                EXPECT_EQ(insert(CDbValue::Text(u"NO")), DB_E_INTEGRITYVIOLATION);
                break;
            case Jet::Long:
                // The number may name a parent that does not exist; the deferred relationships let
                // it pass.
                EXPECT_EQ(insert(CDbValue::Integer(++key)), S_OK) << m_lastError;
                EXPECT_EQ(insert(CDbValue::Text(u"abc")), DB_E_INTEGRITYVIOLATION);
                EXPECT_EQ(insert(CDbValue::Double(1.5)), DB_E_INTEGRITYVIOLATION);
                break;
            case Jet::Double:
            case Jet::DateTime:
                // Dates are stored as numbers like doubles, so both types take the same checks;
                // 0.25 as a date is 06:00.
                EXPECT_EQ(insert(CDbValue::Double(0.25)), S_OK) << m_lastError;
                EXPECT_EQ(insert(CDbValue::Text(u"abc")), DB_E_INTEGRITYVIOLATION);
                break;
            }
        }
    }
    // Rolling back removes the rows before the deferred relationships are checked; a commit would
    // fail on the invented parents.
    EXPECT_EQ(m_session->Abort(), S_OK);
}

TEST_F(ConfigDbConstraints, NamesAreUniqueUnderOneParentWhateverTheirLetterCase)
{
    ASSERT_EQ(Run(u"INSERT INTO Devices (ID, ParentID, Name) VALUES (1, 1, 'Pump'), (2, 1, 'Tank')"), S_OK);
    EXPECT_EQ(Run(u"INSERT INTO Devices (ID, ParentID, Name) VALUES (3, 1, 'PUMP')"), DB_E_INTEGRITYVIOLATION);
    // A change of name is held to the same rule as a new row: device 1 may not take the name of
    // 'Tank'.
    EXPECT_EQ(Run(u"UPDATE Devices SET Name = 'tank' WHERE ID = 1"), DB_E_INTEGRITYVIOLATION);
    // Finds 'Pump' by another letter case, and shows that the refused insert and update left the
    // row as it was.
    EXPECT_EQ(Count(u"Devices", u"Name = 'pump'"), 1);

    // Folders: top-level names (NULL RecursiveParentID) are unique per device,
    // nested ones per enclosing folder; other parents may repeat them.
    ASSERT_EQ(Run(u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name) VALUES "
                  u"(1, 1, NULL, 'Loop'), (2, 2, NULL, 'Loop'), (3, 1, 1, 'Loop'), (4, 1, NULL, 'Other')"),
              S_OK)
        << m_lastError;
    // Collides with folder 1, as both are top-level in device 1. A plain unique index would not
    // notice, because SQL treats two NULLs as different.
    EXPECT_EQ(Run(u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name) VALUES (5, 1, NULL, 'LOOP')"),
              DB_E_INTEGRITYVIOLATION);
    EXPECT_EQ(Run(u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name) VALUES (5, 1, 1, 'loop')"),
              DB_E_INTEGRITYVIOLATION);
    // Folder 4 has no 'Loop' yet. The ID 5 is still free because both inserts before were refused.
    EXPECT_EQ(Run(u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name) VALUES (5, 1, 4, 'loop')"), S_OK);
    ASSERT_EQ(Run(u"INSERT INTO Template1FoldersRoot (ID, ParentID, Name) VALUES (1, 1, 'T')"), S_OK);
    ASSERT_EQ(Run(u"INSERT INTO Template1Folders (ID, ParentID, Name) VALUES (1, 1, 'F')"), S_OK);
    EXPECT_EQ(Run(u"INSERT INTO Template1Folders (ID, ParentID, Name) VALUES (2, 1, 'f')"), DB_E_INTEGRITYVIOLATION);
    EXPECT_EQ(Run(u"INSERT INTO Template1FoldersRoot (ID, ParentID, Name) VALUES (2, 1, 't')"),
              DB_E_INTEGRITYVIOLATION);
    EXPECT_EQ(Run(u"INSERT INTO IDSequences (SeqName, ID) VALUES ('$DEVICES', 5)"), DB_E_INTEGRITYVIOLATION);
}

TEST_F(ConfigDbConstraints, YesNoValuesReadAsOleDbBooleans)
{
    ASSERT_EQ(Run(u"INSERT INTO Devices (ID, ParentID, Name, Simulate) VALUES (1, 1, 'A', -1), (2, 1, 'B', 0)"), S_OK);
    db::CCommand command(*m_session);
    command.SetCommandText(u"SELECT * FROM Devices ORDER BY ID");
    std::unique_ptr<db::CRowset> rowset;
    ASSERT_EQ(command.Execute(rowset), S_OK);
    for (SHORT want : {SHORT(-1), SHORT(0)}) {
        ASSERT_EQ(rowset->MoveNext(), S_OK);
        // 7 is neither Yes nor No, so a value that GetData did not write would be noticed.
        SHORT simulate = 7, useTemplate = 7;
        // The ordinals count the columns of SELECT * from 1 and so depend on the column order of
        // Devices. The second column was left out of the INSERT, so its 0 comes from the default.
        const db::CDbBinding bindings[] = {{5, DBTYPE_BOOL, &simulate}, {18, DBTYPE_BOOL, &useTemplate}};
        ASSERT_EQ(rowset->GetData(bindings, 2), S_OK);
        EXPECT_EQ(simulate, want);
        EXPECT_EQ(useTemplate, 0);
    }
}
