/*
 * Tests the calls of the automation object that change many items at once. PrepareData takes a
 * mode, an item type, names, a column descriptor and a data array; Update then carries them out
 * row by row at a position in the tree. In these tests mode 0 inserts, 1 changes existing items
 * and 2 deletes. The fixture's helpers reduce the calls to a status number and a row index, and
 * each test reads its result back from the database by SQL. Order matters: Update needs a
 * successful PrepareData before it, and RefreshData, ReleaseData or a rejected PrepareData drops
 * what was prepared.
 */
#include <gtest/gtest.h>

#include "AutomationTestSupport.h"
#include "configurator/uiseam/IConfigUI.h"

using namespace autotest;

namespace {

// Gives every test a device D that holds a folder F and no data items, so the rows a test finds
// under D are the ones it put there.
class DocumentObject : public AutomationTest {
protected:
    void SetUp() override
    {
        AutomationTest::SetUp();
        configdb::CTagItem* device = Add(Space(), kDevice, "D");
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on D, F
        // and the position without checking them again.
        ASSERT_NE(device, nullptr);
        ASSERT_NE(Add(device, kFolder, "F"), nullptr);
        m_position = SpacePosition();
        ASSERT_TRUE(MoveDown(m_position, "D", kDevice));
        // Comes last so that a test reading the write log does not see the inserts of D and F.
        ClearLog();
    }
    void TearDown() override
    {
        // Dropped before the base class tears down, so the fixture holds no reference into the
        // tree by then.
        m_position.Release();
        AutomationTest::TearDown();
    }

    // Returns the status that PrepareData reports as its value. A well-formed but refused request
    // still gives S_OK with a status such as 130 or 134. Arguments that raise an error would fail
    // the check here, so the test for them calls PrepareData directly.
    short Prepare(short mode, LONG typeId, const CComVariant& names, IDispatch* descriptor, const CComVariant& data)
    {
        CCallResult r =
            Call(m_auto, u"PrepareData", {CComVariant(mode), CComVariant(typeId), names, Dispatch(descriptor), data});
        EXPECT_EQ(r.hr, S_OK);
        return r.value.iVal;
    }
    // Update from row; status and the row index it left.
    std::pair<short, LONG> Update(LONG row, LONG budgetMs = 100000, IDispatch* position = nullptr)
    {
        // Passed by reference because Update writes back the row it stopped at. After three rows
        // starting from 0 it holds 2, the last row handled and not the next one to do.
        CComVariant index(row);
        CCallResult r = Call(m_auto, u"Update",
                             {Dispatch(position ? position : m_position.p), ByRef(index), CComVariant(budgetMs)});
        EXPECT_EQ(r.hr, S_OK);
        return {r.value.iVal, index.lVal};
    }
    // Rows of D's data items: "name|Description|StartingAddress".
    std::vector<std::string> Items()
    {
        std::vector<std::string> rows;
        // Sorted by name, so expected lists do not depend on the order of insertion. The join
        // keeps only items whose parent is D; an item inserted in folder F does not show up.
        for (auto& row :
             dbtest::Query(Session(), u"SELECT d.Name, d.Description, d.StartingAddress FROM DataItemsRoot d "
                                      u"JOIN Devices v ON v.ID = d.ParentID WHERE v.Name = 'D' ORDER BY d.Name")) {
            std::string line = win::Utf16ToUtf8(row[0].GetText());
            // A null is spelled out so that it differs from an empty text, which would leave
            // nothing between the bars.
            line += "|" + (row[1].IsNull() ? std::string("null") : win::Utf16ToUtf8(row[1].GetText()));
            line += "|" + (row[2].IsNull() ? std::string("null") : std::to_string(row[2].GetInteger()));
            rows.push_back(line);
        }
        return rows;
    }
    // Returns the error text, or an empty string when the call reports no error and hands back no
    // string.
    std::string LastError()
    {
        CComVariant text;
        CCallResult r = Call(m_auto, u"GetDBErrorDescription", {ByRef(text)});
        EXPECT_EQ(r.hr, S_OK);
        // Anything but a true result means no error. A string delivered all the same becomes "?",
        // so that a comparison with the empty string fails and shows the contradiction.
        if (r.value.vt != VT_BOOL || r.value.boolVal != VARIANT_TRUE)
            return text.vt == VT_EMPTY || !text.bstrVal ? "" : "?";
        return win::Utf16ToUtf8(text.bstrVal);
    }
    // Inserts items under D with the two columns.
    void InsertItems(const std::vector<std::string>& names, const std::vector<std::vector<CComVariant>>& cells)
    {
        // The cells hold either one row for each name or a single row for all names. A fatal
        // assertion in a helper leaves only the helper, so the calling test runs on after a
        // failure here.
        ASSERT_EQ(
            Prepare(0, kDataItem, TextArray(names), Columns({"Description", "StartingAddress"}), DataArray(cells, 2)),
            0);
        ASSERT_EQ(Update(0).first, 0) << m_doc.GetLastErrorText();
    }

