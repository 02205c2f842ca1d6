/*
 * Checks what the document object's Browse call returns for a device with two folders and two data
 * items: the children listed, their column values, and the answers for an empty level or a wrong
 * object. SetUp builds the tree and moves m_position to the device. Run then calls Browse through
 * IDispatch and collects its status and in/out arguments in a CBrowsed, which the tests compare.
 */
#include <gtest/gtest.h>

#include "AutomationTestSupport.h"

using namespace autotest;

namespace {

// Device D with folders F1, F2 and data items A (Description "a") and B
// (no Description), all loaded.
class Browse : public AutomationTest {
protected:
    // The base part comes first: it opens the document and creates the automation object that the
    // steps below use.
    void SetUp() override
    {
        AutomationTest::SetUp();
        configdb::CTagItem* device = Add(Space(), kDevice, "D");
        ASSERT_NE(device, nullptr);
        for (const char* name : {"F1", "F2"}) ASSERT_NE(Add(device, kFolder, name), nullptr);
        // A is made by hand because its description has to be set before it is saved; B goes
        // through Add and gets none.
        configdb::CTagItem* a = m_doc.InsertItem(device, kDataItem);
        ASSERT_TRUE(m_doc.SetItemName(a, "A"));
        ASSERT_TRUE(m_doc.SetItemValue(a, "Description", CComVariant("a"), true));
        ASSERT_TRUE(m_doc.SaveItem(a));
        ASSERT_NE(Add(device, kDataItem, "B"), nullptr);
        m_position = SpacePosition();
        ASSERT_TRUE(MoveDown(m_position, "D", kDevice));
    }
    void TearDown() override
    {
        // Released before the base class lets go of the automation document object.
        m_position.Release();
        AutomationTest::TearDown();
    }

    struct CBrowsed {
        short status = -1;
        CComVariant names, types, descriptor, data;
    };
    CBrowsed Run(bool levels, IDispatch* descriptor, IDispatch* position = nullptr)
    {
        CBrowsed b;
        b.descriptor = CComVariant(descriptor);
        // Without a descriptor the argument is VT_EMPTY rather than a VT_DISPATCH holding null.
        // Browse can then put a descriptor of its own into the same variant.
        if (descriptor == nullptr) b.descriptor = CComVariant();
        CCallResult r = Call(m_auto, u"Browse",
                             {Dispatch(position ? position : m_position.p), CComVariant(levels), ByRef(b.names),
                              ByRef(b.types), ByRef(b.descriptor), ByRef(b.data)});
        EXPECT_EQ(r.hr, S_OK);
        // Refusals show up here and not in the HRESULT, which is S_OK for them as well.
        b.status = r.value.iVal;
        return b;
    }
    // Expects a zero-based vector of LONG: SafeArrayGetElement copies an element as it is stored,
    // without converting it.
    static std::vector<LONG> Longs(const VARIANT& v)
    {
        std::vector<LONG> values;
        for (LONG i = 0; i < configio::ArrayDimSize(v.parray, 1); ++i) {
            LONG value = 0;
            SafeArrayGetElement(v.parray, &i, &value);
            values.push_back(value);
        }
        return values;
    }

    CComPtr<IDispatch> m_position;
};

} // namespace

