// Long binary columns and array values through a table object, on a table
// of the test's own beside the configuration tables of a real database file.
#include <gtest/gtest.h>

#include "ConfigDbTestSupport.h"
#include "configurator/database/CCompactRow.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/database/TableObjects.h"
#include "configurator/database/ValueTypes.h"

using namespace configdb;
using configdbtest::ConfigDbTest;

namespace {

// Picture is a long column; Samples an ordinary column that holds an array.
class CRecordingsDAB final : public CTableDAB<CRecordingsDAB> {
public:
    CRecordingsDAB() { SetDefinition(DAB_KIND_ITEM, 0, "Recordings", "Devices", "", 0, -1, -1, false, ""); }
    HRESULT GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const override
    {
        // The order here must match the enum below and the values that Row builds. The first
        // number of an entry counts from 1, while the enum counts from 0: Picture is column 4 and
        // stands at index 3 of a value array.
        static const CColumnMapEntry kMap[] = {
            {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
            {2, "ParentID", DBTYPE_I4, 4, false, DAB_ROLE_PARENTID, nullptr, -1, 0, false, 0, 0},
            {3, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
            {4, "Picture", DBTYPE_IUNKNOWN, 4, true, DAB_ROLE_LONG, nullptr, -1, 0, false, 0, 0},
            {5, "Samples", DBTYPE_VARIANT, 16, true, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
        };
        return FillFromMap(kMap, ULONG(std::size(kMap)), count, columns);
    }
};

enum : size_t { kId, kParent, kName, kPicture, kSamples };

// Multiplying by 7 makes the bytes repeat after 256 places and not sooner, so a piece lost or
// moved by a smaller distance shows up in a comparison. Different seeds keep the values of two
// rows apart: seed 3 starts 3, 10, 17 and seed 9 starts 9, 16, 23.
std::vector<BYTE> Pattern(size_t size, BYTE seed)
{
    std::vector<BYTE> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = BYTE(i * 7 + seed);
    return bytes;
}

CComVariant Bytes(std::vector<BYTE> bytes)
{
    return MakeByteArray(std::move(bytes));
}

// The bytes of an array value; "empty" for VT_EMPTY, "not bytes" for others.
std::string Describe(const VARIANT& value)
{
    // Kept apart from an array of zero bytes, which comes out as an empty string.
    if (value.vt == VT_EMPTY) return "empty";
    std::vector<BYTE> bytes;
    if (value.vt != (VT_ARRAY | VT_UI1) || !GetByteArray(value, bytes)) return "not bytes";
    // Built from iterators, the string keeps zero bytes, so the samples 0, 255, 17 give three
    // characters instead of ending at the first.
    return std::string(bytes.begin(), bytes.end());
}

// Builds the values in the order of the enum. The name is made from the ID, so ID 3 is named R3.
CValueArray Row(LONG id, LONG parent, CComVariant picture, CComVariant samples)
{
    return {CComVariant(int(id)), CComVariant(int(parent)), CComVariant(("R" + std::to_string(id)).c_str()), picture,
            samples};
}

} // namespace

// Gives each test an empty Recordings table and one table object that its saves and reads share.
class LongColumns : public ConfigDbTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because Run needs the database that it sets up. SQLite stores
        // a blob as it is whatever type the column declares, so Samples can hold array bytes.
        ConfigDbTest::SetUp();
        ASSERT_EQ(Run(u"CREATE TABLE Recordings (ID INTEGER PRIMARY KEY, ParentID INTEGER, Name TEXT, "
                      u"Picture BLOB, Samples ANY)"),
                  S_OK);
    }
    // Every row of parent as ReadRow gives it, and again through a compact row.
    std::vector<CValueArray> Read(LONG parent)
    {
        std::vector<CValueArray> rows;
        ULONG count = 0;
        const DAB_COLUMN_INFO* columns = m_table.GetColumnsInfo(&count);
        CCompactRowBuilder builder;
        // OpenWhere already stands on the first matching row when it returns true, so MoveNext
        // comes after the body. Without a match the loop is skipped and the result is empty.
        for (bool more = m_table.OpenWhere(*m_session, CComVariant(int(parent)), Null()); more;
             more = m_table.MoveNext()) {
            CValueArray row, compact;
            // The same row is read twice without moving, so a long value that could be fetched
            // just once would fail the comparison below.
            EXPECT_TRUE(m_table.ReadRow(row));
            EXPECT_TRUE(m_table.ReadRow(builder));
            builder.Build().ToValues(columns, count, compact);
            // Describe turns numbers and names into the same words, "not bytes", so this
            // comparison has force for the array columns and for empty values, not for the
            // contents of ID or Name.
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(Describe(compact[i]), Describe(row[i])) << i;
            rows.push_back(std::move(row));
        }
        // The table object is shared by the whole test, so the cursor is closed before the next
        // save or read uses it.
        m_table.Close();
        return rows;
    }
    // A default CComVariant is VT_EMPTY, so the NULL argument for OpenWhere has to be marked by
    // hand.
    static CComVariant Null()
    {
        CComVariant v;
        v.vt = VT_NULL;
        return v;
    }

