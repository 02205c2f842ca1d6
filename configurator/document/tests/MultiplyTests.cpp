// Multiply through the scripted dialog: numbered copies with stepped
// addresses, a failed copy and the question that follows, a level with its
// subtree, and counts that leave the range of numbers or addresses (a
// read-only database: TransferTests).
#include <gtest/gtest.h>

#include "DocumentTestSupport.h"

using namespace configdb;
using namespace configuiseam;

namespace {

using configdoctest::kDataItem;
using configdoctest::kDevice;
using configdoctest::kFolder;

} // namespace

// Gives each test an open document with a device D, below which the sources and their copies are
// placed.
class Multiply : public configdoctest::DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        OpenDocument(false);
        m_device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
    }
    // The dialog answers OK with these settings (the proposals kept).
    void Answer(int count, int first, LONG increment = 1, bool subtree = true)
    {
        // Captured by value, because the dialog runs later, inside OnMultiply, when the arguments
        // of Answer are gone. One digit means no leading zeros, so the copies are called A1, A2
        // and so on.
        m_ui.multiplyDialog = [=](CMultiplyDialogData& data) {
            data.count = count;
            data.firstNumber = first;
            data.digits = 1;
            data.addressIncrement = increment;
            data.includeSubtree = subtree;
            return true;
        };
    }
    // Lists the items first and the levels after them, so the result can differ from the order of
    // creation. The parent must be a level, as the lookup result is used directly.
    std::vector<std::string> Names(CTagItem* parent)
    {
        std::vector<std::string> names;
        CTagLevel* level = m_doc.GetDatabase().FindLevel(parent->GetHandle());
        for (const auto* list : {&level->GetItems(), &level->GetLevels()})
            for (const auto& child : *list) names.push_back(child->GetName());
        return names;
    }
    // Runs through the items of D in the same order as Names, so the two lists can be compared
    // position by position.
    std::vector<LONG> Addresses()
    {
        std::vector<LONG> addresses;
        for (const auto& child : m_doc.GetDatabase().FindLevel(m_device->GetHandle())->GetItems())
            addresses.push_back(m_doc.GetItemLong(child.get(), "StartingAddress", true));
        return addresses;
    }
    // The address is set in an edit of its own, in the order begin, set, save. The checks are
    // EXPECT because ASSERT can't be used in a function that returns a value.
    CTagItem* DataItemAt(LONG address)
    {
        CTagItem* item = Add(m_device, kDataItem, "A");
        EXPECT_TRUE(m_doc.BeginEditItem(item));
        EXPECT_TRUE(m_doc.SetItemValue(item, "StartingAddress", CComVariant(int(address)), true));
        EXPECT_TRUE(m_doc.SaveItem(item));
        return item;
    }

    CTagItem* m_device = nullptr;
};

TEST_F(Multiply, CopiesGetNumbersAndSteppedAddresses)
{
    CTagItem* item = DataItemAt(100);
    Answer(3, 1, 2);
    m_ui.boxes.clear();
    ASSERT_TRUE(m_doc.OnMultiply(item));
    ASSERT_EQ(m_ui.multiplyDialogs.size(), 1u);
    EXPECT_EQ(m_ui.multiplyDialogs[0].firstAddress, 100);
    // A data item has nothing below it, so the dialog doesn't offer the subtree.
    EXPECT_TRUE(m_ui.multiplyDialogs[0].hideSubtree);
    EXPECT_EQ(Names(m_device), (std::vector<std::string>{"A", "A1", "A2", "A3"}));
    // The source keeps 100 and the first copy starts at 100 too. Copy j, counted from 0, gets 100
    // + 2 * j, that is 100, 102 and 104.
    EXPECT_EQ(Addresses(), (std::vector<LONG>{100, 100, 102, 104}));
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "3 items have been successfuly inserted.\n");
    EXPECT_EQ(m_ui.boxes[0].type, UINT(MB_OK | MB_ICONINFORMATION));
}