    // Stands at D. Update uses it when a test names no other position.
    CComPtr<IDispatch> m_position;
};

} // namespace

TEST_F(DocumentObject, InsertWritesEveryRowInOneBatchWithOneReservation)
{
    configdoctest::CRecordingView view(m_doc);
    // The address arrives as an integer, a string and a double; all three must end up as integers
    // in the column.
    InsertItems({"A", "B", "C"}, {{CComVariant("first"), CComVariant(LONG(10))},
                                  {CComVariant("second"), CComVariant("11")},
                                  {CComVariant("third"), CComVariant(12.0)}});
    EXPECT_EQ(Items(), (std::vector<std::string>{"A|first|10", "B|second|11", "C|third|12"}));
    // The batch stays open for the level until the prepared data goes.
    EXPECT_EQ(view.Count(configdoc::EUpdateHint::BatchEnds), 0);
    ASSERT_EQ(Call(m_auto, u"ReleaseData").hr, S_OK);
    // One batch for the level.
    EXPECT_EQ(view.Count(configdoc::EUpdateHint::BatchBegins), 1);
    EXPECT_EQ(view.Count(configdoc::EUpdateHint::BatchEnds), 1);
    std::vector<std::string> log = WriteLog();
    std::vector<std::string> reservations;
    // Each reservation of change sequences for the table logs one such line. Three rows with one
    // line mean the numbers were reserved together and not row by row.
    for (const std::string& line : log)
        if (line.rfind("seq DataItemsRoot=", 0) == 0) reservations.push_back(line);
    EXPECT_EQ(reservations.size(), 1u) << ::testing::PrintToString(log);
    // Every written row carries its change sequence.
    EXPECT_EQ(dbtest::QueryInteger(Session(),
                                   u"SELECT COUNT(*) FROM DataItemsRoot WHERE Sequence > 0 AND Name IN ('A','B','C')"),
              3);
}

// A data array with one row is applied to all names, here five items from one row of cells.
TEST_F(DocumentObject, OneDataRowServesEveryName)
{
    InsertItems({"A", "B", "C", "D1", "E"}, {{CComVariant("same"), CComVariant(LONG(7))}});
    EXPECT_EQ(Items(), (std::vector<std::string>{"A|same|7", "B|same|7", "C|same|7", "D1|same|7", "E|same|7"}));
}

TEST_F(DocumentObject, EmptyTextStoresEmptyAndEmptyOrNullLeavesTheColumn)
{
    InsertItems({"A", "B", "C"}, {{CComVariant("old"), CComVariant(LONG(5))},
                                  {CComVariant("old"), CComVariant(LONG(5))},
                                  {CComVariant("old"), CComVariant(LONG(5))}});
    CComVariant null;
    null.vt = VT_NULL;
    // All three rows set the address to 6, which shows that each row was processed even where its
    // description stays as it was. B passes an empty variant and C a VT_NULL one, and both keep
    // "old".
    ASSERT_EQ(Prepare(1, kDataItem, TextArray({"A", "B", "C"}), Columns({"Description", "StartingAddress"}),
                      DataArray({{CComVariant(""), CComVariant(LONG(6))},
                                 {CComVariant(), CComVariant(LONG(6))},
                                 {null, CComVariant(LONG(6))}},
                                2)),
              0);
    EXPECT_EQ(Update(0), std::make_pair(short(0), LONG(2)));
    EXPECT_EQ(Items(), (std::vector<std::string>{"A|null|6", "B|old|6", "C|old|6"}));
}