// The data array is columns by rows, here 3 by 2, and Cell takes the column first. A name the
// table lacks keeps its column, with empty cells, so the positions still match the descriptor.
TEST_F(Browse, ItemsWithTheNamedColumns)
{
    CComPtr<IDispatch> columns = Columns({"Description", "Name", "NoSuchColumn"});
    CBrowsed b = Run(false, columns);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(Texts(b.names), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Longs(b.types), (std::vector<LONG>{kDataItem, kDataItem}));
    ASSERT_EQ(b.data.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(configio::ArrayDimSize(b.data.parray, 1), 3);
    EXPECT_EQ(configio::ArrayDimSize(b.data.parray, 2), 2);
    EXPECT_EQ(Cell(b.data, 0, 0), CComVariant("a"));
    EXPECT_EQ(Cell(b.data, 1, 0), CComVariant("A"));
    EXPECT_EQ(Cell(b.data, 1, 1), CComVariant("B"));
    EXPECT_EQ(Cell(b.data, 0, 1).vt, VT_EMPTY); // no description stored
    EXPECT_EQ(Cell(b.data, 2, 0).vt, VT_EMPTY); // no such column
}

TEST_F(Browse, LevelsWithANewDescriptorOfTheLevelTables)
{
    CBrowsed b = Run(true, nullptr);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(Texts(b.names), (std::vector<std::string>{"F1", "F2"}));
    EXPECT_EQ(Longs(b.types), (std::vector<LONG>{kFolder, kFolder}));
    ASSERT_EQ(b.descriptor.vt, VT_DISPATCH);
    ASSERT_NE(configio::CAutoDescriptor::FromIDispatch(b.descriptor.pdispVal), nullptr);
    std::vector<std::string> columns =
        Texts(Call(b.descriptor.pdispVal, u"ColumnNames", {}, DISPATCH_PROPERTYGET).value);
    // Name must be among the columns of the returned descriptor, whereas StartingAddress belongs
    // to the items and must be absent. The data array has as many columns as that descriptor.
    EXPECT_NE(std::find(columns.begin(), columns.end(), "Name"), columns.end());
    EXPECT_EQ(std::find(columns.begin(), columns.end(), "StartingAddress"), columns.end()) << "an item column";
    EXPECT_EQ(configio::ArrayDimSize(b.data.parray, 1), LONG(columns.size()));
}

// F1 was created without children. That is a success with status 0, and the outputs stay VT_EMPTY
// instead of becoming arrays of length zero.
TEST_F(Browse, LevelWithoutChildrenGivesThreeEmptyOutputs)
{
    CComPtr<IDispatch> folder = SpacePosition();
    ASSERT_TRUE(MoveDown(folder, "D", kDevice));
    ASSERT_TRUE(MoveDown(folder, "F1", kFolder));
    CBrowsed b = Run(false, Columns({"Name"}), folder);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.names.vt, VT_EMPTY);
    EXPECT_EQ(b.types.vt, VT_EMPTY);
    EXPECT_EQ(b.data.vt, VT_EMPTY);
}

TEST_F(Browse, ForeignObjectsAreRefused)
{
    // A position in the descriptor's place gives 130; below, a descriptor in the position's place
    // gives 133. Both are valid automation objects, so the kind itself has to be recognised.
    EXPECT_EQ(Run(false, m_position).status, 130);
    CComPtr<IDispatch> columns = Columns({"Name"});
    EXPECT_EQ(Run(false, columns, columns).status, 133);
}

TEST_F(Browse, ThenSaveKeepsAnEmptyValueEmpty)
{
    ASSERT_EQ(Run(false, Columns({"Description"})).status, 0);
    // A second browse still sees nothing stored for B.
    CBrowsed again = Run(false, Columns({"Description"}));
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(Cell(again.data, 0, 1).vt, VT_EMPTY);
    configdb::CTagLevel* device = m_doc.FindChildLevel(RootLevel("AddressSpaceRoot"), "Devices", "D");
    configdb::CTagItem* item = m_doc.FindChildItem(device, "DataItemsRoot", "B");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(m_doc.BeginEditItem(item));
    ASSERT_TRUE(m_doc.SetItemValue(item, "StartingAddress", CComVariant(LONG(9)), true));
    ASSERT_TRUE(m_doc.SaveItem(item));
    // Looks at the stored row: a description saved as an empty string would not match IS NULL, and
    // the count would be 0 instead of 1. The address 9 proves that the edit itself was saved.
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT COUNT(*) FROM DataItemsRoot WHERE Name = 'B' AND "
                                              u"Description IS NULL AND StartingAddress = 9"),
              1);
}
