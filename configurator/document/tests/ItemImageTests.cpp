// The pictures of items: every table's objects have one, and a data item's
// follows its Modbus type (the pending one while it is edited).
#include <gtest/gtest.h>

#include "DocumentTestSupport.h"

using namespace configdb;
using configdoctest::DocumentTest;

namespace {
using configdoctest::kDataItem;
using configdoctest::kDevice;
} // namespace

class ItemImages : public DocumentTest {};

TEST_F(ItemImages, EveryItemKindHasAPicture)
{
    OpenDocument(false);
    for (CDataAccessBase* table : m_doc.GetTablesDef().GetTableList()) {
        if (table->GetKind() == DAB_KIND_ROOT) continue;
        SCOPED_TRACE(table->GetOwnName());
        std::unique_ptr<CTagItem> object;
        // Levels and plain items are created by different calls, so the kind of the table decides
        // which one is used.
        if (table->GetKind() == DAB_KIND_LEVEL)
            object = m_doc.NewTagLevel(nullptr, table);
        else
            object = m_doc.NewTagItem(nullptr, table);
        // The object stays outside the tree and belongs to the unique_ptr, so a table needs no
        // stored rows for its picture to be asked for.
        ASSERT_TRUE(object->InitFromRow(nullptr, table, nullptr, nullptr, true));
        // An output that the call left alone would stay at -1 and fail the lower bound.
        int image = -1, selectedImage = -1;
        m_doc.GetItemImageIndexes(object.get(), image, selectedImage);
        EXPECT_GE(image, 0);
        EXPECT_LT(image, configdoc::IMAGE_COUNT);
        EXPECT_GE(selectedImage, 0);
        EXPECT_LT(selectedImage, configdoc::IMAGE_COUNT);
    }
    // Both start at 0, a valid index, so the -1 expected below must have been written by the call.
    int image = 0, selectedImage = 0;
    m_doc.GetItemImageIndexes(nullptr, image, selectedImage);
    EXPECT_EQ(image, -1);
    EXPECT_EQ(selectedImage, -1);
}

TEST_F(ItemImages, ADataItemShowsItsType)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
    CTagItem* item = Add(device, kDataItem, "X");
    ASSERT_NE(item, nullptr);
    const struct {
        LONG type;
        int image;
    } cases[] = {
        {1, configdoc::IMAGE_DATA_ITEM_BOOL},  {4, configdoc::IMAGE_DATA_ITEM}, {10, configdoc::IMAGE_DATA_ITEM},
        {16, configdoc::IMAGE_DATA_ITEM_TEXT}, {5, configdoc::IMAGE_DATA_ITEM}, // no picture of its own: the common one
    };
    // All types are set within one edit that is never saved, so the pictures can only follow the
    // pending value.
    ASSERT_TRUE(m_doc.BeginEditItem(item));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(m_doc.SetItemValue(item, "ModbusType", CComVariant(c.type), true));
        int image = -1, selectedImage = -1;
        m_doc.GetItemImageIndexes(item, image, selectedImage);
        EXPECT_EQ(image, c.image);
        EXPECT_EQ(selectedImage, c.image);
    }
    EXPECT_TRUE(m_doc.CancelItemEdit(item));
    // A folder shows its open picture when selected.
    int image = -1, selectedImage = -1;
    // Only here do the two indexes differ; the data item above gives the same picture whether
    // selected or not.
    m_doc.GetItemImageIndexes(Add(device, 40502, "F"), image, selectedImage);
    EXPECT_EQ(image, configdoc::IMAGE_FOLDER);
    EXPECT_EQ(selectedImage, configdoc::IMAGE_FOLDER_OPEN);
}
