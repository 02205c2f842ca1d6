/*
 * Tests which references between the configuration tables the database enforces, and what a delete
 * or renumbering then does: carry the dependent rows along, be refused, or pass unchecked. SetUp
 * fills the tables before each test, and the expected counts follow from those rows. Statements go
 * through Run, which leaves the error text in m_lastError, and Count then shows what is left.
 */
#include "configurator/database/tests/ConfigDbTestSupport.h"

using namespace configdbtest;

namespace {

// Device 1 with folders 1 > 2 > 3 and folder 4 beside them, data items in
// the folders and under the device, a custom parameter set, conversion 2,
// alarm definitions, a signal and one template of each kind.
class ConfigDbRelationships : public ConfigDbTest {
protected:
    void SetUp() override
    {
        // The base class goes first: the script below needs m_session, and its rows name a root 1
        // and a conversion 1 that it doesn't insert itself.
        ConfigDbTest::SetUp();
        // Referenced rows come before the rows that name them, and outer folders before nested
        // ones, so that each key exists when it is checked.
        ASSERT_EQ(
            m_session->ExecuteScript(
                u"INSERT INTO DeviceParameters (ID, ParentID, Name) VALUES (1, 1, 'P');"
                u"INSERT INTO Conversions (ID, ParentID, Name) VALUES (2, 1, 'C');"
                u"INSERT INTO DigitalAlarmDefinitions (ID, ParentID, Name) VALUES (1, 1, 'D');"
                u"INSERT INTO LimitAlarmDefinitions (ID, ParentID, Name) VALUES (1, 1, 'L');"
                u"INSERT INTO SimulationSignals (ID, ParentID, Name) VALUES (1, 1, 'S');"
                u"INSERT INTO Template1FoldersRoot (ID, ParentID, Name) VALUES (1, 1, 'T1');"
                u"INSERT INTO Template2FoldersRoot (ID, ParentID, Name) VALUES (1, 1, 'T2');"
                u"INSERT INTO Devices (ID, ParentID, Name, Parameters, TemplateIDSimple) VALUES (1, 1, 'Dev', 1, 1);"
                u"INSERT INTO Devices (ID, ParentID, Name) VALUES (2, 1, 'Dev2');"
                u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, TemplateIDParam) VALUES"
                u" (1, 1, NULL, 'F1', 1), (2, 1, 1, 'F2', NULL), (3, 1, 2, 'F3', NULL), (4, 1, NULL, 'F4', NULL);"
                u"INSERT INTO DataItems (ID, ParentID, Name, Conversion, DigitalAlarmDefinition, SimulationSignal) "
                u"VALUES"
                u" (1, 1, 'I1', 2, 1, 1), (2, 3, 'I3', 1, NULL, NULL), (3, 4, 'I4', 1, NULL, NULL);"
                u"INSERT INTO DataItemsRoot (ID, ParentID, Name, LimitAlarmDefinition, SimulationSignal) VALUES (1, 1, "
                u"'R', 1, 1);"
                u"INSERT INTO DataItemsRoot (ID, ParentID, Name) VALUES (2, 2, 'R2');"),
            S_OK)
            << FirstError(*m_session);
    }
};

} // namespace

TEST_F(ConfigDbRelationships, DeletingADeviceDeletesItsSubtreeInOneStatement)
{
    LONG rows = 0;
    ASSERT_EQ(Run(u"DELETE FROM Devices WHERE ID = 1", {}, &rows), S_OK) << m_lastError;
    // The count covers only the device row itself, not the four folders and four items that go
    // with it.
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(Count(u"Folders"), 0);
    // These items hang from folders, not from the device, so the cascade has to go on through the
    // folders.
    EXPECT_EQ(Count(u"DataItems"), 0);
    EXPECT_EQ(Count(u"DataItemsRoot"), 1); // the other device's
}

TEST_F(ConfigDbRelationships, DeletingAFolderDeletesNestedFoldersAndTheirItems)
{
    ASSERT_EQ(Run(u"DELETE FROM Folders WHERE ID = 1"), S_OK) << m_lastError;
    // Folder 1 takes 2 along and 2 takes 3, through RecursiveParentID; only folder 4 is left.
    EXPECT_EQ(Count(u"Folders"), 1);
    EXPECT_EQ(Count(u"DataItems"), 1);
    EXPECT_EQ(Count(u"DataItems", u"ParentID = 4"), 1);
}