TEST_F(DocumentObject, TimeBudgetEndsACallAfterTheRowThatUsedItUp)
{
    const std::vector<std::vector<CComVariant>> cells{{CComVariant("x"), CComVariant(LONG(1))}};
    // Each reading of the clock moves it past a budget of 3 ms.
    configio::CAutoDocument::CTickSource moving = [this] { return m_ticks += 5; };
    CComPtr<IDispatch> slow;
    ASSERT_EQ(configio::CAutoDocument::Create(m_doc, slow, moving), S_OK);
    // The helpers call through m_auto, so swapping puts the object with the moving clock behind
    // them. The second swap below brings the usual one back.
    std::swap(slow, m_auto);
    ASSERT_EQ(Prepare(0, kDataItem, TextArray({"A", "B", "C"}), Columns({"Description", "StartingAddress"}),
                      DataArray(cells, 2)),
              0);
    // The first row is written although the budget is already spent after it: the clock moves at
    // least 5 ms against 3. Status 1 says rows remain, and index 0 names the row just done, so the
    // client continues with 1.
    EXPECT_EQ(Update(0, 3), std::make_pair(short(1), LONG(0)));
    EXPECT_EQ(Items().size(), 1u);
    EXPECT_EQ(Update(1, 3), std::make_pair(short(1), LONG(1)));
    // The last row gives status 0 even though it also overran the budget, because nothing is left
    // to do.
    EXPECT_EQ(Update(2, 3), std::make_pair(short(0), LONG(2)));
    EXPECT_EQ(Items().size(), 3u);

    // The clock wraps: the unsigned difference still counts.
    m_ticks = 0xFFFFFFF0u;
    ASSERT_EQ(
        Prepare(0, kDataItem, TextArray({"G", "H"}), Columns({"Description", "StartingAddress"}), DataArray(cells, 2)),
        0);
    EXPECT_EQ(Update(0, 3), std::make_pair(short(1), LONG(0)));
    std::swap(slow, m_auto);

    // A clock that does not move past the budget: one call writes all.
    ASSERT_EQ(Prepare(0, kDataItem, TextArray({"K", "L", "M"}), Columns({"Description", "StartingAddress"}),
                      DataArray(cells, 2)),
              0);
    EXPECT_EQ(Update(0, 0), std::make_pair(short(0), LONG(2)));
    // Three items from the first round, only G from the second, since its Update was not called
    // again for H, and three from this one make seven.
    EXPECT_EQ(Items().size(), 7u);
}

// Each case pairs the status of PrepareData with that of the Update after it. Where the first is
// not 0, nothing is prepared and Update answers 129.
TEST_F(DocumentObject, StatusCodesOfBadRequests)
{
    InsertItems({"A", "Locked"}, {{CComVariant("a"), CComVariant(LONG(1))}});
    // Makes the database itself refuse the deletion, so the delete case fails in storage although
    // the item exists.
    ASSERT_EQ(Session().Execute(u"CREATE TRIGGER Lock BEFORE DELETE ON DataItemsRoot WHEN OLD.Name = 'Locked' "
                                u"BEGIN SELECT RAISE(ABORT, 'locked'); END"),
              S_OK);
    CComPtr<IDispatch> columns = Columns({"Description", "StartingAddress"});
    const CComVariant one = DataArray({{CComVariant("x"), CComVariant(LONG(1))}}, 2);
    CComVariant flat;
    flat.vt = VT_ARRAY | VT_VARIANT;
    // A vector has one dimension, while the data must have rows and columns.
    flat.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    CComPtr<IDispatch> nowhere = SpacePosition();
    ASSERT_TRUE(MoveDown(nowhere, "D", kDevice));
    ASSERT_TRUE(MoveDown(nowhere, "F", kFolder));
    const struct {
        const char* what;
        short mode;
        LONG type;
        CComVariant names;
        IDispatch* descriptor;
        CComVariant data;
        short prepared;
        short updated;
        IDispatch* position;
    } cases[] = {
        {"foreign descriptor", 0, kDataItem, TextArray({"B"}), m_position, one, 130, 129, nullptr},
        {"no descriptor", 1, kDataItem, TextArray({"B"}), nullptr, one, 130, 129, nullptr},
        {"columns differ", 0, kDataItem, TextArray({"B"}), columns, DataArray({{CComVariant("x")}}, 1), 130, 129,
         nullptr},
        {"data not two-dimensional", 0, kDataItem, TextArray({"B"}), columns, flat, 134, 129, nullptr},
        {"data no array", 0, kDataItem, TextArray({"B"}), columns, CComVariant("x"), 134, 129, nullptr},
        {"rows neither one nor names", 0, kDataItem, TextArray({"B", "C", "E"}), columns,
         DataArray({{CComVariant("x"), CComVariant(LONG(1))}, {CComVariant("y"), CComVariant(LONG(2))}}, 2), 134, 129,
         nullptr},
        {"row index past the names", 2, kDataItem, CComVariant(), nullptr, CComVariant(), 0, 132, nullptr},
        {"foreign position", 2, kDataItem, TextArray({"A"}), nullptr, CComVariant(), 0, 133, columns},
        {"no such child table", 0, kDevice, TextArray({"B"}), columns, one, 0, 135, nullptr},
        {"save fails", 0, kDataItem, TextArray({std::string(60, 'n')}), columns, one, 0, 136, nullptr},
        {"delete refused", 2, kDataItem, TextArray({"Locked"}), nullptr, CComVariant(), 0, 131, nullptr},
        {"no such child", 1, kDataItem, TextArray({"Nobody"}), columns, one, 0, 137, nullptr},
        {"delete no such child", 2, kDataItem, TextArray({"Nobody"}), nullptr, CComVariant(), 0, 137, nullptr},
        {"insert in a folder", 0, kDataItem, TextArray({"B"}), columns, one, 0, 0, nowhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Prepare(c.mode, c.type, c.names, c.descriptor, c.data), c.prepared);
        EXPECT_EQ(Update(0, 100000, c.position).first, c.updated);
    }
    // D's items are as they were at the start, so none of the refused requests left a partial
    // change.
    EXPECT_EQ(Items(), (std::vector<std::string>{"A|a|1", "Locked|a|1"}));
}

