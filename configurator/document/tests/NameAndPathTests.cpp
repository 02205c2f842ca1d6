/*
 * Pins down the document's rules for names and paths: which characters are allowed where, how
 * paths are built, split and looked up, when siblings clash, and how copies get their names and
 * addresses. Two notations occur: backslash paths, which start at the root and include the root
 * level, and dotted location paths, which start below it. Apart from one table of plain name
 * building, the tests work on an open document, often with items whose edit is still pending,
 * because pending names count too.
 */
#include <gtest/gtest.h>

#include "DocumentTestSupport.h"

using namespace configdb;
using configdoctest::DocumentTest;

namespace {

using configdoctest::kConversion;
using configdoctest::kDataItem;
using configdoctest::kDevice;
using configdoctest::kFolder;

using Names = std::vector<std::string>;

} // namespace

class NamesAndPaths : public DocumentTest {};

TEST_F(NamesAndPaths, TheAddressSpaceAllowsLettersDigitsAndUnderscoresOnly)
{
    OpenDocument(false);
    CTagItem* device = m_doc.InsertItem(RootLevel("AddressSpaceRoot"), kDevice);
    CTagItem* conversion = m_doc.InsertItem(RootLevel("ConversionsRoot"), kConversion);
    // In the address space a name can't start with a digit, and a hyphen, a space or a letter
    // beyond ASCII is refused. Outside it these are all fine, but a backslash is refused in both
    // places, as it separates the parts of an item path.
    const struct {
        const char* name;
        bool inAddressSpace;
        bool outside;
    } cases[] = {
        {"_Tank1", true, true},    {"a", true, true},       {"1Tank", false, true},
        {"Tank-1", false, true},   {"Tank 1", false, true}, {"T\xC3\xA4nk", false, true},
        {"Tank\\1", false, false}, {"", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting a name succeeds even when the name is invalid. Validity is a separate question,
        // asked with IsValidName.
        ASSERT_TRUE(m_doc.SetItemName(device, c.name));
        ASSERT_TRUE(m_doc.SetItemName(conversion, c.name));
        EXPECT_EQ(m_doc.IsValidName(device), c.inAddressSpace);
        EXPECT_EQ(m_doc.IsValidName(conversion), c.outside);
    }
    EXPECT_FALSE(m_doc.SetItemName(m_doc.GetRootLevel(), "Root")); // the root has no name to set
}

TEST_F(NamesAndPaths, SplittingLocationPaths)
{
    OpenDocument(false);
    // The text is cut at each dot and empty parts are kept, so n dots give n + 1 names: A..B gives
    // A, an empty name and B.
    const struct {
        const char* text;
        Names names;
    } cases[] = {
        {"A..B", {"A", "", "B"}}, {"A", {"A"}}, {"", {""}}, {"A.", {"A", ""}}, {"Dev.F.X", {"Dev", "F", "X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Names names;
        EXPECT_TRUE(m_doc.SplitLocationPath(c.text, names));
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(NamesAndPaths, ParsingItemPaths)
{
    OpenDocument(false);
    // Two leading backslashes are required. After them empty parts are dropped, unlike in
    // SplitLocationPath, so doubled and trailing separators do no harm.
    const struct {
        const char* text;
        bool ok;
        Names names;
    } cases[] = {
        {"\\\\", true, {}},
        {"\\\\A\\B\\C", true, {"A", "B", "C"}},
        {"\\\\A\\\\B\\", true, {"A", "B"}},
        {"A\\B", false, {}},
        {"\\A", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Names names;
        EXPECT_EQ(m_doc.ParseLocationPath(names, c.text), c.ok);
        // A refused path must not leave names in the list.
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(NamesAndPaths, ItemPathsAndLocationPathsRoundTrip)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "Dev1");
    CTagItem* folder = Add(device, kFolder, "F1");
    CTagItem* item = Add(folder, kDataItem, "X");
    std::string path;
    m_doc.GetItemPath(path, item);
    EXPECT_EQ(path, "\\\\Address Space\\Dev1\\F1\\X");
    // In its stored form the root level is named by a resource reference, while GetItemPath gives
    // the text Address Space for it.
    m_doc.BuildItemPath(path, item, true); // stored names
    EXPECT_EQ(path, "\\\\%RESOURCE_ID%=40508\\Dev1\\F1\\X");
    m_doc.GetItemPath(path, m_doc.GetRootLevel());
    EXPECT_EQ(path, "\\\\");
    // The location path leaves out the root level and begins with the device.
    m_doc.BuildLocationPath(path, item);
    EXPECT_EQ(path, "Dev1.F1.X");

    // The lookup ignores case.
    EXPECT_EQ(m_doc.FindItemByPath("\\\\Address Space\\dev1\\f1\\x", "DataItems"), item);
    EXPECT_EQ(m_doc.FindItemByPath("\\\\Address Space\\Dev1\\F1", "Folders"), folder);
    // The second argument has to name the item's own table. Dev1 exists, but as a device and not
    // as a folder.
    EXPECT_EQ(m_doc.FindItemByPath("\\\\Address Space\\Dev1", "Folders"), nullptr);
    EXPECT_EQ(m_doc.FindItemByPath("\\\\", "Root"), m_doc.GetRootLevel());
    EXPECT_EQ(m_doc.FindChildLevel(device->AsLevel(), "Folders", "f1"), folder);
    EXPECT_EQ(m_doc.FindChildLevel(folder->AsLevel(), "DataItems", "X"), nullptr); // an item, no level
}

TEST_F(NamesAndPaths, NamesAreUniquePerTableTypeWithoutRegardToCase)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
    Add(device, kFolder, "Motor");
    CTagItem* item = m_doc.InsertItem(device, kDataItem);
    ASSERT_TRUE(m_doc.SetItemName(item, "MOTOR"));
    EXPECT_TRUE(m_doc.IsNameUnique(item)); // a data item beside a folder
    // This folder is never saved, so the checks below compare a name that is still pending.
    CTagItem* folder = m_doc.InsertItem(device, kFolder);
    ASSERT_TRUE(m_doc.SetItemName(folder, "motor"));
    EXPECT_FALSE(m_doc.IsNameUnique(folder));
    // A pending rename of a sibling counts, its stored name no longer.
    CTagItem* stored = m_doc.FindChildItem(device->AsLevel(), "Folders", "Motor");
    ASSERT_TRUE(m_doc.BeginEditItem(stored));
    ASSERT_TRUE(m_doc.SetItemName(stored, "Pump"));
    EXPECT_TRUE(m_doc.IsNameUnique(folder));
    // Clashes with the sibling's pending name Pump, again without regard to case.
    ASSERT_TRUE(m_doc.SetItemName(folder, "PUMP"));
    EXPECT_FALSE(m_doc.IsNameUnique(folder));
}

TEST_F(NamesAndPaths, CopyNamesTakeTheFirstFreePrefix)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
    Add(device, kDataItem, "Motor");
    Add(device, kDataItem, "Copy_of_Motor");
    CTagItem* copy = m_doc.InsertItem(device, kDataItem);
    // The same name as the stored item is accepted while the edit is pending, and MakeCopyName
    // starts from it.
    ASSERT_TRUE(m_doc.SetItemName(copy, "Motor"));
    m_doc.MakeCopyName(copy);
    std::string name;
    ASSERT_TRUE(m_doc.GetItemName(copy, name, false));
    // Copy_of_Motor is tried first and is taken, so the numbered form follows, beginning with 1.
    EXPECT_EQ(name, "Copy_1_of_Motor");
    // The generated name is accepted by the save.
    ASSERT_TRUE(m_doc.SaveItem(copy));
}

TEST(MultiplyNames, BaseNumberAndDigits)
{
    const struct {
        // Base name, first number and number of digits. Copy j gets the base and first + j, filled
        // with zeros up to that width: A, 8 and 2 give A08 for j = 0 and A10 for j = 2. The width
        // is a minimum, so with 0 digits T9 is followed by T10.
        configdoc::CMultiplyParams params;
        Names names;
    } cases[] = {
        {{"A", 8, 2}, {"A08", "A09", "A10"}},
        {{"Tag", 1, 3}, {"Tag001", "Tag002", "Tag003"}},
        {{"T", 9, 0}, {"T9", "T10", "T11"}},
    };
    for (const auto& c : cases) {
        Names names;
        for (int j = 0; j < 3; ++j) names.push_back(configdoc::COPCDocument::MakeMultiplyName(j, c.params));
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(NamesAndPaths, MultipliedDataItemsTakeSuccessiveAddresses)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
    CTagItem* source = m_doc.InsertItem(device, kDataItem);
    ASSERT_TRUE(m_doc.SetItemName(source, "S"));
    // Set while the new item is still being inserted, so no BeginEditItem is needed before it.
    ASSERT_TRUE(m_doc.SetItemValue(source, "StartingAddress", CComVariant(100), false));
    ASSERT_TRUE(m_doc.SaveItem(source));
    configdoc::CMultiplyParams params;
    params.addressIncrement = 2;
    // Takes the first address from the source and keeps the increment set above.
    m_doc.PrepareMultiplyParams(source, params);
    EXPECT_EQ(params.firstAddress, 100);
    std::vector<LONG> addresses;
    for (int j = 0; j < 3; ++j) {
        CTagItem* copy = m_doc.InsertItem(device, kDataItem);
        // No index is passed, so the step from 100 to 102 and 104 relies on one call per copy, in
        // order.
        m_doc.PrepareMultipliedItem(source, copy, params);
        addresses.push_back(m_doc.GetItemLong(copy, "StartingAddress", true));
        // Dropped once its address is read, so no copy is stored under the device.
        m_doc.CancelItemEdit(copy);
    }
    EXPECT_EQ(addresses, (std::vector<LONG>{100, 102, 104}));
}