TEST_F(ConfigDbRelationships, ReferencedRowsAreNotDeleted)
{
    // The inserts use free IDs (3 and 9), so that the missing rows 99 and 77 are what gets them
    // refused.
    const char16_t* refused[] = {
        u"DELETE FROM DeviceParameters WHERE ID = 1",
        u"DELETE FROM Conversions WHERE ID = 2", // named by DataItems
        u"DELETE FROM DigitalAlarmDefinitions WHERE ID = 1",
        u"DELETE FROM LimitAlarmDefinitions WHERE ID = 1", // named by DataItemsRoot
        u"DELETE FROM Template1FoldersRoot WHERE ID = 1",  // named by a device
        u"DELETE FROM Template2FoldersRoot WHERE ID = 1",  // named by a folder
        u"DELETE FROM AddressSpaceRoot",
        u"UPDATE Devices SET ID = 9 WHERE ID = 1", // renumbering a parent
        u"INSERT INTO Devices (ID, ParentID, Name, Parameters) VALUES (3, 1, 'X', 99)",
        u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Conversion) VALUES (3, 1, 'X', 99)",
        u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name) VALUES (9, 1, 77, 'X')",
    };
    for (const char16_t* sql : refused) {
        EXPECT_EQ(Run(sql), DB_E_INTEGRITYVIOLATION) << win::Utf16ToUtf8(sql);
        // The error code alone would also fit other broken constraints, such as a duplicate key;
        // the text shows that a reference was the cause.
        EXPECT_NE(m_lastError.find("FOREIGN KEY"), std::string::npos) << m_lastError;
    }
    EXPECT_EQ(Count(u"Devices"), 2);
}

TEST_F(ConfigDbRelationships, SomeReferencesAreNotEnforced)
{
    // DataItemsRoot.SimulationSignal and the template items' references have
    // no relationship.
    ASSERT_EQ(Run(u"DELETE FROM DataItems WHERE SimulationSignal = 1"), S_OK);
    // Only 'R' in DataItemsRoot still names signal 1 here, and it is left naming a row that is
    // gone.
    EXPECT_EQ(Run(u"DELETE FROM SimulationSignals WHERE ID = 1"), S_OK) << m_lastError;
    ASSERT_EQ(Run(u"INSERT INTO Template1DataItemsRoot (ID, ParentID, Name, Conversion, SimulationSignal) VALUES (1, "
                  u"1, 'X', 42, 42)"),
              S_OK)
        << m_lastError;
    ASSERT_EQ(Run(u"INSERT INTO Conversions (ID, ParentID, Name) VALUES (3, 1, 'C3')"), S_OK);
    // The insert showed that a missing row may be named; naming conversion 3, which exists, shows
    // that its delete isn't blocked either.
    ASSERT_EQ(Run(u"UPDATE Template1DataItemsRoot SET Conversion = 3"), S_OK);
    EXPECT_EQ(Run(u"DELETE FROM Conversions WHERE ID = 3"), S_OK) << m_lastError;
}

TEST_F(ConfigDbRelationships, RenumberingAFolderCarriesItsNestedFolders)
{
    // I3 sits in folder 3 and would hold it to its number, as I4 does folder 4 below.
    ASSERT_EQ(Run(u"DELETE FROM DataItems WHERE ParentID = 3"), S_OK);
    ASSERT_EQ(Run(u"UPDATE Folders SET ID = 30 WHERE ID = 3"), S_OK) << m_lastError;
    ASSERT_EQ(Run(u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name) VALUES (5, 1, 30, 'F5')"), S_OK);
    // Folder 2 holds no items, only folder 30, whose RecursiveParentID must change from 2 to 20
    // with it.
    ASSERT_EQ(Run(u"UPDATE Folders SET ID = 20 WHERE ID = 2"), S_OK) << m_lastError;
    EXPECT_EQ(Count(u"Folders", u"ID = 30 AND RecursiveParentID = 20"), 1);
    // A folder that holds data items keeps its number: items don't follow.
    EXPECT_EQ(Run(u"UPDATE Folders SET ID = 40 WHERE ID = 4"), DB_E_INTEGRITYVIOLATION);
}

TEST_F(ConfigDbRelationships, TemplatesCascadeFromTheirRoots)
{
    // Folder 1 names template root 1 in TemplateIDParam; unless that is cleared, the delete below
    // is refused.
    ASSERT_EQ(m_session->ExecuteScript(u"INSERT INTO Template2Folders (ID, ParentID, RecursiveParentID, Name) VALUES "
                                       u"(1, 1, NULL, 'A'), (2, 1, 1, 'B');"
                                       u"INSERT INTO Template2DataItems (ID, ParentID, Name) VALUES (1, 2, 'X');"
                                       u"INSERT INTO Template2DataItemsRoot (ID, ParentID, Name) VALUES (1, 1, 'Y');"
                                       u"UPDATE Folders SET TemplateIDParam = NULL;"),
              S_OK)
        << FirstError(*m_session);
    // Item X goes by way of folder B, while Y hangs directly from the root.
    ASSERT_EQ(Run(u"DELETE FROM Template2FoldersRoot WHERE ID = 1"), S_OK) << m_lastError;
    for (const char16_t* t : {u"Template2Folders", u"Template2DataItems", u"Template2DataItemsRoot"})
        EXPECT_EQ(Count(t), 0);
}