TEST_F(DocumentObject, FailedSaveCancelsItsItemAndKeepsTheErrorText)
{
    EXPECT_EQ(LastError(), ""); // no error yet: FALSE and no string
    const std::string tooLong(60, 'n');
    ASSERT_EQ(Prepare(0, kDataItem, TextArray({"A", tooLong, "C"}), Columns({"Description", "StartingAddress"}),
                      DataArray({{CComVariant("x"), CComVariant(LONG(1))}}, 2)),
              0);
    // Row 0 is written, row 1 fails on its 60-character name, and the index points at the failing
    // row. Row 2 is not tried.
    EXPECT_EQ(Update(0), std::make_pair(short(136), LONG(1)));
    EXPECT_FALSE(LastError().empty());
    EXPECT_TRUE(m_ui.boxes.empty() && m_ui.errorDialogs.empty()) << "no error box";
    // The rows before stay written; the failed item is not left in the tree.
    EXPECT_EQ(Items(), (std::vector<std::string>{"A|x|1"}));
    configdb::CTagLevel* device = m_doc.FindChildLevel(Space(), "Devices", "D");
    // Items reads the database; this looks at the tree in memory, where the cancelled item must be
    // gone too.
    EXPECT_EQ(device->GetItems().size(), 1u);
    // The client goes on after the failing row.
    EXPECT_EQ(Update(2), std::make_pair(short(0), LONG(2)));
    EXPECT_EQ(Items(), (std::vector<std::string>{"A|x|1", "C|x|1"}));
}

