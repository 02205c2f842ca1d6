// An item's attributes carry its tag's access path only when the address
// space behind the item's group has access paths; otherwise the access path
// is empty.
#include <string>

#include "ServerToolkit/RuntimeLIB/DA/COPCItem.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ScannerTestSupport.h"

namespace {

// An address space that says whether it has access paths as told.
class CAccessPathSpace : public COPCMemoryAddressSpace {
public:
    STDMETHOD(HasAccessPaths)() override { return m_hasAccessPaths; }
    HRESULT m_hasAccessPaths = S_FALSE;
};

// A group whose scanner serves that address space, as the server's does.
class CScannerGroup : public sctest::CFakeGroup {
public:
    STDMETHOD(GetScanner)(IOPCTKScanner** scanner) override
    {
        *scanner = CComPtr<IOPCTKScanner>(m_scanner).Detach();
        return *scanner ? S_OK : E_FAIL;
    }
    CComPtr<IOPCTKScanner> m_scanner;
};

// A tag that answers the attribute questions without a leaf behind it.
class CPathTag : public COPCTag {
public:
    STDMETHOD(GetAccessRights)(DWORD, DWORD* rights) override
    {
        *rights = OPC_READABLE;
        return S_OK;
    }
    STDMETHOD(GetCanonicalDataType)(DWORD, VARTYPE* vt) override
    {
        *vt = VT_I4;
        return S_OK;
    }
};

} // namespace

TEST(COPCItem, AttributesGiveTheAccessPathOnlyWhereTheAddressSpaceHasThem)
{
    const struct {
        HRESULT hasAccessPaths;
        const char16_t* accessPath;
    } cases[] = {{S_OK, u"PLC1"}, {S_FALSE, u""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hasAccessPaths);
        CComObject<CAccessPathSpace>* space = nullptr;
        ASSERT_EQ(CComObject<CAccessPathSpace>::CreateInstance(&space), S_OK);
        CComPtr<IOPCTKAddressSpace> holdSpace(space);
        space->m_hasAccessPaths = c.hasAccessPaths;
        sctest::CTestScanner* scanner = nullptr;
        CComPtr<IOPCTKScanner> holdScanner = test::Make<sctest::CTestScanner, IOPCTKScanner>(&scanner);
        scanner->UseAddressSpace(holdSpace);
        CComObject<CScannerGroup>* group = nullptr;
        ASSERT_EQ(CComObject<CScannerGroup>::CreateInstance(&group), S_OK);
        CComPtr<IOPCTKGroup> holdGroup(group);
        group->m_scanner = holdScanner;
        CComObject<CPathTag>* tag = nullptr;
        ASSERT_EQ(CComObject<CPathTag>::CreateInstance(&tag), S_OK);
        CComPtr<IOPCTKTag> holdTag(tag);
        tag->SetAccessPath(u"PLC1");

        CComObject<COPCItem>* item = nullptr;
        ASSERT_EQ(CComObject<COPCItem>::CreateInstance(&item), S_OK);
        CComPtr<IOPCTKItem> holdItem(item);
        item->SetGroup(holdGroup);
        item->SetItemID(u"Device1.Value");
        item->SetTag(holdTag);
        // The answer stays the item's once its group has left the server.
        group->m_scanner.Release();
        OPCITEMATTRIBUTES attributes{};
        ASSERT_EQ(item->GetAttributes(&attributes), S_OK);
        EXPECT_EQ(std::u16string(attributes.szAccessPath), c.accessPath);
        EXPECT_EQ(std::u16string(attributes.szItemID), u"Device1.Value");
        EXPECT_EQ(attributes.dwAccessRights, DWORD(OPC_READABLE));
        FreeItemAttributes(attributes);
    }
}

// An item answers with the ID its client gave, whether or not its tag's is
// the same, in whichever order the two are set and after a change of tag.
TEST(COPCItem, ItemIdIsTheClientsWhateverTheTagsIs)
{
    const struct {
        const char16_t* itemId;
        const char16_t* tagId;
        bool tagFirst;
    } cases[] = {{u"Device1.Value", u"Device1.Value", false},
                 {u"Device1.Value", u"Device1.Value", true},
                 {u"device1.value", u"Device1.Value", false},
                 {u"", u"Device1.Value", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.itemId, c.itemId + std::char_traits<char16_t>::length(c.itemId)));
        CComObject<CPathTag>* tag = nullptr;
        ASSERT_EQ(CComObject<CPathTag>::CreateInstance(&tag), S_OK);
        CComPtr<IOPCTKTag> holdTag(tag);
        tag->SetItemID(c.tagId);
        CComObject<COPCItem>* item = nullptr;
        ASSERT_EQ(CComObject<COPCItem>::CreateInstance(&item), S_OK);
        CComPtr<IOPCTKItem> holdItem(item);
        if (c.tagFirst) item->SetTag(holdTag);
        item->SetItemID(c.itemId);
        if (!c.tagFirst) item->SetTag(holdTag);
        auto itemId = [&] {
            LPWSTR text = nullptr;
            EXPECT_EQ(item->GetItemID(&text), S_OK);
            return StringFromCoTaskMem(text);
        };
        EXPECT_EQ(itemId(), c.itemId);
        OPCITEMATTRIBUTES attributes{};
        ASSERT_EQ(item->GetAttributes(&attributes), S_OK);
        EXPECT_EQ(std::u16string(attributes.szItemID), c.itemId);
        FreeItemAttributes(attributes);

        // Another tag, with another ID: the item's stays.
        CComObject<CPathTag>* other = nullptr;
        ASSERT_EQ(CComObject<CPathTag>::CreateInstance(&other), S_OK);
        CComPtr<IOPCTKTag> holdOther(other);
        other->SetItemID(u"Device2.Other");
        item->SetTag(holdOther);
        EXPECT_EQ(itemId(), c.itemId);
    }
}
