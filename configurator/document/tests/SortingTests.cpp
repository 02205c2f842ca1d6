/*
 * Checks the list ordering at three levels: the comparison of two VARIANTs, a run of values kept
 * in a form of its own, and the order of items in an open document. CompareVariants is the
 * reference for the run, whose values are compared pair by pair against it. The document tests add
 * real items, choose column and direction with SetSort, and then compare by handle; the sort
 * object keeps that choice until the next SetSort. The sort of a whole level is held against a
 * stable sort driven by the pairwise comparison. A last short test covers the counting of table
 * names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "DocumentTestSupport.h"
#include "configurator/document/CIDSizeInfo.h"
#include "configurator/document/CSortValues.h"

using namespace configdb;
using configdoc::CListSortSupport;
using configdoctest::DocumentTest;

TEST(CompareVariants, OrderOfValues)
{
    // Numbers compare by value, so 2 comes before 10, which a comparison as text would turn round.
    // BYTE 200 is above 3, so bytes count as unsigned. True comes before false, in line with
    // VARIANT_TRUE being stored as -1.
    const struct {
        CComVariant x, y;
        int result;
    } cases[] = {
        {CComVariant(), CComVariant(), 0},
        {CComVariant(), CComVariant("a"), -1},
        {CComVariant("a"), CComVariant(), 1},
        {CComVariant(2), CComVariant(10), -1},
        {CComVariant("b"), CComVariant("a"), 1},
        {CComVariant("B"), CComVariant("a"), -1}, // with case
        {CComVariant(1.5), CComVariant(1.25), 1},
        {CComVariant(true), CComVariant(false), -1},
        {CComVariant(BYTE(200)), CComVariant(BYTE(3)), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(CListSortSupport::CompareVariants(c.x, c.y), c.result);
    }
    CComVariant null;
    // VT_NULL is not treated like VT_EMPTY: an empty sorts before "a", while a null gives 0
    // against it from either side.
    null.vt = VT_NULL;
    EXPECT_EQ(CListSortSupport::CompareVariants(null, CComVariant("a")), 0);
    EXPECT_EQ(CListSortSupport::CompareVariants(CComVariant("a"), null), 0);
}

// The values of a run, kept in whatever form, compare as the VARIANTs do:
// texts, integers and Booleans each with empties, and runs whose types
// mix (kept whole after a first try in a smaller form).
TEST(SortValues, CompareAsTheValuesDo)
{
    CComVariant null;
    null.vt = VT_NULL;
    // Keys longer than a block, and keys that fill one.
    const std::string longText(2'000'000, 'k');
    // Each long text also occurs with one letter added, so some keys differ only after 2,000,000
    // or 600,000 equal characters. A comparison that cut its keys short would give 0 there.
    const std::string halfBlock(600'000, 'm');
    // INT32_MIN stands beside empties because an empty must stay distinct from the smallest
    // integer; a form that used that number as its mark for empty would fail here.
    const std::vector<std::vector<CComVariant>> runs = {
        {},
        {CComVariant(), CComVariant()},
        {CComVariant("b"), CComVariant(), CComVariant("B"), CComVariant(""), CComVariant("a"), CComVariant("b"),
         CComVariant("\xc3\xa9"), CComVariant(longText.c_str()), CComVariant((longText + "a").c_str()),
         CComVariant((halfBlock + "b").c_str()), CComVariant(halfBlock.c_str()),
         CComVariant((halfBlock + "a").c_str())},
        {CComVariant(), CComVariant(INT32_MIN), CComVariant(3), CComVariant(), CComVariant(-3), CComVariant(3),
         CComVariant(INT32_MAX)},
        {CComVariant(true), CComVariant(), CComVariant(false), CComVariant(true)},
        {CComVariant(), CComVariant(1.5), CComVariant(-0.5), CComVariant()},
        {CComVariant("b"), CComVariant(), CComVariant(2), CComVariant("a")},
        {CComVariant(2), CComVariant(true), CComVariant(1)},
        {CComVariant(2), CComVariant(), CComVariant(1.5), CComVariant(-7)},
        {CComVariant("x"), null, CComVariant("a"), CComVariant()},
        {CComVariant(), null, CComVariant(4), CComVariant(BYTE(9))},
    };
    // One object serves all runs, so Start has to drop whatever form and values the run before
    // left behind.
    configdoc::CSortValues values;
    for (size_t index = 0; index < runs.size(); ++index) {
        SCOPED_TRACE(index);
        const std::vector<CComVariant>& run = runs[index];
        values.Start(run.size());
        int starts = 0;
        for (size_t i = 0; i < run.size();) {
            // False from Add means that the form chosen so far can't hold this value, and the
            // whole run has to be given again from its first value. If the 2 in "b", empty, 2, "a"
            // is refused at i = 2, i goes back to 0 and all four are added anew.
            if (values.Add(run[i])) {
                ++i;
            } else {
                // A run may be restarted once only. The assertion also ends the loop, which would
                // otherwise go round for ever if Add kept refusing.
                ASSERT_EQ(++starts, 1);
                i = 0;
            }
        }
        // Both orders of each pair are compared, and each value with itself, so a wrong sign in
        // one direction shows up too.
        for (UINT a = 0; a < run.size(); ++a)
            for (UINT b = 0; b < run.size(); ++b)
                EXPECT_EQ(values.Compare(a, b), CListSortSupport::CompareVariants(run[a], run[b])) << a << " " << b;
    }
}

class Sorting : public DocumentTest {};

TEST_F(Sorting, ByTableThenSortColumnThenTheOtherColumns)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "D");
    std::vector<CTagItem*> items = {Add(device, 203, "C"), Add(device, 40502, "B"), Add(device, 203, "A"),
                                    Add(device, 40502, "D")};
    const auto& list = m_doc.GetTablesDef().GetTableList();
    // Gives a table's position in the definitions. The order of the two tables is read from there,
    // not assumed, which is why each expectation below has two forms.
    const auto number = [&](const char* table) {
        return std::find(list.begin(), list.end(), m_doc.GetTablesDef().FindTable(table)) - list.begin();
    };
    const bool foldersFirst = number("Folders") < number("DataItemsRoot");
    CListSortSupport& sort = m_doc.GetSortSupport();
    auto order = [&] {
        std::vector<CTagItem*> sorted = items;
        // Only a negative result counts as "before"; equal items must give false both ways, as
        // std::sort demands of its predicate.
        std::sort(sorted.begin(), sorted.end(),
                  [&](CTagItem* a, CTagItem* b) { return sort.Compare(a->GetHandle(), b->GetHandle()) < 0; });
        std::string names;
        for (CTagItem* item : sorted) names += item->GetName(true) + " ";
        return names;
    };
    sort.SetSort(false, 300);
    // The table outranks the name: with folders first, B and D precede A although A is the
    // smallest name. Descending turns the table groups round as well, giving C A D B.
    EXPECT_EQ(order(), foldersFirst ? "B D A C " : "A C B D ");
    sort.SetSort(true, 300);
    EXPECT_EQ(order(), foldersFirst ? "C A D B " : "D B C A ");
    // An item being edited sorts by its pending name.
    ASSERT_TRUE(m_doc.BeginEditItem(items[0]));
    ASSERT_TRUE(m_doc.SetItemName(items[0], "0C"));
    sort.SetSort(false, 300);
    EXPECT_EQ(order(), foldersFirst ? "B D 0C A " : "0C A B D ");
    // Equal sort values fall back to the other columns.
    ASSERT_TRUE(m_doc.SetItemName(items[0], "A"));
    // Both data items are now called "A", so the name no longer decides and the address 9 puts the
    // edited one behind. Its edit is never saved, so the comparison has to read pending values.
    ASSERT_TRUE(m_doc.SetItemValue(items[0], "StartingAddress", CComVariant(9), true));
    EXPECT_LT(sort.Compare(items[2]->GetHandle(), items[0]->GetHandle()), 0);
    EXPECT_EQ(sort.Compare(items[2]->GetHandle(), 0x7FFFFFF0), 1); // a missing item
}

// A level's children in one pass give the order of the pairwise
// comparison, also among children equal in the sort column (all of them when
// no column sorts): texts by collation with case, empty before anything,
// Booleans true first.
TEST_F(Sorting, ALevelSortedAtOnceKeepsThePairwiseOrder)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "D");
    // Values repeat on purpose: address 7 occurs four times and description "x" three times, so
    // each sort column leaves ties for the other columns to settle.
    const struct {
        const char* name;
        const char* description;
        int address;
    } items[] = {
        {"f", "x", 7}, {"e", "", 7},         {"d", "X", 3}, {"c", "x", 3},
        {"b", "", 1},  {"a", "\xc3\xa9", 7}, {"g", "x", 1}, {"h", "X", 7},
    };
    std::vector<DWORD> handles;
    for (const auto& c : items) {
        CTagItem* item = Add(device, 203, c.name);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(m_doc.BeginEditItem(item));
        if (*c.description) { ASSERT_TRUE(m_doc.SetItemValue(item, "Description", CComVariant(c.description), true)); }
        ASSERT_TRUE(m_doc.SetItemValue(item, "StartingAddress", CComVariant(c.address), true));
        if (c.address == 7) { ASSERT_TRUE(m_doc.SetItemValue(item, "Simulate", CComVariant(true), true)); }
        ASSERT_TRUE(m_doc.SaveItem(item));
        handles.push_back(item->GetHandle());
    }
    for (const char* name : {"F2", "F1"}) handles.push_back(Add(device, 40502, name)->GetHandle());
    // One item edited: its pending value sorts.
    CTagItem* edited = m_doc.GetDatabase().FindItem(handles[1]);
    ASSERT_TRUE(m_doc.BeginEditItem(edited));
    ASSERT_TRUE(m_doc.SetItemValue(edited, "Description", CComVariant("x"), true));

    CListSortSupport& sort = m_doc.GetSortSupport();
    for (const int key : {0, 300, 349, 342, 2001}) {
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(testing::Message() << "key " << key << (descending ? " descending" : " ascending"));
            sort.SetSort(descending, key);
            std::vector<DWORD> sorted = handles;
            sort.SortHandles(sorted, descending);
            std::vector<DWORD> expected = handles;
            // CompareItems ignores the direction, so the predicate turns its sign for descending.
            // The stable sort keeps equal items in the order of the handles, and SortHandles must
            // do the same to match.
            std::stable_sort(expected.begin(), expected.end(), [&](DWORD a, DWORD b) {
                const int result = sort.CompareItems(a, b);
                return descending ? result > 0 : result < 0;
            });
            EXPECT_EQ(sorted, expected);
            // Compare already includes the direction given to SetSort, so the same check holds for
            // both. Each item is compared with all later ones, not just its neighbour.
            for (size_t i = 0; i < sorted.size(); ++i)
                for (size_t j = i + 1; j < sorted.size(); ++j)
                    EXPECT_GE(sort.Compare(sorted[j], sorted[i]), 0) << i << " " << j;
        }
    }
}

TEST(IDSizeInfo, CountsPerTable)
{
    configdoc::CIDSizeInfo sizes;
    // The empty name leaves no entry: four calls give one table with a count of 3.
    for (const char* name : {"DataItems", "DataItems", "", "DataItems"}) sizes.Add(name);
    EXPECT_EQ(sizes.GetCounts(), (std::map<std::string, int>{{"DataItems", 3}}));
}