TEST_F(DocumentObject, MalformedArgumentsRaiseAndLeaveNothingPrepared)
{
    CComPtr<IDispatch> columns = Columns({"Description"});
    const CComVariant one = DataArray({{CComVariant("x")}}, 1);
    const struct {
        const char* what;
        short mode;
        CComVariant names;
    } cases[] = {
        {"mode 3", 3, TextArray({"A"})},
        {"mode with the high bit", short(0x8001), TextArray({"A"})},
        {"names no array", 0, CComVariant(LONG(4))},
        {"names single string", 0, CComVariant("A")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A good request goes first, so the 129 below proves that the raised error also discarded
        // the earlier data.
        ASSERT_EQ(Prepare(0, kDataItem, TextArray({"A"}), columns, one), 0);
        CCallResult r = Call(m_auto, u"PrepareData",
                             {CComVariant(c.mode), CComVariant(kDataItem), c.names, Dispatch(columns), one});
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(r.scode, E_INVALIDARG);
        EXPECT_EQ(Update(0).first, 129);
    }
    ASSERT_EQ(Prepare(0, kDataItem, TextArray({"A"}), columns, one), 0);
    CComVariant missing;
    // This is how Automation marks an omitted optional argument. Without a row index Update must
    // raise and write nothing.
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    CCallResult r = Call(m_auto, u"Update", {Dispatch(m_position), missing, CComVariant(LONG(10))});
    EXPECT_EQ(r.scode, E_INVALIDARG);
    EXPECT_TRUE(Items().empty());
}

TEST_F(DocumentObject, RefreshAndReleaseDropThePreparedData)
{
    CComPtr<IDispatch> columns = Columns({"Description"});
    const CComVariant one = DataArray({{CComVariant("x")}}, 1);
    for (const char16_t* drop : {u"RefreshData", u"ReleaseData"}) {
        ASSERT_EQ(Prepare(0, kDataItem, TextArray({"A"}), columns, one), 0);
        ASSERT_EQ(Call(m_auto, drop).hr, S_OK);
        EXPECT_EQ(Update(0).first, 129);
    }
    // The position finds its level in the rebuilt tree.
    ASSERT_EQ(Prepare(0, kDataItem, TextArray({"A"}), columns, one), 0);
    EXPECT_EQ(Update(0).first, 0);
    EXPECT_EQ(Items(), (std::vector<std::string>{"A|x|1"}));
}

TEST_F(DocumentObject, DeletedLevelIsNotMistakenForAnother)
{
    // D/F/X and D/X: deleting through the position of F, after F went,
    // must not reach D's own X.
    configdb::CTagLevel* device = m_doc.FindChildLevel(Space(), "Devices", "D");
    configdb::CTagLevel* folder = m_doc.FindChildLevel(device, "Folders", "F");
    ASSERT_NE(Add(folder, kDataItem, "X"), nullptr);
    ASSERT_NE(Add(device, kDataItem, "X"), nullptr);
    CComPtr<IDispatch> atFolder = SpacePosition();
    ASSERT_TRUE(MoveDown(atFolder, "D", kDevice));
    ASSERT_TRUE(MoveDown(atFolder, "F", kFolder));
    // Prepared while F still exists; the position is only looked at when Update runs, after the
    // folder is gone.
    ASSERT_EQ(Prepare(2, kDataItem, TextArray({"X"}), nullptr, CComVariant()), 0);
    ASSERT_TRUE(m_doc.DeleteItem(folder));

    // Status 133 means the position no longer leads to a level. Falling back to the parent would
    // have deleted D's X, which the next check finds still there.
    EXPECT_EQ(Update(0, 1000, atFolder).first, 133);
    EXPECT_EQ(Items(), (std::vector<std::string>{"X|null|1"}));
}

TEST_F(DocumentObject, KeysParentAndSequenceAreNotTakenFromTheData)
{
    InsertItems({"A"}, {{CComVariant("a"), CComVariant(LONG(1))}});
    const LONGLONG id = dbtest::QueryInteger(Session(), u"SELECT ID FROM DataItemsRoot WHERE Name = 'A'");
    const LONGLONG parent = dbtest::QueryInteger(Session(), u"SELECT ParentID FROM DataItemsRoot WHERE Name = 'A'");
    // Only Description may take effect. The other three columns are accepted in the descriptor,
    // but their values must be ignored both when changing A and when inserting B.
    CComPtr<IDispatch> columns = Columns({"ID", "ParentID", "Sequence", "Description"});
    const CComVariant cells =
        DataArray({{CComVariant(LONG(999)), CComVariant(LONG(12345)), CComVariant(LONG(777)), CComVariant("b")}}, 4);
    ASSERT_EQ(Prepare(1, kDataItem, TextArray({"A"}), columns, cells), 0);
    EXPECT_EQ(Update(0).first, 0) << m_doc.GetLastErrorText();
    ASSERT_EQ(Prepare(0, kDataItem, TextArray({"B"}), columns, cells), 0);
    EXPECT_EQ(Update(0).first, 0) << m_doc.GetLastErrorText();

    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT ID FROM DataItemsRoot WHERE Name = 'A'"), id);
    // A stayed under D and B was placed there by the position, not by the 12345 in the data.
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT COUNT(*) FROM DataItemsRoot WHERE ParentID = " +
                                                  win::Utf8ToUtf16(std::to_string(parent))),
              2);
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT COUNT(*) FROM DataItemsRoot WHERE ID = 999 OR Sequence = 777"),
              0);
    EXPECT_EQ(Items(), (std::vector<std::string>{"A|b|1", "B|b|1"}));
}