TEST_F(Multiply, AFailedCopyAsksAndTheRestGoOn)
{
    CTagItem* item = DataItemAt(1);
    // Takes the name that the second copy is going to get.
    Add(m_device, kDataItem, "A2");
    Answer(3, 1);
    m_ui.boxes.clear();
    // The save's own error, then the question (Yes), then the result.
    m_ui.answers = {IDOK, IDYES, IDOK};
    ASSERT_TRUE(m_doc.OnMultiply(item));
    // A2 is the item added beforehand and stands before the copies. The number 2 is skipped, not
    // replaced, so the three requested copies give two items and one error.
    EXPECT_EQ(Names(m_device), (std::vector<std::string>{"A", "A2", "A1", "A3"}));
    ASSERT_EQ(m_ui.boxes.size(), 3u);
    EXPECT_EQ(m_ui.boxes[1].text, "Can't insert item '\\\\Address Space\\D\\A2'.\nProceed with multiplying ?");
    EXPECT_EQ(m_ui.boxes[1].type, UINT(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(m_ui.boxes[2].text, "2 items have been successfuly inserted.\n1 error(s) occurred.");
}

TEST_F(Multiply, ALevelWithItsSubtree)
{
    CTagItem* folder = Add(m_device, kFolder, "F");
    // Builds F with the folder S, which holds X; Y is then added directly to F.
    Add(Add(folder, kFolder, "S"), kDataItem, "X");
    Add(folder, kDataItem, "Y");
    Answer(2, 1);
    m_ui.boxes.clear();
    ASSERT_TRUE(m_doc.OnMultiply(folder));
    EXPECT_FALSE(m_ui.multiplyDialogs[0].hideSubtree);
    EXPECT_EQ(Names(m_device), (std::vector<std::string>{"F", "F1", "F2"}));
    // The loop covers the source as well as F1 and F2, so it also shows that F itself is
    // unchanged. Y is listed before S because items come first.
    for (const auto& copy : m_doc.GetDatabase().FindLevel(m_device->GetHandle())->GetLevels()) {
        SCOPED_TRACE(copy->GetName());
        EXPECT_EQ(Names(copy.get()), (std::vector<std::string>{"Y", "S"}));
    }
    // Two copies with three rows below each.
    EXPECT_EQ(m_ui.boxes.back().text, "8 items have been successfuly inserted.\n");
}

TEST_F(Multiply, RefusedBeforeAnythingIsStored)
{
    CTagItem* item = DataItemAt(1);
    struct CCase {
        const char* what;
        LONG address;
        int first;
        int count;
        std::string message;
    };
    // The limits are the largest counts that still fit. From address 1 in steps of 1, 65536 copies
    // end at 65536. From 65530 in steps of 2, four copies end at 65536 and a fifth would need
    // 65538. From number 2147483600, 48 copies end at 2147483647, the largest 32-bit integer.
    const CCase cases[] = {
        {"the last address would be 65537", 1, 1, 65537, "Please enter an integer between 1 and 65536."},
        {"with an increment of 2", 65530, 1, 5, "Please enter an integer between 1 and 4."},
        {"the last number would overflow", 1, 2147483600, 100, "Please enter an integer between 1 and 48."},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        // One item serves all cases, so its address is rewritten at the start of each.
        ASSERT_TRUE(m_doc.BeginEditItem(item));
        ASSERT_TRUE(m_doc.SetItemValue(item, "StartingAddress", CComVariant(int(c.address)), true));
        ASSERT_TRUE(m_doc.SaveItem(item));
        int runs = 0;
        // OK with the count, then Cancel when the dialog shows again.
        m_ui.multiplyDialog = [&](CMultiplyDialogData& data) {
            data.count = c.count;
            data.firstNumber = c.first;
            data.addressIncrement = c.address == 65530 ? 2 : 1;
            return ++runs == 1;
        };
        m_ui.boxes.clear();
        EXPECT_FALSE(m_doc.OnMultiply(item));
        // The second run shows that a refused count brings the dialog back instead of ending the
        // command.
        EXPECT_EQ(runs, 2);
        ASSERT_EQ(m_ui.boxes.size(), 1u);
        EXPECT_EQ(m_ui.boxes[0].text, c.message);
        // Only the source is there, so the count is checked before the first copy is stored.
        EXPECT_EQ(Names(m_device).size(), 1u);
    }
}