    CRecordingsDAB m_table;
};

TEST_F(LongColumns, RowsRoundTripWholeThroughSaveAndLoad)
{
    const std::vector<BYTE> big = Pattern(1000, 3), odd = Pattern(1537, 9), samples = {0, 255, 17};
    // Five empty values stand for the old row when SaveRow inserts, which its last argument, true,
    // asks for.
    const CValueArray none(5);
    ASSERT_TRUE(m_table.SaveRow(*m_session, none, Row(1, 10, Bytes(big), Bytes(samples)), true));
    ASSERT_TRUE(m_table.SaveRow(*m_session, none, Row(2, 20, CComVariant(), Bytes({})), true));
    ASSERT_TRUE(m_table.SaveRow(*m_session, none, Row(3, 10, Bytes(odd), CComVariant()), true));
    // The picture of row 2 is NULL and adds nothing to the sum.
    EXPECT_EQ(configdbtest::QueryInteger(*m_session, u"SELECT sum(length(Picture)) FROM Recordings"), 1000 + 1537);
    // Rows 1 and 2 count. The array of zero bytes in row 2 is a blob of length 0, while the empty
    // value in row 3 is stored as NULL.
    EXPECT_EQ(configdbtest::QueryInteger(*m_session, u"SELECT count(*) FROM Recordings WHERE typeof(Samples) = 'blob'"),
              2);

    // Each long value comes with its own row, also when a filter skips rows.
    std::vector<CValueArray> rows = Read(10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][kId].lVal, 1);
    EXPECT_EQ(Describe(rows[0][kPicture]), std::string(big.begin(), big.end()));
    EXPECT_EQ(Describe(rows[0][kSamples]), std::string(samples.begin(), samples.end()));
    EXPECT_EQ(rows[1][kId].lVal, 3);
    EXPECT_EQ(Describe(rows[1][kPicture]), std::string(odd.begin(), odd.end()));
    EXPECT_EQ(Describe(rows[1][kSamples]), "empty");
    rows = Read(20);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Describe(rows[0][kPicture]), "empty"); // NULL
    EXPECT_EQ(Describe(rows[0][kSamples]), "");      // zero bytes, not NULL

    // Changing only an array value still writes it; the rest stays.
    CValueArray changed = Read(10)[0];
    // Copied before the edit, since SaveRow takes the old and the new row and these two must
    // differ in the picture alone.
    const CValueArray old = changed;
    changed[kPicture] = Bytes({1, 2, 3, 4});
    ASSERT_TRUE(m_table.SaveRow(*m_session, old, changed, false));
    rows = Read(10);
    EXPECT_EQ(Describe(rows[0][kPicture]), "\x01\x02\x03\x04");
    EXPECT_EQ(Describe(rows[0][kSamples]), std::string(samples.begin(), samples.end()));
    EXPECT_EQ(Describe(rows[1][kPicture]), std::string(odd.begin(), odd.end()));
}

TEST_F(LongColumns, UnfitArraysAreRefusedBeforeAnythingIsWritten)
{
    SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
    CComVariant twoDimensions;
    // Once vt names the array type, the variant owns the array and its destructor frees it.
    twoDimensions.parray = SafeArrayCreate(VT_UI1, 2, square);
    twoDimensions.vt = VT_ARRAY | VT_UI1;
    CComVariant fromOne;
    // One dimension of bytes, but its indexes run from 1 to 4 instead of starting at 0.
    fromOne.parray = SafeArrayCreateVector(VT_UI1, 1, 4);
    fromOne.vt = VT_ARRAY | VT_UI1;
    CComVariant wide;
    wide.parray = SafeArrayCreateVector(VT_I4, 0, 4); // four bytes an element
    wide.vt = VT_ARRAY | VT_I4;
    const CValueArray none(5);
    for (const CComVariant* unfit : {&twoDimensions, &fromOne, &wide}) {
        SCOPED_TRACE(unfit->vt);
        try {
            m_table.SaveRow(*m_session, none, Row(5, 10, *unfit, CComVariant()), true);
            FAIL() << "saved";
        } catch (const COLEDBException& e) {
            EXPECT_EQ(e.GetResult(), DISP_E_TYPEMISMATCH);
        }
        // Counted after each refusal, so a row inserted first and left without its array would be
        // found.
        EXPECT_EQ(Count(u"Recordings"), 0);
    }
    // An array that fits, behind one that does not: neither is written.
    ASSERT_TRUE(m_table.SaveRow(*m_session, none, Row(6, 10, CComVariant(), CComVariant()), true));
    // The picture would fit, and it comes first in the list of columns. Row 6 already exists with
    // NULL in both, so a picture written before the samples are checked would show in the count
    // below.
    CValueArray row = Row(6, 10, Bytes({7}), wide);
    EXPECT_THROW(m_table.WriteArrayColumns(row, *m_session, {int(kPicture), int(kSamples)}), COLEDBException);
    EXPECT_EQ(Count(u"Recordings", u"Picture IS NOT NULL OR Samples IS NOT NULL"), 0);
}
